// pb.decode on outside bytes over the demo's schema. The first byte picks the
// message type. Decode must never raise, only return a table or nil and a
// text; whatever it returns must encode again and decode to the same bytes,
// and the fast encode path must agree with the full encoder behind it.
#include <lua.hpp>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "pb/lua/lua_pb.hpp"

namespace {

const char* const kTypes[] = {"demo.Request", "demo.Ship", "demo.Reply", "demo.Push"};

// Decodes, encodes what came out, decodes and encodes that again: both
// encodings must agree.
const char* const kCheck = R"(
local pb, full, name, bytes = pb, full, ...
local v, e = pb.decode(name, bytes)
if v == nil then
  assert(type(e) == "string" and #e > 0, "decode failed without a text")
  return
end
local again = pb.encode(name, v)
assert(full(name, v) == again, "the fast and the full encoder disagree")
local w = assert(pb.decode(name, again))
assert(pb.encode(name, w) == again, "a second round trip changed the bytes")
)";

// Finds the full encoder behind pb.encode's fast path.
const char* const kFindFull = R"(
local i = 1
while true do
  local name, f = debug.getupvalue(pb.encode, i)
  if name == "slow" then full = f return end
  assert(name, "pb.encode has no full encoder")
  i = i + 1
end
)";

lua_State* state() {
    static lua_State* L = [] {
        lua_State* S = luaL_newstate();
        luaL_openlibs(S);
        pc::pb::luaopen_pb(S);
        lua_settop(S, 0);
        std::ifstream in(PC_PB_DEMO_SET, std::ios::binary);
        const std::string set{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        lua_getglobal(S, "pb");
        lua_getfield(S, -1, "load");
        lua_pushlstring(S, set.data(), set.size());
        lua_call(S, 1, 1);
        if (!lua_toboolean(S, -1))
            std::abort();  // the demo's descriptor set is missing or broken
        lua_settop(S, 0);
        if (luaL_dostring(S, kFindFull) || luaL_loadstring(S, kCheck))
            std::abort();
        lua_setfield(S, LUA_REGISTRYINDEX, "fuzz_pb_check");
        // Closed at exit, so the leak check sees the pool go with its state.
        std::atexit([] { lua_close(state()); });
        return S;
    }();
    return L;
}

}  // namespace

// LuaJIT keeps its objects in memory of its own, which the leak checker does
// not scan, so what only a Lua value holds (the type pool) looks lost to it
// between inputs while the state lives. The state is closed at exit instead.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    lua_State* L = state();
    lua_getfield(L, LUA_REGISTRYINDEX, "fuzz_pb_check");
    lua_pushstring(L, kTypes[data[0] % 4]);
    lua_pushlstring(L, reinterpret_cast<const char*>(data + 1), size - 1);
    if (lua_pcall(L, 2, 0, 0) != 0)
        std::abort();  // decode raised or a round trip broke
    static int calls = 0;
    if (++calls % 256 == 0)
        lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
