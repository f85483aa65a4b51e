#pragma once

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::net::lua {

/// Main thread. `ByteBuffer` in `module`: both constructors and every read and
/// write; a failed read or write is a script error naming the call.
void bindByteBuffer(bind::ModuleBuilder& module);
/// Main thread. `NetworkManager` (base `Manager`) in `module`. Needs
/// bindByteBuffer's class.
void bindNetworkManager(bind::ModuleBuilder& module);
/// Main thread. `MinaClient` in `mina` (the scripts' module "Mina"); the
/// static `app` takes only a client or nil.
void bindMinaClient(bind::ModuleBuilder& mina);

}  // namespace pc::net::lua
