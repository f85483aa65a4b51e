/*
 * Tests controller parsing, state changes, clip ends, sprite frames, particle timing and the Lua
 * bindings. Most tests build a fresh scene, add components and call stepAnimation with chosen time
 * steps, so components are reached through the same lists as in a running program. Expected values
 * follow from dt times the animator's speed times the state's speed, divided by the state's
 * length.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "runtime/anim/animator.hpp"
#include "runtime/anim/lua/lua_anim.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/render/renderer.hpp"
#include "runtime/scene/lua/lua_scene.hpp"
#include "runtime/scene/scene.hpp"

namespace pc::anim {
namespace {

using nlohmann::json;

/// Idle (looping, 1 s) and Show (one-shot, 0.5 s) on "state" 12; back to
/// Idle once Show has played through.
const char* kSign = R"({
  "parameters": {"state": 0},
  "states": [{"name": "Idle", "length": 1, "loop": true},
             {"name": "Show", "length": 0.5, "speed": 2}],
  "default": "Idle",
  "transitions": [
    {"from": "Idle", "to": "Show", "conditions": [{"parameter": "state", "value": 12}]},
    {"from": "Show", "to": "Idle", "exitTime": 1,
     "conditions": [{"parameter": "state", "mode": "notEquals", "value": 12}]}
  ]})";

TEST(Animator, ControllerFileErrorsNameTheField) {
    struct Case {
        const char* json;
        const char* error;
    };
    // Each error is a part of the expected message, so a case may give only the field path or add
    // the reason.
    const Case cases[] = {
        {R"({"states": []})", "controller: states: a list of at least one state"},
        {R"({"states": [{"name": "A", "length": 0}]})",
         "controller: states[0].length: must be above 0"},
        {R"({"states": [{"name": "A", "length": -1}]})", "states[0].length"},
        {R"({"states": [{"name": "A"}, {"name": "A"}]})", "states[1].name: repeats \"A\""},
        {R"({"states": [{"name": "A"}], "default": "B"})", "default: unknown state \"B\""},
        {R"({"states": [{"name": "A"}], "transitions": [{"to": "C"}]})",
         "transitions[0].to: unknown state \"C\""},
        {R"({"states": [{"name": "A"}], "transitions": [{"from": "Z", "to": "A"}]})",
         "transitions[0].from: unknown state \"Z\""},
        {R"({"states": [{"name": "A"}], "transitions": [{"to": "A",
             "conditions": [{"parameter": "nope", "value": 1}]}]})",
         "transitions[0].conditions[0].parameter: unknown parameter \"nope\""},
        {R"({"parameters": {"p": 1.5}, "states": [{"name": "A"}]})",
         "parameters.p: must be an integer"},
        {R"({"states": [{"name": "A", "lenght": 1}]})", "states[0]: unknown key \"lenght\""},
        {R"({"states": [{"name": 3}]})", "states[0].name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            Controller::parse(json::parse(c.json));
            // Reached only if parse did not throw; without it a case that is wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // Also covers the defaults: Show leaves out loop, and two transitions' worth of conditions
    // include one without a mode, which means equals.
    EXPECT_NO_THROW(Controller::parse(json::parse(kSign)));
}

// A fresh current scene with one animator that plays kSign. Member order matters: scene is
// declared first, so it is set before the initialiser of a uses it. The scene owns the object, and
// a is a plain pointer into it.
struct Rig {
    scene::Scene& scene = scene::Scene::resetCurrent();
    Animator* a = scene.createObject("Sign").addComponent<Animator>();
    Rig() { a->setController(Controller::parse(json::parse(kSign))); }
};

TEST(Animator, ConditionsExitTimeAndNormalisedTimePastOne) {
    Rig rig;
    Animator& a = *rig.a;
    std::vector<std::string> seen;
    auto run = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            stepAnimation(0.25);
            // to_string gives "0.250000" and the cut keeps "0.25". Steps of 0.25 are exact in
            // binary, so cutting instead of rounding cannot turn 1.00 into 0.99.
            seen.push_back(a.stateName() + " " + std::to_string(a.normalizedTime()).substr(0, 4));
        }
    };
    run(6);  // a looping state's normalised time goes past 1
    // The way back from Show needs state to differ from 12, so while it stays 12 the one-shot
    // remains in Show and its time runs on to 2.00 and 3.00.
    a.setInteger("state", 12);
    run(3);  // to Show at the next step; speed 2 over 0.5 s: a whole play each 0.25 s
    a.setInteger("state", 0);
    run(2);  // Show waits for exit time 1 (it is past it), then Idle
    EXPECT_EQ(seen, (std::vector<std::string>{"Idle 0.25", "Idle 0.50", "Idle 0.75", "Idle 1.00",
                                              "Idle 1.25", "Idle 1.50", "Show 1.00", "Show 2.00",
                                              "Show 3.00", "Idle 0.25", "Idle 0.50"}));
    // Disabled: no steps.
    a.setEnabled(false);
    // A whole second would show up clearly in the result; state and time must both stay as they
    // were when the animator was disabled.
    stepAnimation(1);
    EXPECT_EQ(a.stateName() + std::to_string(a.normalizedTime()).substr(0, 4), "Idle0.50");
}

TEST(Animator, PlayUnknownParametersAndSpeed) {
    app::LogCapture log;
    Rig rig;
    Animator& a = *rig.a;
    // Moves Idle to 0.5 first, so that the reset to 0 by play(0) can be seen.
    stepAnimation(0.5);
    EXPECT_TRUE(a.play(0));  // restarts the current state
    EXPECT_EQ(a.normalizedTime(), 0);
    EXPECT_TRUE(a.play(stateHash("Show")));
    EXPECT_EQ(a.stateName(), "Show");
    EXPECT_FALSE(a.play(stateHash("Hide")));
    a.setInteger("mood", 1);
    a.setInteger("mood", 2);
    EXPECT_EQ(a.getInteger("mood"), 0);
    // Two writes and one read of the unknown name share a single warning.
    EXPECT_EQ(log->count(app::LogLevel::Warning, "no parameter \"mood\""), 1u);
    EXPECT_FALSE(a.setSpeed(std::nan("")));
    EXPECT_FALSE(a.setSpeed(INFINITY));
    EXPECT_TRUE(a.setSpeed(0.5));
    stepAnimation(0.25);
    // 0.25 s at animator speed 0.5 and state speed 2 is 0.25 s of play, or half of Show's length
    // of 0.5. The state is not 12, but Show does not go back yet because its exit time of 1 has
    // not been reached.
    EXPECT_DOUBLE_EQ(a.normalizedTime(), 0.25 * 0.5 * 2 / 0.5);
}

TEST(Animator, TwoCopiesEachHearOnlyTheirOwnClipEnds) {
    Rig rig;
    Animator* b = rig.scene.createObject("Other").addComponent<Animator>();
    b->setController(Controller::parse(json::parse(kSign)));
    // Each step of 0.5 s now moves Other by a whole loop of Idle and Sign by half of one.
    b->setSpeed(2);
    std::vector<std::string> heard;
    rig.a->setClipEnd(
        [&](Animator& x, int n) { heard.push_back(x.objectName() + std::to_string(n)); });
    b->setClipEnd([&](Animator& x, int n) { heard.push_back(x.objectName() + std::to_string(n)); });
    for (int i = 0; i < 4; ++i)
        stepAnimation(0.5);
    // Sign was enabled first and is stepped first. Step 1 takes it only to 0.5, so Other1 stands
    // alone; in step 2 both pass a whole number, which gives Sign1 before Other2. Steps 3 and 4
    // repeat the pattern.
    EXPECT_EQ(heard,
              (std::vector<std::string>{"Other1", "Sign1", "Other2", "Other3", "Sign2", "Other4"}));
}

TEST(Animator, SpriteFramesShowOnTheSpriteRenderer) {
    // The test owns the sprites, and find below hands out plain pointers to them.
    std::vector<std::unique_ptr<content::Sprite>> sprites;
    for (const char* n : {"a0", "a1", "b0", "b1"})
        sprites.push_back(std::make_unique<content::Sprite>(n, content::SpriteData{},
                                                            scene::Handle<content::Texture>()));
    auto find = [&](const json& v) -> content::Sprite* {
        for (auto& sp : sprites) {
            if (sp->name() == v.get<std::string>())
                return sp.get();
        }
        throw std::runtime_error("no sprite " + v.get<std::string>());
    };
    // No default is given, so the first state, Idle, starts. The transition has no from and so
    // applies in any state.
    const json controller = json::parse(R"({
      "parameters": {"state": 0},
      "states": [{"name": "Idle", "length": 1, "loop": true, "frames": ["a0", "a1"]},
                 {"name": "Show", "length": 1, "frames": ["b0", "b1"]}],
      "transitions": [{"to": "Show", "conditions": [{"parameter": "state", "value": 12}]}]})");
    scene::Scene& scene = scene::Scene::resetCurrent();
    scene::SceneObject& o = scene.createObject("Sign");
    // The renderer has to be on the animator's own object, since that is where showFrame looks for
    // it.
    auto* renderer = o.addComponent<render::SpriteRenderer>();
    auto* a = o.addComponent<Animator>();
    a->setController(Controller::parse(controller, find));
    std::vector<std::string> shown;
    for (int i = 0; i < 3; ++i) {
        stepAnimation(0.3);
        shown.push_back(renderer->sprite()->name());
    }
    a->setInteger("state", 12);
    for (int i = 0; i < 3; ++i) {
        stepAnimation(0.6);
        shown.push_back(renderer->sprite()->name());
    }
    // Idle stands at 0.3, 0.6 and 0.9, and times 2 frames that gives indices 0, 1 and 1. Show's
    // first step already ends at 0.6, so b0 is replaced before it is recorded; at 1.2 and 1.8 the
    // one-shot holds b1.
    EXPECT_EQ(shown, (std::vector<std::string>{"a0", "a1", "a1", "b1", "b1", "b1"}));

    try {
        Controller::parse(json::parse(R"({"states": [{"name": "A", "frames": ["zz"]}]})"), find);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("states[0].frames[0]: no sprite zz"),
                  std::string::npos)
            << e.what();
    }
}

TEST(ParticleSystem, TimingOfOneShotsLoopsAndReactivation) {
    scene::Scene& scene = scene::Scene::resetCurrent();
    scene::SceneObject& o = scene.createObject("Sparks");
    auto* once = o.addComponent<ParticleSystem>();
    once->looping = false;
    once->duration = 1;
    once->lifetime = 0.5;
    // Adding the component has already started it, as playOnEnable is true by default; play starts
    // it over with the new timing in place.
    once->play();
    auto* loop = scene.createObject("Smoke").addComponent<ParticleSystem>();
    EXPECT_TRUE(loop->isPlaying());  // played on enable
    auto* idle = scene.createObject("Idle").addComponent<ParticleSystem>();
    idle->stop();
    for (int i = 0; i < 5; ++i)
        stepAnimation(0.25);
    EXPECT_TRUE(once->isPlaying());  // 1.25 < 1 + 0.5
    stepAnimation(0.25);
    // The sixth step brings the time to 1.5, and reaching duration + lifetime is enough to stop.
    EXPECT_TRUE(once->isStopped());
    EXPECT_TRUE(loop->isPlaying());
    EXPECT_TRUE(idle->isStopped());
    loop->simulationSpeed = 2;
    stepAnimation(1);
    // Six steps of 0.25 at speed 1 give 1.5, then one second at speed 2 adds 2. The time is past
    // the default duration of 5 in neither part, and a loop would not wrap it anyway.
    EXPECT_DOUBLE_EQ(loop->time(), 1.5 + 2);
    // Reactivation restarts one that plays on enable.
    o.setActive(false);
    once->playOnEnable = true;
    o.setActive(true);
    EXPECT_TRUE(once->isPlaying());
    EXPECT_EQ(once->time(), 0);
    loop->stop();
    EXPECT_TRUE(loop->isStopped());
}

TEST(AnimationBindings, ScriptsDriveTheAnimator) {
    bind::LuaState state;
    state.openStandardLibraries();
    bind::ModuleBuilder engine = state.globalModule().module("Engine");
    // Supplies SceneObject.Find and GetComponent, through which the scripts below reach the
    // animator.
    scene::lua::bindObjectClasses(engine);
    lua::bindAnimation(engine);
    const int top = lua_gettop(state.get());
    Rig rig;
    // Play changes the state at once, so stateName reads Show although no step has run.
    auto r = state.runString(
        "local E = Engine local a = E.SceneObject.Find('Sign'):GetComponent('Animator') "
        "a:SetInteger('state', 12) local ok = a:Play(E.Animator.StringToHash('Show')) "
        "return tostring(ok) .. ' ' .. a.stateName .. ' ' .. a:GetInteger('state')",
        "=test");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].asString(), "true Show 12");
    // 0/0 is NaN in Lua; the setter's ScriptError reaches the C++ caller as a LuaError.
    EXPECT_THROW(state.runString("Engine.SceneObject.Find('Sign'):GetComponent('Animator').speed = "
                                 "0/0",
                                 "=test"),
                 bind::LuaError);
    // Neither the script that returned values nor the one that failed may leave anything on the
    // Lua stack.
    EXPECT_EQ(lua_gettop(state.get()), top);
}

}  // namespace
}  // namespace pc::anim
