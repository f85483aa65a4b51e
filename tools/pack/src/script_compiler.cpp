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

bool ScriptCompiler::compile(std::string_view source, const std::string& scriptName,
                             const std::string& label, bool strip, std::string& bytecode,
                             std::string& error) {
    lua_State* L = stateOf(m_state);
    int top = lua_gettop(L);
    // "@" marks a file name: the compiled form carries it (unless stripped),
    // and the host's messages show it as it stands.
    const std::string chunk = "@" + scriptName;
    if (luaL_loadbuffer(L, source.data(), source.size(), chunk.c_str()) != 0) {
        // Said again under the file's place in the source tree, which is
        // where its author looks ("=" keeps the name as given).
        lua_settop(L, top);
        const std::string where = "=" + label;
        luaL_loadbuffer(L, source.data(), source.size(), where.c_str());
        error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "cannot compile";
        lua_settop(L, top);
        return false;
    }
    // string.dump(f, strip): the stripped form has no debug information.
    lua_getglobal(L, "string");
    lua_getfield(L, -1, "dump");
    lua_remove(L, -2);
    lua_pushvalue(L, -2);
    lua_pushboolean(L, strip ? 1 : 0);
    if (lua_pcall(L, 2, 1, 0) != 0) {
        error = label + ": " + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "cannot dump");
        lua_settop(L, top);
        return false;
    }
    size_t len = 0;
    const char* data = lua_tolstring(L, -1, &len);
    bytecode.assign(data, len);
    lua_settop(L, top);
    return true;
}

bool isStrippedBytecode(std::string_view bytecode) {
    // The header: ESC 'L' 'J', a version byte, then flags whose bit 1 marks
    // a dump without debug information.
    constexpr unsigned kStripFlag = 0x02;
    return bytecode.size() > 4 && bytecode.substr(0, 3) == "\x1bLJ" &&
           (static_cast<unsigned char>(bytecode[4]) & kStripFlag) != 0;
}

}  // namespace pc::pack
