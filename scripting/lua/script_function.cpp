/*
 * Turns a script callback into one plain Lua function, cloning a bare function and wrapping one
 * that carries a table in a small closure.
 */
#include "script_function.hpp"

#include <stdexcept>
#include <string>

namespace pc::scripting::lua {

bind::LuaFunction scriptFunctionOf(bind::LuaState& state, const bind::Callback& callback) {
    if (callback.empty())
        return {};
    if (callback.data()->self.empty())
        return callback.data()->function.clone();
    static const char kWrap[] = "local d = ... return function(...) return d(...) end";
    lua_State* L = state.enter();
    bind::StackGuard guard(L);
    if (luaL_loadbuffer(L, kWrap, sizeof(kWrap) - 1, "=[delegate]") != 0) {
        std::string message = lua_tostring(L, -1);
        throw std::runtime_error("delegate wrapper failed to load: " + message);
    }
    // The callback is the chunk's one argument and becomes the upvalue d, so the pcall takes 1
    // value and leaves 1 closure.
    bind::detail::pushCallback(L, state.context(), callback);
    if (lua_pcall(L, 1, 1, 0) != 0) {
        std::string message = lua_tostring(L, -1);
        throw std::runtime_error("delegate wrapper failed: " + message);
    }
    return bind::LuaFunction(L, -1);
}

}  // namespace pc::scripting::lua
