/*
 * Checks how routines start, wait, nest, fail and stop when driven by a real frame loop on a
 * manual clock. Routines write to the shared journal, often with the frame number, so one
 * comparison covers both the order and the frame in which each part ran. Tests with a table of
 * cases rebuild the fixture for each case, which sets the frame count back to 0. An EndMark inside
 * a routine shows when its locals are destroyed, also for routines that never reach their end.
 */
#include <gtest/gtest.h>

#include <thread>

#include "probe.hpp"
#include "runtime/app/log.hpp"

using namespace pc::loop;
using namespace pc::loop::test;
using pc::app::LogCapture;
using pc::app::LogLevel;
using pc::scene::Scene;
using pc::scene::SceneObject;
using Lines = std::vector<std::string>;

namespace {

// Members are public so that the captureless lambdas in the case tables can reach them through a
// Routines_&.
class Routines_ : public ::testing::Test {
  public:
    void SetUp() override {
        scene = &Scene::resetCurrent();
        journal().clear();
        loop = std::make_unique<FrameLoop>(*scene, clock);
        owner = scene->createObject("owner").addComponent<Probe>();
        owner->quiet = true;
        // Drops the owner's create note, so that the expected lines hold only what the test
        // causes.
        journal().clear();
    }
    void TearDown() override {
        loop.reset();
        Scene::resetCurrent();
    }
    void frame(double dt = 0.02) {
        clock.advance(dt);
        loop->frame();
    }
    std::string at() const { return " @" + std::to_string(loop->time().frameCount()); }

    ManualClock clock;
    Scene* scene = nullptr;
    std::unique_ptr<FrameLoop> loop;
    Probe* owner = nullptr;
    // Lets a case's stop function reach the routine that the test body started.
    RoutineRef lastRef;
};

// Notes its own end when its frame is freed, whether finished or stopped.
struct EndMark {
    std::string name;
    ~EndMark() { note(name + " freed"); }
};

TEST_F(Routines_, FirstStepRunsInsideStart) {
    // A coroutine lambda reads its captures through the lambda object, not from the coroutine
    // frame. It therefore needs a name and must live until the routine has ended; a temporary
    // would be gone by step 2.
    auto r = [this]() -> Routine {
        note("step 1" + at());
        co_await NextFrame{};
        note("step 2" + at());
    };
    RoutineRef ref = startRoutine(*owner, r());
    note("started");
    EXPECT_FALSE(ref.done());
    frame();
    EXPECT_TRUE(ref.done());
    EXPECT_EQ(journal(), (Lines{"step 1 @0", "started", "step 2 @1"}));
}

TEST_F(Routines_, WaitsResumeAtTheirPoint) {
    struct Case {
        const char* name;
        std::function<Routine(Routines_&)> make;
        std::vector<double> deltas;
        Lines expected;
    } cases[] = {
        {"next frame from inside onFrame waits for the next frame",
         [](Routines_& t) -> Routine {
             // Started between frames with the count at 0, so frame 1 ends the first wait and
             // frame 2 the second. The third frame must add nothing.
             co_await NextFrame{};
             note("a" + t.at());
             co_await NextFrame{};
             note("b" + t.at());
         },
         {0.02, 0.02, 0.02},
         {"a @1", "b @2"}},
        {"scaled seconds",
         [](Routines_& t) -> Routine {
             // Begun at time 0, so due at 0.25. Two frames of 0.125 reach that exactly, and
             // reaching it is enough.
             co_await WaitSeconds{0.25};
             note("waited" + t.at());
         },
         {0.125, 0.125, 0.125},
         {"waited @2"}},
        {"real seconds ignore the time scale",
         [](Routines_& t) -> Routine {
             // With the scale at 0 scaled time stands still, so only a wait on real time can end
             // in frame 2.
             t.loop->time().setTimeScale(0);
             co_await WaitRealSeconds{0.25};
             note("waited" + t.at());
             t.loop->time().setTimeScale(1);
         },
         {0.125, 0.125, 0.125},
         {"waited @2"}},
        {"fixed step",
         [](Routines_& t) -> Routine {
             // Frames of 0.01 fill the first 0.02 step in frame 2. The suffix shows that the
             // routine resumed inside the step, not later in the frame.
             co_await NextFixedStep{};
             note("fixed" + t.at() + (t.loop->time().inFixedStep() ? " in step" : ""));
         },
         {0.01, 0.01},
         {"fixed @2 in step"}},
        {"poll",
         [](Routines_& t) -> Routine {
             // True in frame 3 alone, so the line appears only if the predicate is asked in that
             // very frame.
             co_await WaitUntil{[&t] { return t.loop->time().frameCount() == 3; }};
             note("polled" + t.at());
         },
         {0.02, 0.02, 0.02, 0.02},
         {"polled @3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        loop->routines().start(*owner, c.make(*this));
        for (double d : c.deltas)
            frame(d);
        EXPECT_EQ(journal(), c.expected);
    }
}

TEST_F(Routines_, AParentResumesInTheFrameItsChildEnds) {
    auto child = [this]() -> Routine {
        co_await NextFrame{};
        co_await NextFrame{};
        note("child ends" + at());
    };
    auto quick = []() -> Routine {
        note("quick child ends at once");
        co_return;
    };
    auto parent = [&]() -> Routine {
        // The child has ended by the time start() returns, so the parent goes on in frame 0
        // without a wait.
        co_await quick();
        note("after quick" + at());
        // Started in frame 0, the child's two waits end in frame 2, and its end steps the parent
        // in that same frame.
        co_await child();
        note("parent resumes" + at());
        RoutineRef done = startRoutine(*owner, quick());
        co_await done;  // already ended: goes on without waiting
        note("parent ends" + at());
    };
    RoutineRef ref = startRoutine(*owner, parent());
    frame();
    frame();
    EXPECT_TRUE(ref.done());
    EXPECT_EQ(journal(),
              (Lines{"quick child ends at once", "after quick @0", "child ends @2",
                     "parent resumes @2", "quick child ends at once", "parent ends @2"}));
}

TEST_F(Routines_, AFailingChildEndsItsParentsAndIsLoggedOnce) {
    // The two cases take different paths. A child that fails later finds its parent registered as
    // waiter and ends it; one that fails in its first step has ended before the parent can
    // register, so the parent's awaiter has to notice.
    struct Case {
        const char* name;
        bool failAtOnce;
    } cases[] = {{"fails later", false}, {"fails in its first step", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        LogCapture capture;
        bool failAtOnce = c.failAtOnce;
        auto child = [failAtOnce]() -> Routine {
            // This mark goes when the exception unwinds the child's body, the parent's when its
            // suspended frame is destroyed. Hence the child is noted first.
            EndMark mark{"child"};
            if (!failAtOnce)
                co_await NextFrame{};
            throw std::runtime_error("child broke");
        };
        auto parent = [&]() -> Routine {
            EndMark mark{"parent"};
            co_await child();
            note("parent resumed");
        };
        auto grandparent = [&]() -> Routine {
            // A third level, to show that the failure climbs the whole chain and not just one
            // step.
            co_await parent();
            note("grandparent resumed");
        };
        RoutineRef ref = startRoutine(*owner, grandparent());
        frame();
        frame();
        EXPECT_TRUE(ref.done());
        EXPECT_TRUE(ref.failed());
        EXPECT_EQ(journal(), (Lines{"child freed", "parent freed"}));
        // Three routines fail here, but only the one that threw writes to the log.
        EXPECT_EQ(capture.sink().count(LogLevel::Error, "child broke"), 1u);
        EXPECT_EQ(capture.sink().count(LogLevel::Error,
                                       "routine of Probe on \"owner\" failed: child broke"),
                  1u);
        EXPECT_EQ(loop->routines().running(), 0u);
    }
}

TEST_F(Routines_, StopWhenTheOwnerGoesAway) {
    struct Case {
        const char* name;
        std::function<void(Routines_&)> stop;
        Lines expected;
    } cases[] = {
        // Stopped before the owner's destroy hook, and not resumed while it is dying.
        {"owner destroyed",
         [](Routines_& t) { t.scene->destroy(*t.owner); },
         {"tick", "routine freed", "owner.destroy"}},
        {"object destroyed",
         [](Routines_& t) { t.scene->destroy(t.owner->sceneObject()); },
         {"tick", "routine freed", "owner.destroy"}},
        {"object deactivated",
         [](Routines_& t) { t.owner->sceneObject().setActive(false); },
         {"tick", "routine freed"}},
        {"parent deactivated",
         [](Routines_& t) {
             // The owner's own object stays active; it is the inactive parent above it that ends
             // the routine.
             SceneObject& p = t.scene->createObject("parent");
             t.owner->transform().setParent(&p.transform());
             p.setActive(false);
         },
         {"tick", "routine freed"}},
        {"stopped by its ref", [](Routines_& t) { t.lastRef.stop(); }, {"tick", "routine freed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto r = []() -> Routine {
            EndMark mark{"routine"};
            // Never returns by itself, so the freed note can come only from a stop.
            for (;;) {
                co_await NextFrame{};
                note("tick");
            }
        };
        lastRef = startRoutine(*owner, r());
        frame();
        c.stop(*this);
        // The one tick came from the frame before the stop. These frames must add none, even where
        // the destruction itself is only carried out during the first of them.
        frame();
        frame();
        EXPECT_EQ(journal(), c.expected);
        EXPECT_TRUE(lastRef.done());
        // Being stopped is an end, not a failure.
        EXPECT_FALSE(lastRef.failed());
    }
}

TEST_F(Routines_, ARoutineThatDeactivatesItsOwnObjectEndsAfterTheStep) {
    auto r = [this]() -> Routine {
        EndMark mark{"routine"};
        // The stop arrives while this very step runs, so it is only flagged. The frame is freed
        // once the co_await below hands control back to step().
        owner->sceneObject().setActive(false);
        note("step goes on");
        co_await NextFrame{};
        note("never");
    };
    RoutineRef ref = startRoutine(*owner, r());
    frame();
    EXPECT_EQ(journal(), (Lines{"step goes on", "routine freed"}));
    EXPECT_TRUE(ref.done());
}

TEST_F(Routines_, NothingStartsOnAnInactiveObject) {
    LogCapture capture;
    owner->sceneObject().setActive(false);
    auto r = []() -> Routine {
        note("ran");
        co_return;
    };
    // r() only creates the routine; its body would first run in start(), which refuses because the
    // object is inactive.
    RoutineRef ref = startRoutine(*owner, r());
    EXPECT_TRUE(ref.done());
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "not started"), 1u);
}

TEST_F(Routines_, WaitsForAnOperationCompletedOnAnotherThread) {
    auto op = std::make_shared<AsyncOperation>();
    // The operation is passed as a parameter, so the coroutine frame holds its own share of it.
    auto r = [this](std::shared_ptr<AsyncOperation> o) -> Routine {
        co_await o;
        note("done" + at());
    };
    startRoutine(*owner, r(op));
    frame();
    // Completing the operation does not run the routine on the worker; it goes on in the loop's
    // next frame. The join makes sure that the completion comes before that frame.
    std::thread worker([op] { op->complete(); });
    worker.join();
    frame();
    EXPECT_EQ(journal(), (Lines{"done @2"}));
}

}  // namespace
