// The latched view that fixed steps read, against a real frame loop whose
// clock gives 0, 1 or 2 fixed steps per frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_text.hpp"
#include "runtime/input/input.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"

namespace pc::input {
namespace {

// One run of the loop. A frame without a fixed step leaves no line in steps, and a frame with two
// leaves two.
struct LatchCase {
    const char* what;
    double perFrame;  ///< seconds per frame: 0.02 is one fixed step
    std::vector<TimedEvent> events;
    int frames;
    /// One line per fixed step: "<frame>: <touchText> [<Space flags>]".
    std::vector<std::string> steps;
};

// A press shows as vh in the step that first sees it, h while it lasts and ^ at release. Without
// flags the result is empty, so the line carries no Space part.
std::string spaceText(const Input& in) {
    std::string s;
    if (in.keyWentDown(KeyCode::Space))
        s += 'v';
    if (in.keyHeld(KeyCode::Space))
        s += 'h';
    if (in.keyWentUp(KeyCode::Space))
        s += '^';
    return s.empty() ? "" : " Space " + s;
}

Event touch(TouchPhase phase, float x) {
    return Event::touchEvent("a", phase, {x, 0});
}

// The first number is the frame whose update() takes the event. Space goes down in frame 2 and up
// in frame 3, so with a step every other frame both changes fall between the same two steps.
std::vector<TimedEvent> strokeAndSpace() {
    return {{1, touch(TouchPhase::Began, 0)},
            {2, touch(TouchPhase::Moved, 3)},
            {2, Event::keyEvent(KeyCode::Space, true)},
            {3, touch(TouchPhase::Moved, 7)},
            {3, Event::keyEvent(KeyCode::Space, false)},
            {4, touch(TouchPhase::Ended, 7)}};
}

// Within a frame, fixed steps run before the input hook, so an event of frame 1 shows in a step of
// frame 2 at the earliest. At 0.01 s per frame, steps run in frames 2, 4, 6 and 8: step 4 sees the
// moves to 3 and 7 as one delta of 7 along with the Space press, and the release waits for step 6.
TEST(InputLatch, EachChangeReachesExactlyOneFixedStep) {
    const LatchCase cases[] = {
        {"one step per frame: the step after each frame's input point",
         0.02,
         strokeAndSpace(),
         6,
         {"1: -", "2: 0B(0,0) vh", "3: 0M(3,0)+(3,0) h Space vh", "4: 0M(7,0)+(4,0) h Space ^",
          "5: 0E(7,0) ^", "6: -"}},
        {"two steps per frame: the second sees stationary",
         0.04,
         strokeAndSpace(),
         5,
         {"1: -", "1: -", "2: 0B(0,0) vh", "2: 0S(0,0) h", "3: 0M(3,0)+(3,0) h Space vh",
          "3: 0S(3,0) h Space h", "4: 0M(7,0)+(4,0) h Space ^", "4: 0S(7,0) h", "5: 0E(7,0) ^",
          "5: -"}},
        {"a step every other frame: moves sum, changes wait for the next step",
         0.01,
         strokeAndSpace(),
         8,
         {"2: 0B(0,0) vh", "4: 0M(7,0)+(7,0) h Space vh", "6: 0E(7,0) ^ Space ^", "8: -"}},
        {"begun and ended between two steps: began, then ended",
         0.005,
         {{1, touch(TouchPhase::Began, 2)}, {2, touch(TouchPhase::Ended, 2)}},
         12,
         {"4: 0B(2,0) vh", "8: 0E(2,0) ^", "12: -"}},
    };
    for (const LatchCase& c : cases) {
        scene::Scene& scene = scene::Scene::resetCurrent();
        loop::ManualClock clock;
        clock.setAdvancePerFrame(c.perFrame);
        // Each case gets its own loop, so frame counts start over and match the frame numbers of
        // its events.
        loop::FrameLoop loop(scene, clock);
        Input in(&loop.time());
        in.queue(c.events);
        std::vector<std::string> steps;
        std::vector<std::string> frames;
        loop.setInputHook([&] { in.update(loop.time().frameCount()); });
        loop.setPhysicsStep([&](double) {
            steps.push_back(std::to_string(loop.time().frameCount()) + ": " + test::touchText(in) +
                            spaceText(in));
        });
        loop.runFrames(static_cast<uint64_t>(c.frames));
        EXPECT_EQ(steps, c.steps) << c.what;
        // Outside the steps, the frame's own state: the stroke has ended.
        EXPECT_EQ(in.touchCount(), 0) << c.what;
    }
}

// The hook reads right after update(), so the touch shows as begun in frame 1 itself and as
// stationary in frame 2, whereas a fixed step would first see it in frame 2.
TEST(InputLatch, FrameReadsAreNotLatched) {
    scene::Scene& scene = scene::Scene::resetCurrent();
    loop::ManualClock clock;
    clock.setAdvancePerFrame(0.02);
    loop::FrameLoop loop(scene, clock);
    Input in(&loop.time());
    in.queue({{1, touch(TouchPhase::Began, 5)}});
    std::vector<std::string> seen;
    loop.setInputHook([&] {
        in.update(loop.time().frameCount());
        seen.push_back(test::touchText(in));
    });
    loop.runFrames(2);
    EXPECT_EQ(seen, (std::vector<std::string>{"0B(5,0) vh", "0S(5,0) h"}));
}

}  // namespace
}  // namespace pc::input
