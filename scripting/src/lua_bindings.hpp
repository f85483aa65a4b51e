#pragma once

// What the binding files of this folder give the Lua host. Only the host and
// its tests include this.

#include <lua.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "runtime/bind/lua_ref.hpp"
#include "runtime/scene/component.hpp"

namespace pc::bind {
class LuaState;
}

namespace pc::scripting {

class LuaLoader;
struct ScriptSource;

/// What the scripts' waits share with the host: the component their routines
/// run on and how many host resumptions are in progress.
struct HostWaitContext {
    scene::Handle<scene::Component> owner;
    int resumeDepth = 0;
};

/// Openers of the modules this build cannot provide: each registers its module
/// (global and package.loaded) whose every function raises "<module>: not
/// available in this build". One result: the module table.
int luaopen_pb(lua_State* L);
int luaopen_sproto_core(lua_State* L);
int luaopen_protobuf_c(lua_State* L);

/// The socket library's openers, as preloaded modules.
int LuaOpen_Socket_Core(lua_State* L);
int LuaOpen_Mime_Core(lua_State* L);

/// Installs the program's searcher (after the preload searcher) reading
/// modules through `loader`, drops the default file and C searchers and
/// package.loadlib, and replaces dofile and loadfile by forms that read
/// through the loader. `loader` must outlive the state.
void installScriptLoader(bind::LuaState& state, LuaLoader& loader);
/// Loads a script's bytes as a function on the stack: bundle scripts as text
/// or bytecode, disk scripts as text only. Returns the load status
/// (0 or a Lua error code with the message pushed).
int loadScript(lua_State* L, const ScriptSource& source, std::string_view name);

/// Adds the global table "HostWaits" whose functions make the running
/// coroutine wait on the host (frames, seconds, real seconds, fixed step, end
/// of frame, an asynchronous operation) and resume it then, on a routine of
/// `context->owner`.
void openHostWaits(bind::LuaState& state, const std::shared_ptr<HostWaitContext>& context);

}  // namespace pc::scripting
