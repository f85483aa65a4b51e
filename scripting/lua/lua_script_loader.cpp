// The scripts' way to their modules: one searcher over the program's loader,
// and dofile / loadfile through the same loader.

#include <fmt/format.h>
#include <lua.hpp>

#include <exception>
#include <optional>
#include <string>

#include "lua_bindings.hpp"
#include "runtime/bind/lua_state.hpp"
#include "scripting/lua_loader.hpp"

namespace pc::scripting {

namespace {

LuaLoader* loaderOf(lua_State* L) {
    return static_cast<LuaLoader*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Reads `name` through the loader and pushes the loaded function (returns 0),
// or pushes a message and returns 1 (not found) or 2 (failed to load). C++
// failures become a message; nothing unwinds through this frame.
int readAndLoad(lua_State* L, LuaLoader& loader, const std::string& name) {
    try {
        std::optional<ScriptSource> source = loader.readScript(name);
        if (!source) {
            lua_pushfstring(L, "\n\tno script '%s' in the script bundles or search folders",
                            name.c_str());
            return 1;
        }
        return loadScript(L, *source, name) == 0 ? 0 : 2;
    } catch (const std::exception& e) {
        lua_pushfstring(L, "reading '%s' failed: %s", name.c_str(), e.what());
        return 2;
    }
}

int searcher(lua_State* L) {
    int status = 0;
    {
        size_t len = 0;
        const char* raw = luaL_checklstring(L, 1, &len);
        std::string name(raw, len);
        for (char& c : name) {
            if (c == '.')
                c = '/';
        }
        status = readAndLoad(L, *loaderOf(L), name);
        if (status == 2) {
            lua_pushfstring(L, "error loading module '%s':\n\t%s", raw, lua_tostring(L, -1));
        }
    }
    if (status == 2)
        return lua_error(L);
    return 1;
}

// dofile's and loadfile's read of the file named by argument 1: as
// readAndLoad, with "cannot open <name>" on top when it is not found. A
// function of its own so the name is freed before the caller raises.
int loadNamedFile(lua_State* L) {
    const std::string name = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    const int status = readAndLoad(L, *loaderOf(L), name);
    if (status == 1)
        lua_pushfstring(L, "cannot open %s", name.c_str());
    return status;
}

int dofileThroughLoader(lua_State* L) {
    if (loadNamedFile(L) != 0)
        return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

int loadfileThroughLoader(lua_State* L) {
    if (loadNamedFile(L) == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

}  // namespace

int loadScript(lua_State* L, const ScriptSource& source, std::string_view name) {
    const std::string chunk = fmt::format("@{}", name);
    // Disk files are text: nothing from a writable folder runs as bytecode.
    return luaL_loadbufferx(L, source.bytes.data(), source.bytes.size(), chunk.c_str(),
                            source.fromDisk ? "t" : "bt");
}

void installScriptLoader(bind::LuaState& state, LuaLoader& loader) {
    lua_State* L = state.enter();
    bind::StackGuard guard(L);
    state.removeDefaultSearchers();
    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "loaders");
        if (lua_istable(L, -1)) {
            lua_pushlightuserdata(L, &loader);
            lua_pushcclosure(L, &searcher, 1);
            lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
        }
        lua_pop(L, 1);
        // No native library is loaded from anywhere the scripts name.
        lua_pushnil(L);
        lua_setfield(L, -2, "loadlib");
        lua_pushliteral(L, "");
        lua_setfield(L, -2, "path");
        lua_pushliteral(L, "");
        lua_setfield(L, -2, "cpath");
    }
    lua_pop(L, 1);
    lua_pushlightuserdata(L, &loader);
    lua_pushcclosure(L, &dofileThroughLoader, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "dofile");
    lua_pushlightuserdata(L, &loader);
    lua_pushcclosure(L, &loadfileThroughLoader, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadfile");
}

}  // namespace pc::scripting
