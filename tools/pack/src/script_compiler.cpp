/*
 * Turns Lua source into bytecode by loading it as a function in one private Lua state and handing
 * that function to string.dump. The constructor makes the state, compile reuses it from call to
 * call, and the destructor closes it. The source is parsed but its chunk is not run. compile puts
 * the stack back to its starting height before it returns, so repeated calls leave no values
 * behind.
 */
#include "script_compiler.hpp"

#include <lua.hpp>

#include <stdexcept>

namespace pc::pack {

namespace {
lua_State* stateOf(void* p) {
    return static_cast<lua_State*>(p);
}
}  // namespace

ScriptCompiler::ScriptCompiler() : m_state(luaL_newstate()) {
    if (!m_state)
        throw std::runtime_error("cannot create a Lua state");
    lua_State* L = stateOf(m_state);
    luaL_openlibs(L);
}

ScriptCompiler::~ScriptCompiler() {
    lua_close(stateOf(m_state));
}

bool ScriptCompiler::compile(std::string_view source, const std::string& chunkName,
                             std::string& bytecode, std::string& error) {
    lua_State* L = stateOf(m_state);
    int top = lua_gettop(L);
    // "=" keeps the chunk name as given, so messages read "<file>:<line>: ...".
    std::string name = "=" + chunkName;
    if (luaL_loadbuffer(L, source.data(), source.size(), name.c_str()) != 0) {
        error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "cannot compile";
        lua_settop(L, top);
        return false;
    }
    // string.dump(f, true): the stripped form, without debug information.
    lua_getglobal(L, "string");
    lua_getfield(L, -1, "dump");
    // With the string table gone, the stack holds the chunk and then dump, so index -2 below is
    // the chunk.
    lua_remove(L, -2);
    lua_pushvalue(L, -2);
    lua_pushboolean(L, 1);
    if (lua_pcall(L, 2, 1, 0) != 0) {
        error = chunkName + ": " + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "cannot dump");
        lua_settop(L, top);
        return false;
    }
    size_t len = 0;
    const char* data = lua_tolstring(L, -1, &len);
    // Bytecode can hold zero bytes, so the length must be passed. The copy comes before
    // lua_settop, after which the collector may free the string.
    bytecode.assign(data, len);
    lua_settop(L, top);
    return true;
}

}  // namespace pc::pack
