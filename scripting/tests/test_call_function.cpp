/*
 * Checks calls into Lua by dotted name through the host's CallFunction: which names resolve, how
 * values cross in both directions, and what an error leaves behind. Each test starts with a
 * finished update phase, because that phase creates the Lua state the calls run in, and then with
 * a small set of global functions and tables. The render helper turns a result list into text so
 * that expected results can sit in a table.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host_fixture.hpp"

namespace pc::scripting::test {
namespace {

using bind::Value;

class CallFunction : public HostFixture {
  protected:
    // The base SetUp has to run first: it builds the scene and the frame loop that runUpdatePhase
    // steps.
    void SetUp() override {
        HostFixture::SetUp();
        runUpdatePhase();
        // Meta and Lazy look alike but test opposite rules. Meta offers a function for any key
        // only through __index, while Lazy offers a table that way and that table holds count as a
        // real field.
        m_host->DoString(R"(
            function count(...) return select('#', ...) end
            function none() end
            function three() return nil, 5, "a" end
            function echo(...) return ... end
            Mod = { Sub = { count = count }, notfn = {}, num = 5 }
            Meta = setmetatable({}, { __index = function() return count end })
            Lazy = setmetatable({}, { __index = { Inner = { count = count } } })
            function boom() error("boom here") end
        )");
    }
};

// Results as text: "none" for nothing, else each value joined with "|".
std::string render(const std::optional<bind::ValueList>& r) {
    // An empty optional covers two cases that the table below cannot tell apart: a name that gives
    // no function, and a function that returns no values.
    if (!r)
        return "none";
    std::string out;
    for (const Value& v : *r) {
        // The separator depends on the text so far being non-empty. This also works after an empty
        // string, which is written with its quotes.
        if (!out.empty())
            out += "|";
        switch (v.kind()) {
            case bind::ValueKind::Nil:
                out += "nil";
                break;
            case bind::ValueKind::Number:
                out += fmt::format("{:.1f}", v.asNumber());
                break;
            case bind::ValueKind::String:
                out += fmt::format("'{}'", v.asString());
                break;
            case bind::ValueKind::Boolean:
                out += v.asBool() ? "true" : "false";
                break;
            default:
                out += std::string(bind::valueKindName(v.kind()));
        }
    }
    return out;
}

TEST_F(CallFunction, NamesArgumentsAndResults) {
    struct Case {
        const char* name;
        int args;  // arguments 1, 2, ... passed
        const char* result;
    };
    const Case cases[] = {
        {"count", 0, "0.0"},
        {"count", 1, "1.0"},
        {"count", 5, "5.0"},
        {"count", 6, "0.0"},  // more than five: called with none
        {"Mod.Sub.count", 2, "2.0"},
        {"Mod.notfn", 1, "none"},
        {"Mod.num", 1, "none"},
        {"Mod.Missing.count", 1, "none"},
        {"Missing", 0, "none"},
        {"Meta.anything", 0, "none"},    // the last part is read raw
        {"Lazy.Inner.count", 3, "3.0"},  // tables on the way may come from __index
        {"none", 0, "none"},
        {"three", 0, "nil|5.0|'a'"},
        {"echo", 2, "1.0|2.0"},
    };
    // Arguments are the numbers 1 up to args, so echo with 2 gives "1.0|2.0" and count with 5
    // gives "5.0".
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} with {}", c.name, c.args));
        std::vector<Value> args;
        for (int i = 1; i <= c.args; ++i)
            args.emplace_back(i);
        EXPECT_EQ(render(m_host->CallFunction(c.name, args)), c.result);
        // The Lua stack must be back at height 0 after every case, also when the lookup stops
        // halfway at a missing or unsuitable part.
        EXPECT_EQ(lua_gettop(m_host->lua()->get()), 0);
    }
    EXPECT_EQ(m_host->lua()->globals().get("Mod").asTable()->get("num").asNumber(), 5.0);
}

TEST_F(CallFunction, MissingFunctionIsNamedInAnInformationLine) {
    app::LogCapture capture;
    EXPECT_FALSE(m_host->CallFunction("Mod.notfn"));
    EXPECT_EQ(capture.sink().count(app::LogLevel::Info, "Mod.notfn"), 1u);
}

TEST_F(CallFunction, ValuesCrossIntact) {
    std::vector<Value> args;
    args.emplace_back(5.0);
    args.emplace_back("a");
    args.push_back(Value::bytes({'x', 0, 'y'}));
    args.emplace_back(true);
    args.emplace_back(nullptr);
    std::optional<bind::ValueList> r = m_host->CallFunction("echo", args);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 5u);
    EXPECT_EQ((*r)[0].asNumber(), 5.0);
    EXPECT_EQ((*r)[1].asString(), "a");
    // The length 3 is given explicitly, since a view built from the literal alone would end at the
    // zero byte and hold just "x".
    EXPECT_EQ((*r)[2].asString(), std::string_view("x\0y", 3));
    EXPECT_TRUE((*r)[3].asBool());
    EXPECT_TRUE((*r)[4].isNil());
}

TEST_F(CallFunction, ErrorCarriesMessageAndTracebackAndRestoresTheStack) {
    lua_State* L = m_host->lua()->get();
    // The value 42 separates restoring the stack from clearing it: afterwards the height must be
    // 1, not 0, with 42 still in place.
    lua_pushinteger(L, 42);  // something of the caller's on the stack
    try {
        m_host->CallFunction("boom");
        // FAIL records the failure and returns from the test. It throws no bind::LuaError, so the
        // handler below cannot hide it.
        FAIL() << "no error";
    } catch (const bind::LuaError& e) {
        EXPECT_NE(e.message().find("boom here"), std::string::npos);
        EXPECT_NE(e.traceback().find("stack traceback"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("boom"), std::string::npos);
    }
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_tointeger(L, 1), 42);
    lua_settop(L, 0);
}

TEST_F(CallFunction, FunctionReferencesPassEveryArgument) {
    std::optional<bind::ValueList> r = m_host->DoString("return count");
    ASSERT_TRUE(r);
    const bind::LuaFunction* f = (*r)[0].asFunction();
    ASSERT_NE(f, nullptr);
    // Seven arguments all arrive through a function reference, whereas a call by name with six
    // reaches count with none.
    EXPECT_EQ(render(f->call(1, 2, 3, 4, 5, 6, 7)), "7.0");
}

}  // namespace
}  // namespace pc::scripting::test
