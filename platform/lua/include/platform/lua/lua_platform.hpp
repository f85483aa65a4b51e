#pragma once

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::platform::lua {

/// Main thread. `SDKManager` in `module` (derived from `Manager`, which must
/// be registered already).
void bindSDKManager(bind::ModuleBuilder& module);

}  // namespace pc::platform::lua
