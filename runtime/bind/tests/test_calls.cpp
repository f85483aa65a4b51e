/*
 * Exercises calls between the host and Lua in both directions: lookup by dotted name, arguments
 * and results, value types, errors and delegates. Scripts are loaded with run(), then the host
 * calls into them, or check() evaluates snippets against their expected text. Several tests
 * compare the Lua stack top with baseTop, since a call must leave the stack level even when it
 * fails. A call without results gives an empty optional, as does a name that finds no function.
 */
#include "bind_fixture.hpp"

namespace pc::bind::test {
namespace {

using app::LogLevel;

class CallTest : public BindTest {};

// The cases separate the two parts of a lookup. Tables on the way may come through __index, as
// Proxy.Inner does, but the last key is read from the table itself, so Event.Hidden is not found.
// An error raised by __index counts as not found too.
TEST_F(CallTest, DottedLookupFindsOnlyFunctions) {
    run(R"(
        Event = { Brocast = function(...) Event.last = {...} return select('#', ...) end,
                  count = 5, sub = {} }
        setmetatable(Event, { __index = { Hidden = function() return 1 end } })
        Proxy = setmetatable({}, { __index = { Inner = { f = function() return 'via index' end } } })
        Strict = setmetatable({}, { __index = function(_, k) error('no field ' .. k) end })
        function Global() return 'global' end
    )");
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"Global", true},
        {"Event.Brocast", true},
        {"Event.count", false},
        {"Event.sub", false},
        {"Event.Hidden", false},
        {"Missing.f", false},
        {"Event.sub.deep.f", false},
        {"Proxy.Inner.f", true},
        {"", false},
        {"Strict.x.f", false},  // last: its warning is checked below
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the count of exactly one log line below belongs to this name
        // alone.
        capture.sink().clear();
        auto r = state->call(c.name);
        EXPECT_EQ(lua_gettop(L()), baseTop) << c.name;
        if (c.found) {
            EXPECT_TRUE(r.has_value()) << c.name;
        } else {
            EXPECT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(capture.sink().count(LogLevel::Info,
                                           "Lua function not found: " + std::string(c.name)),
                      1u)
                << c.name;
        }
    }
    // Only the Strict case's log is left in the sink here, so this is the warning made from the
    // error its __index raised.
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "no field x"), 1u);
    EXPECT_EQ(eval("return Event.count"), "5");  // the non-function field is untouched
}

TEST_F(CallTest, ArgumentsAndResultsCrossIntact) {
    // Brocast records select('#', ...) beside the list, because the length of a table holding nils
    // would not be a reliable count.
    run(R"(
        Event = { Brocast = function(...) Event.last = {...} Event.n = select('#', ...) end }
        function Three() return nil, 5, 'a' end
        function Nothing() end
        function Echo(...) return ... end
    )");
    // Zero bytes in the middle and at the end show that the length travels with the data.
    const char raw[] = {'a', '\0', 'b', '\0'};
    EXPECT_FALSE(state->call("Event.Brocast", "OnNetPacket", 7, 9, BytesView(raw, 4)).has_value());
    // In Lua, + binds tighter than .., so the second row is "OnNetPacket" followed by 7 + 9, which
    // gives OnNetPacket16.
    check({
        {"return Event.n", "4"},
        {"return Event.last[1] .. Event.last[2] + Event.last[3]", "OnNetPacket16"},
        {"return Event.last[4] == 'a\\0b\\0'", "true"},
    });

    EXPECT_FALSE(state->call("Nothing").has_value());  // nothing, not an empty list
    // The leading nil must still take a place in the list: three results with nil first, not two.
    auto three = state->call("Three");
    ASSERT_TRUE(three.has_value());
    ASSERT_EQ(three->size(), 3u);
    EXPECT_TRUE((*three)[0].isNil());
    EXPECT_EQ((*three)[1].kind(), ValueKind::Number);
    EXPECT_EQ((*three)[1].asNumber(), 5.0);
    EXPECT_EQ((*three)[2].asString(), "a");

    Value args[6] = {1, 2, 3, 4, 5, 6};
    auto all = state->callList("Echo", args);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 6u);  // references and lists pass every argument

    Thing thing{"held"};
    // The explicit length 3 is needed, as a string built from the bare literal would stop at the
    // zero byte and hold only "s".
    auto back = state->call("Echo", &thing, scene::Vector3{1, 2, 3}, std::string("s\0t", 3));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ((*back)[0].asSceneObject(), &thing);
    EXPECT_EQ((*back)[1].kind(), ValueKind::Table);  // no value-type metatable set
    EXPECT_EQ((*back)[2].asString(), std::string_view("s\0t", 3));
}

TEST_F(CallTest, RefilledStringValuesReachScriptsWhole) {
    // One value refilled call after call, as the reply delivery does: each
    // refill replaces the whole content, whatever the value held before.
    run("function Echo(...) return ... end");
    // At 300 characters this is far longer than the two bytes it replaces, so the held string has
    // to grow.
    const std::string longer(300, 'x');
    struct Case {
        const char* name;
        Value start;
        std::string_view fill;
    } cases[] = {
        {"nil", Value(), std::string_view("a\0b", 3)},
        {"number", Value(5), "five"},
        {"string", Value("a longer string than the fill"), "ab"},
        {"bytes, then longer", Value::bytes({1, 2}), longer},
        {"bytes, then empty", Value::bytes({1, 2}), ""},
        {"zeros only", Value("z"), std::string_view("\0\0", 2)},
    };
    // Taken by non-const reference because assignString changes the case's own start value.
    for (Case& c : cases) {
        c.start.assignString(c.fill);
        EXPECT_EQ(c.start.kind(), ValueKind::String) << c.name;
        EXPECT_EQ(c.start.asString(), c.fill) << c.name;
        auto back = state->callList("Echo", std::span<const Value>(&c.start, 1));
        ASSERT_TRUE(back.has_value()) << c.name;
        ASSERT_EQ(back->size(), 1u) << c.name;
        // The value comes back from Lua as a string of the same length, so leftovers of the old
        // content would show as a mismatch here.
        EXPECT_EQ((*back)[0].asString(), c.fill) << c.name;
    }
}

// The metatable works in both directions: a pushed Vector3 gets it and so has its methods, and a
// table carrying it is read back as a Vector3, even one made by a script.
TEST_F(CallTest, ValueTypesUseTheRegisteredMetatable) {
    run(R"(
        Vector3 = { __index = { Sum = function(v) return v.x + v.y + v.z end } }
        bind.setValueTypeMetatable('Vector3', Vector3)
        function Echo(...) return ... end
        function Make() return setmetatable({ x = 4, y = 5, z = 6 }, Vector3) end
    )");
    auto back = state->call("Echo", scene::Vector3{1, 2, 3});
    ASSERT_TRUE(back.has_value());
    // Without the registration the same round trip gives a plain table, as
    // ArgumentsAndResultsCrossIntact expects.
    ASSERT_EQ((*back)[0].kind(), ValueKind::Vector3);
    EXPECT_FLOAT_EQ((*back)[0].asVector3().z, 3.0f);
    auto made = state->call("Make");
    ASSERT_TRUE(made.has_value());
    EXPECT_FLOAT_EQ((*made)[0].asVector3().y, 5.0f);
    Thing thing{"p"};
    // Sum() over 1, 2 and 4 gives 7, so the property's value reached Lua with the metatable
    // attached.
    thing.pos = {1, 2, 4};
    setGlobal("t", &thing);
    check({
        {"return t.pos:Sum()", "7"},
        {"bind.setValueTypeMetatable('Vector9', {})", "error: unknown value type 'Vector9'"},
    });
}

TEST_F(CallTest, LuaErrorsReachTheHostWithTraceback) {
    run("function Boom() error('bad thing') end\nfunction Deep() Boom() end");
    try {
        state->call("Deep");
        FAIL() << "no LuaError";
    } catch (const LuaError& e) {
        EXPECT_EQ(e.message(), "test:1: bad thing");
        EXPECT_NE(e.traceback().find("stack traceback:"), std::string::npos);
        EXPECT_NE(e.traceback().find("Boom"), std::string::npos) << e.traceback();
    }
    EXPECT_EQ(lua_gettop(L()), baseTop);
    // Source that does not parse is reported by the same exception type as a runtime error, and
    // also leaves the stack level.
    EXPECT_THROW(run("return +"), LuaError);
    EXPECT_EQ(lua_gettop(L()), baseTop);
}

TEST_F(CallTest, LuaErrorsThroughHostFramesAreNotSwallowed) {
    ModuleBuilder m = state->globalModule().module("Frames");
    lua_State* raw = L();
    // Raises straight through the C++ frames of the binder (no protected call).
    m.function("Unprotected", [raw]() {
        // A local with a destructor puts real cleanup in the frame that the Lua error passes
        // through.
        std::string alive = "destructor must run";
        lua_getglobal(raw, "Raise");
        lua_call(raw, 0, 0);
    });
    // Calls back into Lua through the protected API; the LuaError it gets is
    // turned back into a Lua error.
    m.function("Protected", [](LuaFunction f) { f.call(); });
    // Level 0 keeps error() from adding a position, so the expected text is exactly "raw boom".
    run("function Raise() error('raw boom', 0) end");
    // Each error crosses a host function between the script's pcall and the raise, and must arrive
    // as a failed pcall. The last row raises a table instead of a string, so only the status is
    // compared.
    check({
        {"local ok, e = pcall(Frames.Unprotected) return tostring(ok) .. ' ' .. e",
         "false raw boom"},
        {"local ok, e = pcall(Frames.Protected, Raise) return tostring(ok) .. ' ' .. e",
         "false raw boom"},
        {"local ok, e = pcall(Frames.Protected, function() error({}) end) return ok", "false"},
    });
}

TEST_F(CallTest, DelegatesWrapFunctionsWithOptionalTable) {
    check({
        {"Sample.Keep(System.Action(function(...) return select('#', ...), ... end)) return 1",
         "1"},
    });
    auto r = host.kept(7);
    ASSERT_TRUE(r.has_value());
    // The first result is the argument count: 1 shows that no self was put in front of the 7.
    EXPECT_EQ((*r)[0].asNumber(), 1.0);
    EXPECT_EQ((*r)[1].asNumber(), 7.0);

    // With a table given, it is passed first as self, so calling with "x" joins the tag 't' and
    // the argument into "tx".
    check(
        {{"Sample.Keep(System.Action(function(self, x) return self.tag .. x end, {tag = 't'})) "
          "return 1",
          "1"}});
    r = host.kept("x");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)[0].asString(), "tx");

    // Plain Lua functions are accepted where a delegate is expected, and a delegate can be called
    // from Lua: k = 1 plus 2 gives 3. A wrong kind names the argument at fault, while a wrong
    // count reports that no form takes it.
    check({
        {"Sample.Keep(function(x) return x * 2 end) return 1", "1"},
        {"local d = System.Action(function(self, x) return self.k + x end, {k = 1}) return d(2)",
         "3"},
        {"return System.Action(function() end, 5)",
         "error: bad argument #2 to 'System.Action' (table expected, got number)"},
        {"return System.Action(5)",
         "error: bad argument #1 to 'System.Action' (function expected, got number)"},
        {"return System.Action()", "error: no form of 'System.Action' takes 0 arguments"},
        {"Sample.Keep({})", "error: bad argument #1 to 'Sample.Keep' (function or delegate"},
    });
    r = host.kept(21);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)[0].asNumber(), 42.0);

    // Passing nil replaces the kept delegate with an empty one; calling that does nothing and
    // gives no result.
    check({{"Sample.Keep(nil) return 1", "1"}});
    EXPECT_TRUE(host.kept.empty());
    EXPECT_FALSE(host.kept(1).has_value());
}

TEST_F(CallTest, OnceCallbackReleasesAfterItsCall) {
    // The counter goes up before the error is raised, so it shows how often the body really
    // started.
    run("calls = 0 function Count() calls = calls + 1 error('once') end");
    // The Value returned by get() is a temporary that ends with this statement, so the function is
    // cloned out of it.
    LuaFunction f = state->globals().get("Count").asFunction()->clone();
    OnceCallback once{Callback(std::move(f))};
    // A call that throws still uses up the callback: the next one returns no value without running
    // Count, and the counter stays at 1.
    EXPECT_THROW(once(), LuaError);
    EXPECT_TRUE(once.empty());
    EXPECT_FALSE(once().has_value());
    EXPECT_EQ(eval("return calls"), "1");
}

}  // namespace
}  // namespace pc::bind::test
