// Binder costs, each as a ratio against the raw LuaJIT C API doing the same
// work in the same run ("ratio" counter; "limit" is the ratio to stay under).

#include <benchmark/benchmark.h>

#include "common/ratio_bench.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bind/bind.hpp"

namespace {

using namespace pc::bind;
using pc::bench::compare;
using pc::bench::kBatch;

// The object behind both sides of the comparison. OurObj, RawObj and RawProps refer to the same
// instance, so the loops differ in the binding and not in the work done.
class Counter : public pc::scene::Object {
  public:
    PC_OBJECT_TYPE(Counter, pc::scene::Object)
    void add(int v) { total += v; }
    int total = 0;
};

// Declared early because the Fixture constructor calls it, while its body needs the raw functions
// defined further down.
void pushRaw(lua_State* L, Counter* target, bool props);

// One Lua state with both bindings set up as globals. L is initialised from state, so state has to
// stay declared before it.
struct Fixture {
    LuaState state;
    lua_State* L = state.get();
    int handlerRef = LUA_NOREF;
    Counter counter;

    Fixture() {
        state.openStandardLibraries();
        state.globalModule()
            .beginClass<Counter>("Counter")
            .method("Add", &Counter::add)
            .property("total", &Counter::total)
            .staticFunction("Twice", [](int v) { return v * 2; });
        // The loops come in pairs that differ only in the object they use. The global is read once
        // into a local before the loop, so that lookup is not repeated in each pass.
        state.runString(R"(
            Event = { Brocast = function(name, a, b, body) end }
            function LoopOurs(n) local o = OurObj for i = 1, n do o:Add(1) end end
            function LoopRaw(n) local o = RawObj for i = 1, n do o:Add(1) end end
            function PropOurs(n) local o = OurObj for i = 1, n do o.total = o.total + 1 end end
            function PropRaw(n) local o = RawProps for i = 1, n do o.total = o.total + 1 end end
            function StaticOurs(n) local f = Counter for i = 1, n do f.Twice(i) end end
            function StaticRaw(n) local f = RawCounter for i = 1, n do f.Twice(i) end end
        )",
                        "=bench");
        // Takes a separate registry reference to the binder's traceback value. run and the raw
        // side of BM_CallDottedWithBytes use it as the error handler for lua_pcall.
        lua_rawgeti(L, LUA_REGISTRYINDEX, state.context().tracebackRef);
        handlerRef = luaL_ref(L, LUA_REGISTRYINDEX);
        state.context().pushObject(L, &counter);
        lua_setglobal(L, "OurObj");
        pushRaw(L, &counter, false);
        lua_setglobal(L, "RawObj");
        pushRaw(L, &counter, true);
        lua_setglobal(L, "RawProps");
    }

    /// Calls global `fn` with the values already pushed above it.
    void run(const char* fn, int nargs, auto&& pushArgs) {
        // The handler goes in at base + 1, beneath the function, because lua_pcall needs its index
        // to stay valid during the call. With an empty stack the handler is at 1, the function at
        // 2 and the first argument at 3. pushArgs must push exactly nargs values.
        const int base = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, handlerRef);
        lua_getfield(L, LUA_GLOBALSINDEX, fn);
        pushArgs();
        if (lua_pcall(L, nargs, 0, base + 1) != 0) {
            std::fprintf(stderr, "%s failed: %s\n", fn, lua_tostring(L, -1));
            std::abort();
        }
        // lua_pcall takes the function and arguments off the stack but leaves the handler, which
        // is dropped here.
        lua_settop(L, base);
    }
};

Fixture& fixture() {
    // Built on first use and shared by the benchmarks, so a global set by one of them stays
    // visible to those that run later.
    static Fixture f;
    return f;
}

// The hand-written counterpart of a bound object: userdata with a metatable.
const char kRawMeta[2] = {0, 0};  // registry keys: methods only, with accessors
struct RawCounter {
    Counter* target;
};
// Accepts argument 1 only if its metatable is the very table that pushRaw registered under the
// address of kRawMeta[kind]. Without this the cast at the end could read a foreign userdata as a
// RawCounter. luaL_error does not return, so callers may use the result directly.
RawCounter* checkRaw(lua_State* L, int kind) {
    if (!lua_getmetatable(L, 1))
        luaL_error(L, "bad self");
    lua_pushlightuserdata(L, const_cast<char*>(&kRawMeta[kind]));
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool ok = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    if (!ok)
        luaL_error(L, "bad self");
    return static_cast<RawCounter*>(lua_touserdata(L, 1));
}
// The same integer checks the binder makes: finite, truncated, in range.
int rawInt(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TNUMBER)
        luaL_error(L, "bad argument");
    const double d = lua_tonumber(L, idx);
    if (!std::isfinite(d))
        luaL_error(L, "not finite");
    const double t = std::trunc(d);
    // The range is tested before the cast, since converting a double that does not fit an int is
    // undefined. 2147483647.9 truncates to 2147483647 and passes; 2147483648 is refused.
    if (t < -2147483648.0 || t >= 2147483648.0)
        luaL_error(L, "out of range");
    return static_cast<int>(t);
}

int rawAdd(lua_State* L) {
    RawCounter* c = checkRaw(L, 0);
    // The count includes self, so o:Add(1) arrives with two values.
    if (lua_gettop(L) != 2)
        luaL_error(L, "bad args");
    c->target->add(rawInt(L, 2));
    return 0;
}
int rawIndex(lua_State* L) {
    RawCounter* c = checkRaw(L, 1);
    if (std::strcmp(lua_tostring(L, 2), "total") == 0) {
        lua_pushnumber(L, c->target->total);
        return 1;
    }
    // Names other than "total" are looked up in the method table, which pushRaw stored as this
    // closure's upvalue. An unknown name gives nil.
    lua_getfield(L, lua_upvalueindex(1), lua_tostring(L, 2));
    return 1;
}
int rawNewindex(lua_State* L) {
    RawCounter* c = checkRaw(L, 1);
    if (std::strcmp(lua_tostring(L, 2), "total") != 0)
        luaL_error(L, "bad field");
    // For __newindex Lua passes the userdata at 1, the key at 2 and the new value at 3.
    c->target->total = rawInt(L, 3);
    return 0;
}
int rawTwice(lua_State* L) {
    if (lua_gettop(L) != 1)
        luaL_error(L, "bad args");
    lua_pushnumber(L, 2 * rawInt(L, 1));
    return 1;
}

/// Pushes a raw counter userdata whose methods live in a table (`__index`
/// table) or behind C accessors (`props`).
void pushRaw(lua_State* L, Counter* target, bool props) {
    auto* u = static_cast<RawCounter*>(lua_newuserdata(L, sizeof(RawCounter)));
    u->target = target;
    // The first table is the metatable and the second holds the methods. Both branches below use
    // up the method table, either as the upvalue of rawIndex or as __index itself, and leave the
    // metatable on top.
    lua_newtable(L);
    lua_newtable(L);
    lua_pushcfunction(L, &rawAdd);
    lua_setfield(L, -2, "Add");
    if (props) {
        lua_pushcclosure(L, &rawIndex, 1);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, &rawNewindex);
        lua_setfield(L, -2, "__newindex");
    } else {
        lua_setfield(L, -2, "__index");
    }
    // There is one registry slot per kind. A second push of the same kind would replace the table
    // there, and checkRaw would then refuse the earlier object; the fixture pushes each kind once.
    lua_pushlightuserdata(L, const_cast<char*>(&kRawMeta[props ? 1 : 0]));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, -2);
}

void BM_CallDottedWithBytes(benchmark::State& st) {
    Fixture& f = fixture();
    lua_State* L = f.L;
    static char body[1024];
    std::memset(body, 7, sizeof(body));
    // In each compare call here the raw version comes first and the binder's second, after the
    // ratio limit. Event.Brocast is looked up anew on every raw call, because the binder is also
    // given the dotted name each time.
    compare(
        st, 1.5,
        [&] {
            const int base = lua_gettop(L);
            lua_rawgeti(L, LUA_REGISTRYINDEX, f.handlerRef);
            lua_getfield(L, LUA_GLOBALSINDEX, "Event");
            lua_getfield(L, -1, "Brocast");
            lua_remove(L, -2);
            lua_pushlstring(L, "OnNetPacket", 11);
            lua_pushnumber(L, 1001);
            lua_pushnumber(L, 42);
            lua_pushlstring(L, body, sizeof(body));
            if (lua_pcall(L, 4, LUA_MULTRET, base + 1) != 0)
                std::abort();
            // LUA_MULTRET keeps whatever the script returned, so the stack is cut back to base,
            // which also removes the handler.
            lua_settop(L, base);
        },
        [&] {
            f.state.call("Event.Brocast", "OnNetPacket", 1001, 42, BytesView(body, sizeof(body)));
        });
}

// Each timed call enters Lua once and makes 64 method calls there, so the cost of the entry is
// spread over them.
void BM_BoundMethodFromLuaLoop(benchmark::State& st) {
    Fixture& f = fixture();
    lua_State* L = f.L;
    compare(
        st, 1.3, [&] { f.run("LoopRaw", 1, [&] { lua_pushnumber(L, 64); }); },
        [&] { f.run("LoopOurs", 1, [&] { lua_pushnumber(L, 64); }); });
}

void BM_PropertyGetSet(benchmark::State& st) {
    Fixture& f = fixture();
    lua_State* L = f.L;
    // A pass of the loop reads total once and writes it once, so the ratio covers the getter and
    // the setter together.
    compare(
        st, 1.3, [&] { f.run("PropRaw", 1, [&] { lua_pushnumber(L, 64); }); },
        [&] { f.run("PropOurs", 1, [&] { lua_pushnumber(L, 64); }); });
}

void BM_StaticCall(benchmark::State& st) {
    Fixture& f = fixture();
    lua_State* L = f.L;
    // StaticRaw reads this global, so it has to exist before the comparison starts. The binder's
    // counterpart is the Counter class registered by the fixture.
    lua_newtable(L);
    lua_pushcfunction(L, &rawTwice);
    lua_setfield(L, -2, "Twice");
    lua_setglobal(L, "RawCounter");
    compare(
        st, 1.3, [&] { f.run("StaticRaw", 1, [&] { lua_pushnumber(L, 64); }); },
        [&] { f.run("StaticOurs", 1, [&] { lua_pushnumber(L, 64); }); });
}

void BM_PushCachedObject(benchmark::State& st) {
    Fixture& f = fixture();
    lua_State* L = f.L;
    detail::Context& ctx = f.state.context();
    ctx.pushObject(L, &f.counter);
    lua_setglobal(L, "Held");  // keeps the cached userdata alive
    // The raw side looks the object up by its id, as a Lua number, in the binder's own cache
    // table. The conversion is done once, outside the measured code.
    const lua_Number key = static_cast<lua_Number>(f.counter.id());
    compare(
        st, 1.3,
        [&] {
            lua_rawgeti(L, LUA_REGISTRYINDEX, ctx.objectCacheRef);
            lua_pushnumber(L, key);
            lua_rawget(L, -2);
            lua_remove(L, -2);
            lua_pop(L, 1);
        },
        [&] {
            ctx.pushObject(L, &f.counter);
            lua_pop(L, 1);
        });
}

void BM_PushVector3(benchmark::State& st) {
    Fixture& f = fixture();
    lua_State* L = f.L;
    detail::Context& ctx = f.state.context();
    f.state.runString("bindVector3 = {}", "=bench");
    lua_getglobal(L, "bindVector3");
    // The table is registered while it is still on top of the stack; luaL_ref then pops it and
    // keeps a reference, so the raw side can set the same metatable.
    f.state.setValueTypeMetatable(ValueKind::Vector3, LuaTable(L, -1));
    const int meta = luaL_ref(L, LUA_REGISTRYINDEX);
    const pc::scene::Vector3 v{1, 2, 3};
    compare(
        st, 1.3,
        [&] {
            // Room for three named fields is reserved up front, so adding x, y and z does not make
            // the table grow.
            lua_createtable(L, 0, 3);
            lua_pushnumber(L, v.x);
            lua_setfield(L, -2, "x");
            lua_pushnumber(L, v.y);
            lua_setfield(L, -2, "y");
            lua_pushnumber(L, v.z);
            lua_setfield(L, -2, "z");
            lua_rawgeti(L, LUA_REGISTRYINDEX, meta);
            lua_setmetatable(L, -2);
            lua_pop(L, 1);
        },
        [&] {
            Stack<pc::scene::Vector3>::push(L, ctx, v);
            lua_pop(L, 1);
        });
}

// Each benchmark sets the extra globals it needs itself, such as RawCounter or bindVector3, so one
// can be run alone or in another order.
BENCHMARK(BM_CallDottedWithBytes);
BENCHMARK(BM_BoundMethodFromLuaLoop);
BENCHMARK(BM_PropertyGetSet);
BENCHMARK(BM_StaticCall);
BENCHMARK(BM_PushCachedObject);
BENCHMARK(BM_PushVector3);

}  // namespace

BENCHMARK_MAIN();
