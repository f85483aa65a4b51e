/*
 * Runs small Lua snippets against the input bindings and compares their results as text. The
 * fixture puts the bindings into an Engine module of a fresh Lua state, and eval() turns a
 * snippet's value or error into a string. The test first reads with no Input alive, then creates
 * one, feeds it events and updates it over two frames. That Input is not handed to Lua: the
 * bindings find the current one themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/bind/bind.hpp"
#include "runtime/input/input.hpp"
#include "runtime/input/lua/lua_input.hpp"

namespace pc::input {
namespace {

class InputBindings : public ::testing::Test {
  protected:
    InputBindings() {
        // The wrapper in eval() calls tostring, which comes from Lua's base library.
        state.openStandardLibraries();
        bind::ModuleBuilder engine = state.globalModule().module("Engine");
        lua::bindInput(engine);
        // Taken after binding, so the destructor checks only what the snippets leave on the Lua
        // stack.
        top = lua_gettop(state.get());
    }
    ~InputBindings() override { EXPECT_EQ(lua_gettop(state.get()), top); }

    /// The code's result through tostring(), or "error: <message>".
    std::string eval(const std::string& code) {
        try {
            // The snippet becomes a function body, so it can hold statements before its return;
            // tostring makes numbers, booleans and nil comparable as text.
            auto r = state.runString(
                "local E = Engine return tostring((function() " + code + " end)())", "=test");
            return r ? std::string((*r)[0].asString()) : "nothing";
        } catch (const bind::LuaError& e) {
            return "error: " + e.message();
        }
    }

    bind::LuaState state;
    int top = 0;
};

TEST_F(InputBindings, ScriptsReadTheCurrentInput) {
    struct Case {
        const char* code;
        const char* expected;
    };
    // Without an input nothing is down.
    EXPECT_EQ(eval("return E.Input.touchCount"), "0");
    EXPECT_EQ(eval("return E.Input.GetTouch(0)"), "nil");
    EXPECT_EQ(eval("return E.Input.KeyHeld(E.KeyCode.Space)"), "false");

    Input in;
    in.touchBegan("a", {10, 20});
    in.touchBegan("b", {30, 40});
    in.keyChanged(KeyCode::Escape, true);
    in.mouseButtonChanged(1, true);
    in.update(1);
    in.touchMoved("b", {35, 38});
    // Frame 2 shows b's move from (30,40) to (35,38) as a delta of 5,-2, while a turns stationary
    // and Escape stays held without counting as newly pressed. Button 0 reads as held because of
    // the touches: the only mouse button pressed is 1.
    in.update(2);
    const Case cases[] = {
        {"return E.Input.touchCount", "2"},
        {"local t = E.Input.GetTouch(1) return t.id .. ' ' .. t.position.x .. ',' .. "
         "t.position.y .. ' ' .. t.delta.x .. ',' .. t.delta.y",
         "1 35,38 5,-2"},
        {"return E.Input.GetTouch(1).phase == E.TouchPhase.Moved", "true"},
        {"return E.Input.GetTouch(0).phase == E.TouchPhase.Stationary", "true"},
        {"return tostring(E.Input.GetTouch(0))", "Touch 0 stationary"},
        {"return E.Input.GetTouch(2)", "nil"},
        {"return E.Input.GetTouch(-1)", "nil"},
        {"return #E.Input.GetTouches()", "2"},
        {"local p = E.Input.pointerPosition return p.x .. ',' .. p.y .. ',' .. p.z", "10,20,0"},
        {"return E.Input.ButtonHeld(0)", "true"},
        {"return E.Input.ButtonWentDown(0)", "false"},
        {"return E.Input.ButtonHeld(1)", "true"},
        {"return E.Input.KeyHeld(E.KeyCode.Escape)", "true"},
        {"return E.Input.KeyWentDown(E.KeyCode.Escape)", "false"},
        {"return E.Input.KeyWentUp(E.KeyCode.Backspace)", "false"},
        {"return E.Input.anyKeyHeld", "true"},
        {"return E.KeyCode.A ~= E.KeyCode.B and E.KeyCode.F12 ~= nil", "true"},
        {"E.KeyCode.A = 3", "error: "},
        {"E.Input.touchCount = 3", "error: "},
        {"return E.Input.KeyHeld('Space')", "error: "},
    };
    for (const Case& c : cases) {
        const std::string got = eval(c.code);
        // Errors match by prefix only, so the tests don't depend on the message's wording.
        if (std::string_view(c.expected).starts_with("error: ")) {
            EXPECT_TRUE(got.starts_with("error: ")) << c.code << " -> " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.code;
        }
    }
}

}  // namespace
}  // namespace pc::input
