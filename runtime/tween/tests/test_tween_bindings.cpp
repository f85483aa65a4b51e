/*
 * Runs Lua snippets against the Tweening module and steps the tween list from C++ in between. The
 * snippets reach the list without being given it, and hand results on through Lua globals such as
 * `keep`, `done` and `weak`, which last as long as the fixture's state. The two release tests use
 * a weak table to see whether an ended tween still holds its completion function.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/app/log.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/scene/lua/lua_scene.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/tween/lua/lua_tween.hpp"
#include "runtime/tween/tween.hpp"

namespace pc::tween {
namespace {

// Binds the Engine classes, which the snippets need to find the box, and then the Tweening module.
// `top` is taken after the binding, so the destructor catches values a test leaves on the Lua
// stack; its body runs before `state` is destroyed.
class TweenBindings : public ::testing::Test {
  protected:
    TweenBindings() {
        state.openStandardLibraries();
        bind::ModuleBuilder engine = state.globalModule().module("Engine");
        scene::lua::bindObjectClasses(engine);
        bind::ModuleBuilder tweening = state.globalModule().module("Tweening");
        lua::bindTweening(tweening);
        top = lua_gettop(state.get());
    }
    ~TweenBindings() override { EXPECT_EQ(lua_gettop(state.get()), top); }

    /// The code's result through tostring(), or "error: <message>".
    std::string eval(const std::string& code) {
        try {
            // The snippet becomes a function body with T and E as short names, and it has to
            // return a value: tostring() without one raises. The chunk name "=test" is what makes
            // error messages begin with "test:1:".
            auto r = state.runString(
                "local T, E = Tweening, Engine return tostring((function() " + code + " end)())",
                "=test");
            return r ? std::string((*r)[0].asString()) : "nothing";
        } catch (const bind::LuaError& e) {
            return "error: " + e.message();
        }
    }

    scene::Scene& scene = scene::Scene::resetCurrent();
    scene::SceneObject& box = scene.createObject("Box");
    // Optional, so that a test can end the list while the Lua state lives on.
    std::optional<Tweens> tweens{std::in_place};
    bind::LuaState state;
    int top = 0;
};

TEST_F(TweenBindings, MoveAndScaleWithTheirHandles) {
    struct Case {
        const char* code;
        const char* expected;
    };
    const Case cases[] = {
        {"return T.Ease.Default .. ' ' .. T.Ease.Linear .. ' ' .. T.Ease.OutBack .. ' ' .. "
         "T.Ease.InOutBounce",
         "0 1 27 31"},
        {"done = 0 "
         "local tw = T.Tween.Move(E.SceneObject.Find('Box').transform, {x = 4, y = 0, z = 0}, 1, "
         "  T.TweenAction(function(self) done = done + self.n end, {n = 1})) "
         "keep = tw:SetEase(T.Ease.Linear):SetDelay(0):SetUnscaled(false) "
         "return rawequal(keep, tw) and tw:IsActive()",
         "true"},
        {"return T.Tween.Move(nil, {x = 1, y = 0, z = 0}, 1)", "bad argument"},
        {"return keep:SetEase(32)", "ease 32 is not one of 0..31"},
        {"return T.Tween.Scale(E.SceneObject.Find('Box').transform, {x = 2, y = 2, z = 2}, 0)"
         ":IsActive()",
         "true"},
    };
    // The order of the cases matters: `keep` is set by the move case and used by the SetEase(32)
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string got = eval(c.code);
        EXPECT_NE(got.find(c.expected), std::string::npos) << got;
    }
    tweens->step(0.5, 0.5);
    // The refused ease 32 left the linear one in place: 4 * 0.5 = 2, where the default ease would
    // give 3. The scale of duration 0 was active until this first step, which took it to 2.
    EXPECT_FLOAT_EQ(box.transform().position().x, 2);
    EXPECT_FLOAT_EQ(box.transform().localScale().x, 2);
    tweens->step(0.5, 0.5);
    // The completion ran once and was given its table as self: 0 + 1 = 1.
    EXPECT_EQ(eval("return done .. ' ' .. tostring(keep:IsActive())"), "1 false");
    // Complete and Kill on an ended tween do nothing.
    EXPECT_EQ(eval("keep:Complete() keep:Kill() return done"), "1");
}

TEST_F(TweenBindings, KillGivesNoCompletionAndReleasesTheScriptFunction) {
    EXPECT_EQ(eval("called = false "
                   "local tw = T.Tween.Move(E.SceneObject.Find('Box').transform, "
                   "  {x = 1, y = 0, z = 0}, 1, function() called = true end) "
                   "tw:Kill() return tw:IsActive()"),
              "false");
    tweens->step(1, 1);
    EXPECT_EQ(eval("return called"), "false");
    // The completion is released: once collected, a weak table no longer holds it.
    EXPECT_EQ(eval("local f = function() end "
                   "weak = setmetatable({}, {__mode = 'v'}) "
                   "weak[1] = f "
                   "local tw = T.Tween.Move(E.SceneObject.Find('Box').transform, "
                   "  {x = 1, y = 0, z = 0}, 1, f) "
                   "f = nil tw:Kill() return 'ok'"),
              "ok");
    state.collectPending();
    // The script cleared `f` itself, so weak[1] is nil only if the killed tween has let go of the
    // function too.
    EXPECT_EQ(eval("collectgarbage() collectgarbage() return weak[1]"), "nil");
}

TEST_F(TweenBindings, ARaisingCompletionIsLoggedOnceAndReleased) {
    app::LogCapture log;
    EXPECT_EQ(
        eval("weak = setmetatable({}, {__mode = 'v'}) "
             "local f = function() error('completion broke') end "
             "weak[1] = f "
             "T.Tween.Move(E.SceneObject.Find('Box').transform, {x = 1, y = 0, z = 0}, 0.1, f) "
             "return 'ok'"),
        "ok");
    tweens->step(0.2, 0.2);
    // The first step already ends the 0.1 second move; this one shows that the failed completion
    // is not run again.
    tweens->step(0.2, 0.2);
    EXPECT_EQ(log->count(app::LogLevel::Error, "completion broke"), 1u);
    EXPECT_EQ(log->count(app::LogLevel::Error, "tween on \"Box\": completion callback failed"), 1u);
    EXPECT_FLOAT_EQ(box.transform().position().x, 1);
    state.collectPending();
    EXPECT_EQ(eval("collectgarbage() collectgarbage() return weak[1]"), "nil");
}

TEST_F(TweenBindings, WithoutATweenListMoveIsAScriptError) {
    tweens.reset();
    EXPECT_EQ(eval("return T.Tween.Move(E.SceneObject.Find('Box').transform, "
                   "{x = 1, y = 0, z = 0}, 1)"),
              "error: test:1: no tween list is running");
}

}  // namespace
}  // namespace pc::tween
