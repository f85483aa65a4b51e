/*
 * Drives the frame loop with hand-moved clocks, so every delta, step count and wake time is exact
 * and no test waits for real time. Order is checked through a shared journal: probes, hooks and
 * routines note a line when they run, and a test compares the whole list. Tests clear the journal
 * once setup lines no longer matter. Table tests build a fresh loop for each case, so no time is
 * left over from the one before.
 */
#include <gtest/gtest.h>

#include "probe.hpp"
#include "runtime/app/log.hpp"
#include "runtime/loop/main_queue.hpp"

using namespace pc::loop;
using namespace pc::loop::test;
using pc::scene::Scene;
using pc::scene::SceneObject;
using Lines = std::vector<std::string>;

namespace {

// Gives each test a new current scene, an empty journal and a loop on a manual clock. The loop
// holds a reference to the scene, so it goes first in TearDown.
class Loop : public ::testing::Test {
  protected:
    void SetUp() override {
        scene = &Scene::resetCurrent();
        journal().clear();
        loop = std::make_unique<FrameLoop>(*scene, clock);
    }
    void TearDown() override {
        loop.reset();
        Scene::resetCurrent();
    }
    void frame(double dt) {
        clock.advance(dt);
        loop->frame();
    }
    ManualClock clock;
    Scene* scene = nullptr;
    std::unique_ptr<FrameLoop> loop;
};

// Covers the remainder kept between frames, the cap and the time scale. The 1.0 s frame is cut to
// 0.34 and runs 17 steps; 0.01 more reaches 0.35, short of step 18 at 0.36, which shows that the
// lost time is not made up. At half speed 0.04 s is exactly one step.
TEST_F(Loop, FixedStepsFollowScaledTimeWithACatchUpCap) {
    struct Case {
        const char* name;
        double timeScale;
        std::vector<double> deltas;
        std::vector<int> steps;  // fixed steps per frame
    } cases[] = {
        {"two and a half steps, then the rest", 1, {0.05, 0.05}, {2, 3}},
        {"a step completes across frames", 1, {0.019, 0.001}, {0, 1}},
        {"a long frame is capped at 0.34 s", 1, {1.0, 0.01}, {17, 0}},
        {"exact multiples do not drift", 1, {0.02, 0.02, 0.02, 0.02, 0.02}, {1, 1, 1, 1, 1}},
        {"half speed", 0.5, {0.04, 0.04}, {1, 1}},
        {"stopped time", 0, {0.1}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;  // outlives its loop below
        ManualClock clk;
        FrameLoop l(s, clk);
        l.time().setTimeScale(c.timeScale);
        int steps = 0;
        l.setPhysicsStep([&](double dt) {
            EXPECT_DOUBLE_EQ(dt, 0.02);
            ++steps;
        });
        std::vector<int> got;
        for (double d : c.deltas) {
            // Counts start again for each frame, since the table lists steps per frame and not a
            // total.
            steps = 0;
            clk.advance(d);
            l.frame();
            got.push_back(steps);
        }
        EXPECT_EQ(got, c.steps);
    }
}

TEST_F(Loop, TimeValues) {
    frame(1.0);
    EXPECT_DOUBLE_EQ(loop->time().unscaledDeltaTime(), 1.0);
    EXPECT_DOUBLE_EQ(loop->time().deltaTime(), 0.34);
    loop->time().setTimeScale(2);
    frame(0.1);
    EXPECT_NEAR(loop->time().deltaTime(), 0.2, 1e-12);
    // The capped 0.34 plus 0.1 at double speed. Real time below ignores both cap and scale and
    // gives 1.1.
    EXPECT_NEAR(loop->time().time(), 0.54, 1e-12);
    EXPECT_NEAR(loop->time().realtimeSinceStartup(), 1.1, 1e-12);
    EXPECT_EQ(loop->time().frameCount(), 2u);
    EXPECT_EQ(loop->time().fixedDeltaTime(), 0.02);
}

// The unnamed second parameter only selects the overload by what to wait for. The line is taken by
// value because the coroutine outlives the call that starts it; a reference could dangle after the
// first suspension.
Routine noteAfter(std::string line, NextFixedStep) {
    co_await NextFixedStep{};
    note(std::move(line));
}
Routine noteAfter(std::string line, NextFrame) {
    co_await NextFrame{};
    note(std::move(line));
}
Routine noteAfter(std::string line, EndOfFrame) {
    co_await EndOfFrame{};
    note(std::move(line));
}

// Pins the order of a whole frame. Frame 1 only sets things up; frame 2 must then produce exactly
// one line from each source, in phase order.
TEST_F(Loop, FrameOrder) {
    SceneObject& o = scene->createObject("p");
    auto* p = o.addComponent<Probe>();
    SceneObject& doomed = scene->createObject("doomed");
    doomed.addComponent<Probe>()->quiet = true;
    MainQueue<int> queue([](int& v) { note("queue " + std::to_string(v)); });
    loop->setInputHook([] { note("input"); });
    loop->setRenderHook([] { note("render"); });
    loop->setAnimationStep([] { note("animation"); });
    // Queued from within the physics step, the contact must arrive in the same fixed step, after
    // physics and before the waiting routine.
    loop->setPhysicsStep([&](double) {
        note("physics");
        loop->queueContact(o, pc::scene::ContactKind::TriggerEnter, {});
    });
    p->action = [&](Probe& self, const std::string& hook) {
        // This hook runs after frame 1's fixed step, so the fixed routine resumes in frame 2. The
        // timed call, set at 0.02 with a delay of 0.02, is due at 0.04, which is frame 2's time.
        if (hook == "first") {
            // Set up during frame 1 what must all fire in frame 2.
            startRoutine(self, noteAfter("routine fixed", NextFixedStep{}));
            startRoutine(self, noteAfter("routine next frame", NextFrame{}));
            invokeRepeating(self, 0.02, 0, [] { note("timed call"); });
        }
        // These are all started in the middle of frame 2 and must still finish within it: the
        // queues before rendering, the routine after it, and the destroyed object last of all.
        if (hook == "frame" && loop->time().frameCount() == 2) {
            startRoutine(self, noteAfter("routine end of frame", EndOfFrame{}));
            queue.push(7);
            MainTasks::post([] { note("task"); });
            self.scene().destroy(doomed);
        }
    };
    frame(0.02);
    journal().clear();
    frame(0.02);
    EXPECT_EQ(journal(),
              (Lines{"p.fixed", "physics", "p.trigger", "routine fixed", "input", "p.frame",
                     "routine next frame", "timed call", "animation", "p.late", "queue 7", "task",
                     "render", "routine end of frame", "doomed.destroy"}));
}

// The quit comes in the middle of frame 3, which still runs to its end and is counted, hence 3 of
// 10 frames. Both quit hooks come before the first destroy, and being persistent does not save an
// object from shutdown.
TEST_F(Loop, QuitRunsQuitHooksThenDestroysEverythingAndStops) {
    SceneObject& keep = scene->createObject("keep");
    keep.addComponent<Probe>()->quiet = true;
    scene->markPersistent(keep);
    auto* p = scene->createObject("p").addComponent<Probe>();
    p->quiet = true;
    p->action = [&](Probe&, const std::string& hook) {
        if (hook == "frame" && loop->time().frameCount() == 3)
            loop->requestQuit();
    };
    journal().clear();
    clock.setAdvancePerFrame(0.02);
    EXPECT_EQ(loop->runFrames(10), 3u);
    EXPECT_TRUE(loop->isShutDown());
    EXPECT_EQ(journal(), (Lines{"keep.quit", "p.quit", "p.destroy", "keep.destroy"}));
    EXPECT_TRUE(scene->objects().empty());
    loop->frame();  // no-op after shutdown
    EXPECT_EQ(loop->time().frameCount(), 3u);
}

// The pause is injected from the frame hook, yet its line must follow the late hook, when the
// frame is over.
TEST_F(Loop, FocusAndPauseDuringAFrameWaitForItsEnd) {
    auto* p = scene->createObject("p").addComponent<Probe>();
    p->action = [&](Probe&, const std::string& hook) {
        if (hook == "frame")
            loop->injectPause(true);
    };
    loop->injectFocus(false);
    EXPECT_EQ(journal(), (Lines{"p.create", "p.unfocus"})) << "between frames: at once";
    journal().clear();
    frame(0.02);
    EXPECT_EQ(journal(), (Lines{"p.first", "p.frame", "p.late", "p.pause"}));
}

TEST_F(Loop, TargetFrameRatePacesFrames) {
    loop->setTargetFrameRate(8);
    // Nothing but the pacing sleep moves this clock: 8 sleeps of 0.125 s reach 1.0. An eighth is
    // exact in binary, so no rounding adds a ninth frame.
    EXPECT_EQ(loop->runSeconds(1.0), 8u);
    EXPECT_NEAR(clock.now(), 1.0, 1e-9);
    // Turns pacing off, so the clock now stands still and the run must give up after one frame
    // with a warning.
    loop->setTargetFrameRate(FrameLoop::kPlatformDefaultFrameRate);
    pc::app::LogCapture capture;
    EXPECT_EQ(loop->runSeconds(1.0), 1u) << "a clock that never moves does not hang the loop";
    EXPECT_EQ(capture.sink().count(pc::app::LogLevel::Warning, "did not advance"), 1u);
    loop->setSleepTimeout(FrameLoop::kNeverSleep);
    EXPECT_EQ(loop->sleepTimeout(), -1);
}

// The loop's time moves by one fixed step a frame however long the frame really takes; the frame
// rate only decides how long the real clock sleeps. Work of 0.04 s is filled up to 0.1, work of
// 0.15 s is left as it is, giving 0.3 and 0.45 after three frames.
TEST(FixedClockLoop, MovesOneStepPerFrameAndPacesOnTheRealClock) {
    struct Case {
        const char* what;
        int fps;
        double work;        ///< real seconds each frame takes
        double realAfter3;  ///< the real clock after three frames
    };
    const Case cases[] = {
        {"paced: each frame fills its 0.1 s", 10, 0.04, 0.3},
        {"a frame over its budget does not sleep", 10, 0.15, 0.45},
        {"unpaced: no sleeping", FrameLoop::kPlatformDefaultFrameRate, 0.01, 0.03},
    };
    for (const Case& c : cases) {
        Scene& scene = Scene::resetCurrent();
        ManualClock real;
        FixedClock clock(Time::kFixedDeltaTime, &real);
        FrameLoop loop(scene, clock);
        loop.setTargetFrameRate(c.fps);
        int steps = 0;
        loop.setPhysicsStep([&](double) { ++steps; });
        // Stands for the frame's work by moving the real clock between the frame's start and its
        // sleep.
        loop.setInputHook([&] { real.advance(c.work); });
        EXPECT_EQ(loop.runFrames(3), 3u);
        EXPECT_EQ(steps, 3) << c.what << ": one fixed step per frame";
        EXPECT_EQ(clock.now(), 3 * Time::kFixedDeltaTime) << c.what;
        EXPECT_DOUBLE_EQ(loop.time().deltaTime(), Time::kFixedDeltaTime) << c.what;
        EXPECT_NEAR(real.now(), c.realAfter3, 1e-9) << c.what;
    }
    Scene::resetCurrent();
}

// Eight frames reach 1.0 s. A delay of 0.3 falls between frames and fires at 0.375, a period of 0
// means a single call, and periods missed within a frame are not made up: 0.05 gives 8 calls, not
// 20.
TEST_F(Loop, TimedCalls) {
    struct Case {
        const char* name;
        double delay, period;
        int frames;  // of 0.125 s each
        int calls;
    } cases[] = {
        {"once", 0.3, 0, 8, 1},
        {"repeating without delay", 0, 0.25, 8, 5},  // at 0.125, 0.25, 0.5, 0.75, 1.0
        {"faster than the frames: once per frame", 0, 0.05, 8, 8},
        {"not yet due", 2, 1, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;  // outlives its loop below
        ManualClock clk;
        FrameLoop l(s, clk);
        auto* p = s.createObject("p").addComponent<Probe>();
        int calls = 0;
        l.invocations().invoke(*p, c.delay, c.period, [&] { ++calls; });
        for (int i = 0; i < c.frames; ++i) {
            clk.advance(0.125);
            l.frame();
        }
        EXPECT_EQ(calls, c.calls);
    }
}

// Cancelling must end both calls of one component and leave the other component's alone, while
// destroying a component ends its calls without a cancel.
TEST_F(Loop, TimedCallsEndWithTheirComponent) {
    auto* a = scene->createObject("a").addComponent<Probe>();
    auto* b = scene->createObject("b").addComponent<Probe>();
    int aCalls = 0, bCalls = 0;
    invokeRepeating(*a, 0, 0.1, [&] { ++aCalls; });
    invokeRepeating(*a, 0, 0.1, [&] { ++aCalls; });
    invokeRepeating(*b, 0, 0.1, [&] { ++bCalls; });
    frame(0.1);
    EXPECT_EQ(aCalls, 2);
    cancelInvokes(*a);
    scene->destroy(b->sceneObject());
    frame(0.1);
    frame(0.1);
    EXPECT_EQ(aCalls, 2);
    EXPECT_EQ(bCalls, 1) << "no calls once destroyed";
    // Ended calls must leave the list as well, not merely stay silent.
    EXPECT_EQ(loop->invocations().pending(), 0u);
}

}  // namespace
