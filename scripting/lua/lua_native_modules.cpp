// Native modules opened into the host's state.

#include <lua.hpp>

#include <cstring>

#include "lua_bindings.hpp"
#include "pb/lua/lua_pb.hpp"

extern "C" {
// The Debian module libraries ship no headers with these declarations.
int luaopen_socket_core(lua_State* L);
int luaopen_mime_core(lua_State* L);
}

namespace pc::scripting {

namespace {

// __index of a stand-in module: every name is a function that raises.
int unavailableField(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushcclosure(
        L,
        [](lua_State* S) -> int {
            return luaL_error(S, "%s: not available in this build",
                              lua_tostring(S, lua_upvalueindex(1)));
        },
        1);
    return 1;
}

int openUnavailable(lua_State* L, const char* name) {
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushstring(L, name);
    lua_pushcclosure(L, &unavailableField, 1);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    // Like a registered library: package.loaded[name] and, for a name
    // without dots, the global of that name.
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, -2);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
    if (!std::strchr(name, '.')) {
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_GLOBALSINDEX, name);
    }
    return 1;
}

}  // namespace

int luaopen_pb(lua_State* L) {
    return pb::luaopen_pb(L);
}
int luaopen_sproto_core(lua_State* L) {
    return openUnavailable(L, "sproto.core");
}
int luaopen_protobuf_c(lua_State* L) {
    return openUnavailable(L, "protobuf.c");
}

int LuaOpen_Socket_Core(lua_State* L) {
    return luaopen_socket_core(L);
}
int LuaOpen_Mime_Core(lua_State* L) {
    return luaopen_mime_core(L);
}

}  // namespace pc::scripting
