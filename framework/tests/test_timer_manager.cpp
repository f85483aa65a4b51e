/*
 * Checks TimerManager's listing, marking, error handling and frame timing against small scene
 * objects that count their calls. The fixture builds a scene, a frame loop on a manual clock and
 * one manager; most tests then call Run() by hand, so no clock decides when a pass happens. Calls
 * are observed from two sides, the entry's tick and the target's own counter, and the list itself
 * is read through objects(). The last test sets the fixture's loop aside and builds its own scene,
 * clock and loop for each case.
 */
#include "framework/timer_manager.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "framework/facade.hpp"
#include "runtime/app/log.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"

using namespace pc::framework;
using pc::loop::FrameLoop;
using pc::loop::ManualClock;
using pc::scene::Scene;

namespace {

class Ticker : public pc::scene::Behaviour, public ITimerBehaviour {
  public:
    PC_OBJECT_TYPE(Ticker, pc::scene::Behaviour)
    void TimerUpdate() override {
        // Counted before the action runs, so a throwing action still leaves the call in this
        // counter, though not in the entry's tick.
        ++calls;
        if (action)
            action();
    }
    int calls = 0;
    std::function<void()> action;
};

class TimerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Facade::resetManagersForTests();
        // The order matters: the loop is built on the scene, and the manager is added to an object
        // of that same scene.
        m_scene = &Scene::resetCurrent();
        m_loop = std::make_unique<FrameLoop>(*m_scene, m_clock);
        m_timers = m_scene->createObject("GameManager").addComponent<TimerManager>();
    }
    void TearDown() override {
        // The loop was built on the current scene, so it goes before that scene is replaced.
        m_loop.reset();
        Facade::resetManagersForTests();
        Scene::resetCurrent();
    }
    Ticker* ticker(const char* name) { return m_scene->createObject(name).addComponent<Ticker>(); }
    // Each call makes a new entry, and the tests compare entries by pointer. Keep the returned one
    // to stop, resume or remove it later.
    std::shared_ptr<TimerInfo> entry(Ticker* t) { return std::make_shared<TimerInfo>("Ticker", t); }

    ManualClock m_clock;
    Scene* m_scene = nullptr;
    std::unique_ptr<FrameLoop> m_loop;
    TimerManager* m_timers = nullptr;
};

enum class Op { Remove, Stop, Resume, DestroyTarget };

// The expected calls are running totals. For "removed between runs" the first run gives 1 and
// keeps the entry listed; the mark then makes the second run skip it, so the total stays 1 and the
// entry is gone.
struct MarkCase {
    const char* name;
    std::vector<Op> beforeFirstRun;
    std::vector<Op> beforeSecondRun;
    int callsAfterFirst;
    int callsAfterSecond;
    bool listedAfterFirst;
    bool listedAfterSecond;
};

}  // namespace

TEST_F(TimerTest, RemoveStopResumeTable) {
    const MarkCase cases[] = {
        {"untouched", {}, {}, 1, 2, true, true},
        {"removed before a run: skipped, then dropped", {Op::Remove}, {}, 0, 0, false, false},
        {"resumed before the run: kept", {Op::Remove, Op::Resume}, {}, 1, 2, true, true},
        {"stopped: skipped and kept", {Op::Stop}, {}, 0, 0, true, true},
        {"resume does not undo a stop", {Op::Stop, Op::Resume}, {}, 0, 0, true, true},
        {"removed between runs", {}, {Op::Remove}, 1, 1, true, false},
        {"stopped and removed: dropped", {Op::Stop, Op::Remove}, {}, 0, 0, false, false},
        {"destroyed target: skipped, kept", {Op::DestroyTarget}, {}, 0, 0, true, true},
    };
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ticker* t = ticker("target");
        auto info = entry(t);
        m_timers->AddTimerEvent(info);
        m_timers->AddTimerEvent(info);  // listed once
        auto apply = [&](const std::vector<Op>& ops) {
            for (Op op : ops) {
                switch (op) {
                    case Op::Remove:
                        m_timers->RemoveTimerEvent(info);
                        break;
                    case Op::Stop:
                        m_timers->StopTimerEvent(info);
                        break;
                    case Op::Resume:
                        m_timers->ResumeTimerEvent(info);
                        break;
                    // The object is destroyed at once by processDestroyed(), so the pointer is
                    // cleared and later checks rely on the entry's tick alone.
                    case Op::DestroyTarget:
                        m_scene->destroy(t->sceneObject());
                        m_scene->processDestroyed();
                        t = nullptr;
                        break;
                }
            }
        };
        auto listed = [&] {
            const auto& all = m_timers->objects();
            return std::count(all.begin(), all.end(), info);
        };
        apply(c.beforeFirstRun);
        m_timers->Run();
        EXPECT_EQ(info->tick, c.callsAfterFirst);
        EXPECT_EQ(listed(), c.listedAfterFirst ? 1 : 0);
        apply(c.beforeSecondRun);
        m_timers->Run();
        EXPECT_EQ(info->tick, c.callsAfterSecond);
        if (t) {
            EXPECT_EQ(t->calls, c.callsAfterSecond);
        }
        EXPECT_EQ(listed(), c.listedAfterSecond ? 1 : 0);
        if (t)
            m_scene->destroy(t->sceneObject());
        m_scene->processDestroyed();
        // One manager serves all the cases, so the entry must be off the list before the next one
        // starts. The assertion ends the test if anything is left, since later counts would mean
        // nothing.
        m_timers->RemoveTimerEvent(info);
        m_timers->Run();
        m_timers->Run();
        ASSERT_TRUE(m_timers->objects().empty());
    }
}

TEST_F(TimerTest, ChangesDuringARunTakeEffectAtTheNextRun) {
    Ticker* a = ticker("a");
    Ticker* b = ticker("b");
    Ticker* c = ticker("c");
    auto ia = entry(a), ib = entry(b), ic = entry(c);
    // Both changes come from inside the first run, while the manager is working through its list.
    // Afterwards the list holds three entries: the marked one is dropped only by the second run.
    a->action = [&] {
        m_timers->RemoveTimerEvent(ib);
        m_timers->AddTimerEvent(ic);
    };
    m_timers->AddTimerEvent(ia);
    m_timers->AddTimerEvent(ib);

    m_timers->Run();
    EXPECT_EQ(b->calls, 1) << "marked after the run began: still called in it";
    EXPECT_EQ(c->calls, 0) << "added during the run: waits for the next";
    EXPECT_EQ(m_timers->objects().size(), 3u);

    // Without this the second run would mark and add the same entries again.
    a->action = nullptr;
    m_timers->Run();
    EXPECT_EQ(b->calls, 1);
    EXPECT_EQ(c->calls, 1);
    EXPECT_EQ(m_timers->objects(), (std::vector<std::shared_ptr<TimerInfo>>{ia, ic}));
}

TEST_F(TimerTest, AThrowingTargetDoesNotStopTheOthers) {
    pc::app::LogCapture capture;
    Ticker* bad = ticker("bad");
    Ticker* good = ticker("good");
    // The throwing target is listed first, so the other one still has to be reached after the
    // exception.
    bad->action = [] { throw std::runtime_error("boom"); };
    auto ibad = entry(bad), igood = entry(good);
    m_timers->AddTimerEvent(ibad);
    m_timers->AddTimerEvent(igood);
    m_timers->Run();
    EXPECT_EQ(good->calls, 1);
    // A call that throws is not added to the entry's tick.
    EXPECT_EQ(ibad->tick, 0);
    EXPECT_EQ(capture.sink().count(pc::app::LogLevel::Error, "boom"), 1u);
}

TEST_F(TimerTest, RefusedCalls) {
    EXPECT_THROW(m_timers->AddTimerEvent(nullptr), TimerError);
    m_loop->frame();  // the first frame starts the one-second timer
    ASSERT_TRUE(m_timers->running());
    // Zero and a negative number are the two kinds of interval refused; the running one-second
    // schedule must survive both.
    for (float bad : {0.0f, -1.0f}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(m_timers->StartTimer(bad), TimerError);
        EXPECT_TRUE(m_timers->running()) << "a refused start leaves the schedule alone";
        EXPECT_FLOAT_EQ(m_timers->Interval(), 1.0f);
    }
    m_timers->RemoveTimerEvent(nullptr);  // unlisted or missing entries change nothing
    m_timers->StopTimerEvent(std::make_shared<TimerInfo>("x", nullptr));
    EXPECT_TRUE(m_timers->objects().empty());
}

TEST_F(TimerTest, TicksOnScaledTimeFromTheFirstFrame) {
    struct Case {
        double timeScale;
        int frames;
        int expectedCalls;
    };
    m_loop.reset();
    // Frames a quarter second apart: the first run comes at the first frame,
    // then one per second of scaled time.
    for (Case c : {Case{1.0, 11, 3}, Case{0.5, 11, 2}, Case{1.0, 1, 1}}) {
        SCOPED_TRACE(c.timeScale);
        Scene& scene = Scene::resetCurrent();
        ManualClock clock;
        clock.setAdvancePerFrame(0.25);
        FrameLoop frameLoop(scene, clock);
        frameLoop.time().setTimeScale(c.timeScale);
        auto* timers = scene.createObject("GameManager").addComponent<TimerManager>();
        Ticker* t = scene.createObject("t").addComponent<Ticker>();
        timers->AddTimerEvent(std::make_shared<TimerInfo>("Ticker", t));
        frameLoop.runFrames(c.frames);
        EXPECT_EQ(t->calls, c.expectedCalls);

        timers->StopTimer();
        // Twelve more frames would bring at least one further call in every case, even at half
        // speed (frame 17), so an unchanged count shows that the timer stopped.
        frameLoop.runFrames(12);
        EXPECT_EQ(t->calls, c.expectedCalls) << "stopped";
        // Empties the scene while the local loop and clock still exist; both end with this pass.
        scene.destroyAll();
    }
}
