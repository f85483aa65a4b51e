/*
 * Runs gesture recognisers inside a real frame loop and compares what they report, frame by frame.
 * Queued touches reach Input through the loop's input hook, the gesture driver passes them to the
 * recognisers, and a recording component turns each state callback into a line of text. The driver
 * is one shared instance, so tests destroy it before and after use to keep recognisers from
 * leaking between them. A fixed clock and a fixed dpi make the time and distance limits fall on
 * exact frames and pixels.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "input_text.hpp"
#include "runtime/app/log.hpp"
#include "runtime/input/gesture.hpp"
#include "runtime/input/gesture_log.hpp"
#include "runtime/input/input.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"

namespace pc::input {
namespace {

using test::down;
using test::move;
using test::up;

/// Owns recognisers and writes "<frame> <kind> <state>" for each report.
class Recorder : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(Recorder, Behaviour)

    void watch(const std::shared_ptr<GestureRecognizer>& r) {
        // The callback captures this, so it must not run after the Recorder is gone. Passing *this
        // as the owner below is what makes the driver drop the recogniser when the component is
        // destroyed.
        r->setStateCallback([this](GestureRecognizer& g) {
            // The frame number comes from the current loop, so a report can only be recorded while
            // a FrameLoop exists.
            lines.push_back(fmt::format("{} {} {}", loop::FrameLoop::current()->time().frameCount(),
                                        g.kindName(), gestureStateName(g.state())));
            // The line is stored before the hook runs, so a report is still recorded when the hook
            // throws.
            if (onReport)
                onReport(g);
        });
        GestureDriver::instance().add(r, *this);
    }

    std::vector<std::string> lines;
    std::function<void(GestureRecognizer&)> onReport;
};

/// A scene, a frame loop on a fixed 0.02 s clock (frame f starts at 0.02 f
/// unscaled seconds), the input and the driver at 254 dpi: 100 pixels a
/// centimetre, so a tap may move 50 pixels, a pan begins beyond 25.
struct Rig {
    // The member order matters: the loop is built from the scene and the clock, and the input from
    // the loop's time, so each must be declared after what it uses.
    scene::Scene& scene = scene::Scene::resetCurrent();
    loop::FixedClock clock{loop::Time::kFixedDeltaTime};
    loop::FrameLoop loop{scene, clock};
    Input input{&loop.time()};
    Recorder* recorder;

    std::shared_ptr<TapRecognizer> tap = std::make_shared<TapRecognizer>();
    std::shared_ptr<PanRecognizer> pan = std::make_shared<PanRecognizer>();
    std::shared_ptr<PinchRecognizer> pinch = std::make_shared<PinchRecognizer>();
    std::shared_ptr<LongPressRecognizer> longPress = std::make_shared<LongPressRecognizer>();

    Rig() {
        // Drops a driver left over from earlier code, together with its recognisers, before the
        // next line makes a new one.
        GestureDriver::destroyInstance();
        GestureDriver& d = GestureDriver::instance();
        d.setDpi(254);
        d.attach(input, loop.time());
        // Input is updated with the loop's own frame count, which is why the frame numbers in the
        // queued events and in the recorded lines can be compared directly.
        loop.setInputHook([this] { input.update(loop.time().frameCount()); });
        // The object's name matters: the test of a throwing callback looks for it in the log.
        recorder = scene.createObject("Camera").addComponent<Recorder>();
    }
    // The body runs before the members are destroyed, so the driver is gone before the input and
    // the time it was attached to.
    ~Rig() { GestureDriver::destroyInstance(); }

    /// Watches the recognisers named in `which` ("tap pan pinch long"), in that order.
    void watch(std::string_view which) {
        // The checks run in a fixed order, tap, pan, pinch, long press, wherever the words stand
        // in the text. The order of adding shows in the results: recognisers failed together
        // report in it.
        if (which.find("tap") != std::string_view::npos)
            recorder->watch(tap);
        if (which.find("pan") != std::string_view::npos)
            recorder->watch(pan);
        if (which.find("pinch") != std::string_view::npos)
            recorder->watch(pinch);
        if (which.find("long") != std::string_view::npos)
            recorder->watch(longPress);
    }
    void run(std::vector<TimedEvent> events, uint64_t frames) {
        // Frames continue from the previous run() and do not restart at 1: after a run of 3
        // frames, the next one starts at frame 4.
        input.queue(std::move(events));
        loop.runFrames(frames);
    }
};

// One scripted gesture with the exact reports it must give. The recorder compares whole lists, so
// a missing, extra or reordered report fails the case.
struct GestureCase {
    const char* what;
    const char* recognizers;
    // Applied to the pinch with the pan as its partner, before either is watched. It has no effect
    // on cases that watch only one of the two.
    bool allowPinchWithPan;
    std::vector<TimedEvent> events;
    uint64_t frames;
    std::vector<std::string> lines;
};

// The time limits follow from the clock. A touch that begins in frame 1 is 0.5 s old in frame 26,
// since 25 × 0.02 = 0.5. At that age a long press begins while a tap may still end; the tap fails
// one frame later, in 27. The distance cases use 51 pixels to pass the limit of 50 by one.
TEST(Gestures, InjectedTouchesGiveTheseReports) {
    // Two touches spread 60 pixels further apart, then move 40 together:
    // enough for a pinch and then a pan, to show how the two get along.
    const std::vector<TimedEvent> spreadAndDrift{{1, down("a", 100, 100)}, {2, down("b", 200, 100)},
                                                 {4, move("a", 70, 100)},  {4, move("b", 230, 100)},
                                                 {5, move("a", 110, 100)}, {5, move("b", 270, 100)},
                                                 {7, up("a", 110, 100)},   {7, up("b", 270, 100)}};
    // In the shared sequence, frame 4 widens the spread from 100 to 160 pixels while the midpoint
    // stays at 150, so only the pinch begins. Frame 5 moves the midpoint by 40 and leaves the
    // spread alone, so the pan begins and the pinch has nothing to execute.
    const GestureCase cases[] = {
        {"a tap ends and fails the others holding its touch",
         "tap pan pinch long",
         true,
         {{1, down("a", 100, 100)}, {3, move("a", 110, 100)}, {5, up("a", 110, 100)}},
         8,
         {"5 tap ended", "5 pan failed", "5 pinch failed", "5 long press failed"}},
        {"a tap moved beyond 0.5 cm fails",
         "tap",
         true,
         {{1, down("a", 100, 100)}, {2, move("a", 151, 100)}, {3, up("a", 151, 100)}},
         5,
         {"2 tap failed"}},
        {"a tap held past 0.5 s fails then, not at the lift",
         "tap",
         true,
         {{1, down("a", 100, 100)}, {30, up("a", 100, 100)}},
         32,
         {"27 tap failed"}},
        {"a tap lifted at exactly 0.5 s still counts",
         "tap",
         true,
         {{1, down("a", 100, 100)}, {26, up("a", 100, 100)}},
         28,
         {"26 tap ended"}},
        {"a long press begins after its duration and ends at the lift",
         "long",
         true,
         {{1, down("a", 100, 100)}, {40, up("a", 100, 100)}},
         42,
         {"26 long press began", "40 long press ended"}},
        {"a long press moved first fails",
         "long",
         true,
         {{1, down("a", 100, 100)}, {10, move("a", 151, 100)}, {40, up("a", 151, 100)}},
         42,
         {"10 long press failed"}},
        {"a long press lifted first fails",
         "long",
         true,
         {{1, down("a", 100, 100)}, {10, up("a", 100, 100)}},
         12,
         {"10 long press failed"}},
        {"a pan begins beyond 0.25 cm, executes each frame it moves, ends at the lift",
         "pan",
         true,
         {{1, down("a", 100, 100)},
          {2, move("a", 120, 100)},
          {3, move("a", 130, 100)},
          {4, move("a", 140, 100)},
          {6, move("a", 150, 100)},
          {8, up("a", 150, 100)}},
         10,
         {"3 pan began", "3 pan executing", "4 pan executing", "6 pan executing", "8 pan ended"}},
        {"a pan fails the tap and the long press but not a pinch that may run with it",
         "tap pan pinch long",
         true,
         {{1, down("a", 100, 100)}, {3, move("a", 130, 100)}, {4, up("a", 130, 100)}},
         6,
         {"3 pan began", "3 tap failed", "3 long press failed", "3 pan executing", "4 pan ended",
          "4 pinch failed"}},
        {"a pinch alone begins beyond 0.5 cm of spread change and ends at the first lift",
         "pinch",
         true,
         {{1, down("a", 100, 100)},
          {2, down("b", 200, 100)},
          {3, move("b", 240, 100)},
          {4, move("b", 260, 100)},
          {6, up("b", 260, 100)},
          {7, up("a", 100, 100)}},
         9,
         {"4 pinch began", "4 pinch executing", "6 pinch ended"}},
        {"a pinch with a pan allowed: both run",
         "pan pinch",
         true,
         spreadAndDrift,
         9,
         {"4 pinch began", "4 pinch executing", "5 pan began", "5 pan executing", "7 pan ended",
          "7 pinch ended"}},
        {"a pinch that does not allow the pan fails it when it begins",
         "pan pinch",
         false,
         spreadAndDrift,
         9,
         {"4 pinch began", "4 pan failed", "4 pinch executing", "7 pinch ended"}},
        {"a cancelled touch ends the begun pan and fails the rest",
         "tap pan pinch long",
         true,
         {{1, down("a", 100, 100)}, {3, move("a", 130, 100)}, {4, Event::cancelTouches()}},
         6,
         {"3 pan began", "3 tap failed", "3 long press failed", "3 pan executing", "4 pan ended",
          "4 pinch failed"}},
        {"a recogniser is ready again after its touches are gone",
         "tap",
         true,
         {{1, down("a", 100, 100)},
          {2, move("a", 200, 100)},
          {3, up("a", 200, 100)},
          {5, down("a", 100, 100)},
          {6, up("a", 100, 100)}},
         8,
         {"2 tap failed", "6 tap ended"}},
    };
    for (const GestureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new Rig for each case resets the scene, the driver and the frame count, so no touch or
        // state carries over.
        Rig rig;
        // The permission is given before the gesture runs, because the exclusion is applied at the
        // moment one of the two begins.
        if (c.allowPinchWithPan)
            rig.pinch->allowSimultaneous(*rig.pan);
        rig.watch(c.recognizers);
        rig.run(c.events, c.frames);
        EXPECT_EQ(rig.recorder->lines, c.lines);
    }
}

TEST(Gestures, PanReportsItsFirstDeltaWholeAndItsReleaseVelocity) {
    Rig rig;
    rig.recorder->watch(rig.pan);
    std::vector<scene::Vector2> deltas;
    scene::Vector2 endVelocity, endDistance;
    // The hook runs inside each report, so the values are read while the recogniser is in the
    // state being tested.
    rig.recorder->onReport = [&](GestureRecognizer& g) {
        if (g.state() == GestureState::Executing)
            deltas.push_back(g.delta());
        if (g.state() == GestureState::Ended) {
            // The last 0.1 s spans five frames of 0.02 s. The lift frame adds no movement, so four
            // steps of 10 pixels remain: 40 / 0.1 = 400.
            endVelocity = rig.pan->releaseVelocity();
            endDistance = g.distance();
        }
    };
    // 10 pixels a frame after the start: the pan begins at 30 pixels.
    std::vector<TimedEvent> events{{1, down("a", 100, 100)}};
    for (int f = 2; f <= 12; ++f)
        events.push_back({static_cast<uint64_t>(f), move("a", 100 + 10.0f * (f - 1), 100)});
    events.push_back({13, up("a", 210, 100)});
    rig.run(events, 14);
    ASSERT_FALSE(deltas.empty());
    // Frame 3 is at 20 pixels, short of the 25 needed, and frame 4 at 30. The first delta holds
    // all 30, so the distance spent on recognising the pan is not lost.
    EXPECT_FLOAT_EQ(deltas.front().x, 30);
    EXPECT_FLOAT_EQ(deltas[1].x, 10);
    // From 100 to 210, measured from where the touch began and not from where the pan did.
    EXPECT_FLOAT_EQ(endDistance.x, 110);
    // The last 0.1 s: 10 pixels a frame over the frames before the lift
    // (which does not move), so below 500 pixels a second.
    EXPECT_NEAR(endVelocity.x, 400, 1);
    EXPECT_FLOAT_EQ(endVelocity.y, 0);
}

TEST(Gestures, PinchMultiplierFollowsTheSpreadAndStaysAfterTheEnd) {
    Rig rig;
    rig.pinch->zoomSpeed = 0.5f;
    rig.recorder->watch(rig.pinch);
    std::vector<float> multipliers;
    // Each multiplier compares the spread with that of the previous report, not with the spread at
    // the start, so a caller has to multiply them up to get the total zoom.
    rig.recorder->onReport = [&](GestureRecognizer& g) {
        if (g.state() == GestureState::Executing)
            multipliers.push_back(rig.pinch->scaleMultiplier());
    };
    rig.run({{1, down("a", 100, 100)},
             {1, down("b", 200, 100)},
             {3, move("b", 300, 100)},
             {4, move("b", 400, 100)},
             {6, up("a", 100, 100)},
             {7, up("b", 400, 100)}},
            9);
    // 100 -> 200: 1 + 0.5 × (2 − 1); 200 -> 300: 1 + 0.5 × 0.5.
    ASSERT_EQ(multipliers.size(), 2u);
    EXPECT_FLOAT_EQ(multipliers[0], 1.5f);
    EXPECT_FLOAT_EQ(multipliers[1], 1.25f);
    // The pinch ends when the first finger lifts in frame 6, but it is ready again only after the
    // second has gone in frame 7. The reset leaves the multiplier as it was.
    EXPECT_EQ(rig.pinch->state(), GestureState::Possible);
    EXPECT_FLOAT_EQ(rig.pinch->scaleMultiplier(), 1.25f);
}

TEST(Gestures, TheFilterIsAskedOncePerRecogniserForEachBeginningTouch) {
    Rig rig;
    rig.watch("tap pan pinch long");
    std::vector<std::string> asked;
    // The filter is asked when a touch begins and not again while it moves, stays or lifts. Two
    // touches and four recognisers therefore make eight questions, even though the second touch
    // arrives while the first is held.
    GestureDriver::instance().setTouchFilter([&](const Touch& t, GestureRecognizer& r) {
        asked.push_back(fmt::format("{} {}", t.id, r.kindName()));
        // Returning false keeps the touch from that one recogniser; the others still receive it.
        return !r.is<TapRecognizer>();
    });
    rig.run({{1, down("a", 100, 100)}, {2, down("b", 300, 300)}, {4, up("a", 100, 100)}}, 6);
    EXPECT_EQ(asked, (std::vector<std::string>{"0 tap", "0 pan", "0 pinch", "0 long press", "1 tap",
                                               "1 pan", "1 pinch", "1 long press"}));
    // The refused tap never held a touch, so it never reported.
    for (const std::string& line : rig.recorder->lines)
        EXPECT_EQ(line.find("tap"), std::string::npos) << line;
}

TEST(Gestures, RemovedRecognisersReportNothingMore) {
    Rig rig;
    rig.watch("tap pan long");
    // Removing the tap inside the pan's began report: the tap is not failed
    // by the exclusion that follows.
    rig.recorder->onReport = [&](GestureRecognizer& g) {
        // This removal happens while the driver is in the middle of handling the pan, so its list
        // of recognisers must survive being changed from inside a callback.
        if (g.is<PanRecognizer>() && g.state() == GestureState::Began)
            GestureDriver::instance().remove(*rig.tap);
    };
    rig.run({{1, down("a", 100, 100)}, {3, move("a", 130, 100)}}, 3);
    EXPECT_EQ(rig.recorder->lines,
              (std::vector<std::string>{"3 pan began", "3 long press failed", "3 pan executing"}));
    // Removal puts the recogniser back to its starting state without a report.
    EXPECT_EQ(rig.tap->state(), GestureState::Possible);

    // Removed mid-gesture between frames.
    GestureDriver::instance().remove(*rig.pan);
    // These events fall in frames 4 to 6, where the pan would have executed and ended had it still
    // been in the driver.
    rig.run({{4, move("a", 160, 100)}, {5, up("a", 160, 100)}}, 3);
    EXPECT_EQ(rig.recorder->lines.size(), 3u);
    EXPECT_EQ(rig.pan->state(), GestureState::Possible);
    // Only the long press is left. It had already failed in frame 3, so it stayed silent too.
    EXPECT_EQ(GestureDriver::instance().count(), 1u);

    // The owner destroyed: its recognisers are dropped.
    rig.scene.destroy(rig.recorder->sceneObject());
    // The recorder belongs to the destroyed object, so its lines are not read from here on. This
    // run covers frames 7 to 9, and the touch begins in the last of them.
    rig.run({{9, down("a", 100, 100)}, {10, up("a", 100, 100)}}, 3);
    EXPECT_EQ(GestureDriver::instance().count(), 0u);
}

TEST(Gestures, AThrowingCallbackIsLoggedAndTheGestureGoesOn) {
    // Declared before the Rig so that it is destroyed after it and captures everything the rig
    // logs.
    app::LogCapture log;
    Rig rig;
    rig.watch("pan");
    // Only the began report throws. The executing line of the same frame must still follow, which
    // shows that the driver goes on with that recogniser after the exception.
    rig.recorder->onReport = [](GestureRecognizer& g) {
        if (g.state() == GestureState::Began)
            throw std::runtime_error("handler broke");
    };
    rig.run({{1, down("a", 100, 100)}, {3, move("a", 130, 100)}, {4, up("a", 130, 100)}}, 5);
    EXPECT_EQ(rig.recorder->lines,
              (std::vector<std::string>{"3 pan began", "3 pan executing", "4 pan ended"}));
    EXPECT_EQ(log->count(app::LogLevel::Error, "handler broke"), 1u);
    // The message names the object that owns the recogniser, so a handler that fails can be found
    // from the log.
    EXPECT_EQ(log->count("Camera"), 1u);
}

TEST(Gestures, CurrentMakesNoDriverAndGestureLogLogsTheFour) {
    GestureDriver::destroyInstance();
    scene::Scene& scene = scene::Scene::resetCurrent();
    // current() only looks, whereas instance() creates. Code that merely wants to clean up should
    // use current(), or it would bring a driver into being.
    EXPECT_EQ(GestureDriver::current(), nullptr);
    scene::SceneObject& o = scene.createObject("WorldCamera");
    // Adding the component is enough to create the driver and register four recognisers with it.
    auto* logger = o.addComponent<GestureLog>();
    ASSERT_NE(GestureDriver::current(), nullptr);
    EXPECT_EQ(GestureDriver::current()->count(), 4u);
    // The logger stays enabled while its driver disappears, which sets up the disable that follows
    // with no driver to remove from.
    GestureDriver::destroyInstance();
    // Disabling removes from a driver only when there is one.
    logger->setEnabled(false);
    EXPECT_EQ(GestureDriver::current(), nullptr);

    app::LogCapture log;
    loop::FixedClock clock{loop::Time::kFixedDeltaTime};
    loop::FrameLoop loop{scene, clock};
    Input input{&loop.time()};
    GestureDriver::instance().setDpi(254);
    GestureDriver::instance().attach(input, loop.time());
    loop.setInputHook([&] { input.update(loop.time().frameCount()); });
    // Enabling registers the recognisers again, this time with the new driver, which is already
    // attached to the input and the time.
    logger->setEnabled(true);
    input.queue({{1, down("a", 100, 100)}, {2, up("a", 100, 100)}});
    loop.runFrames(3);
    EXPECT_TRUE(log->contains("GestureLog WorldCamera: tap ended at (100.0, 100.0)"));
    EXPECT_TRUE(log->contains("GestureLog WorldCamera: pan failed"));
    // The tap that ends and the three recognisers it fails each write one line.
    EXPECT_EQ(log->count("GestureLog"), 4u);
    // The driver is attached to the local input and loop, so it has to go before they leave scope.
    GestureDriver::destroyInstance();
}

}  // namespace
}  // namespace pc::input

namespace pc::input {
namespace {

// The pan follows the midpoint of its fingers. When b lifts, the midpoint falls from 180 back to
// 130; that shift of -50 must not count as movement.
TEST(Gestures, APanOfTwoFingersDoesNotJumpWhenOneLifts) {
    Rig rig;
    rig.recorder->watch(rig.pan);
    std::vector<std::string> deltas;
    // Records every report, not only the executing ones, so that the deltas given at the beginning
    // and at the end are checked as well.
    rig.recorder->onReport = [&](GestureRecognizer& g) {
        deltas.push_back(fmt::format("{} ({:g}, {:g}) ({:g}, {:g})", gestureStateName(g.state()),
                                     g.delta().x, g.delta().y, g.distance().x, g.distance().y));
    };
    rig.run({{1, down("a", 100, 100)},
             {1, down("b", 200, 100)},
             {3, move("a", 130, 100)},
             {3, move("b", 230, 100)},
             {4, up("b", 230, 100)},
             {5, move("a", 140, 100)},
             {6, up("a", 140, 100)}},
            7);
    // Nothing is reported in frame 4: one finger lifted, the other stood still, and the pan goes
    // on with the finger that is left.
    EXPECT_EQ(rig.recorder->lines, (std::vector<std::string>{"3 pan began", "3 pan executing",
                                                             "5 pan executing", "6 pan ended"}));
    // The began report carries the same 30 pixels as the executing report that follows it, so a
    // caller adding up deltas should use the executing ones alone: 30 + 10 = 40, the final
    // distance.
    EXPECT_EQ(deltas,
              (std::vector<std::string>{"began (30, 0) (30, 0)", "executing (30, 0) (30, 0)",
                                        "executing (10, 0) (40, 0)", "ended (0, 0) (40, 0)"}));
}

}  // namespace
}  // namespace pc::input
