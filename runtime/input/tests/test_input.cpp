/*
 * Checks the state that Input shows after each update, given events queued for numbered frames or
 * sent through the direct calls. The rule behind most cases is that a finger, key or button shows
 * one change per frame: a further change waits for the next update, and later events of the same
 * finger wait behind it. The remaining tests cover the pointer position, listeners, the current
 * instance and the key names. Inputs are built locally, so no touches pass from one test to
 * another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_text.hpp"
#include "runtime/input/input.hpp"

namespace pc::input {
namespace {

using test::down;
using test::move;
using test::touchText;
using test::up;

struct TouchCase {
    const char* what;
    std::vector<TimedEvent> events;
    // The number of strings also sets how many updates run. A trailing "-" checks that a lifted
    // touch is gone in the frame after its lift.
    std::vector<std::string> frames;  ///< touchText() after frames 1, 2, ...
};

TEST(Input, TouchEventsGiveThePerFrameState) {
    // In the first case, c begins in the frame where a lifts. Id 0 is still in use there, so c
    // gets 2, and d takes 0 one frame later. The list keeps the order of arrival, so the reused 0
    // stands last.
    const TouchCase cases[] = {
        {"ids are the lowest free numbers, reused the frame after a lift",
         {{1, down("a", 1, 1)},
          {2, down("b", 2, 2)},
          {3, up("a", 1, 1)},
          {3, down("c", 3, 3)},
          {4, down("d", 4, 4)}},
         {"0B(1,1) vh", "0S(1,1) 1B(2,2) h", "0E(1,1) 1S(2,2) 2B(3,3) h",
          "1S(2,2) 2S(3,3) 0B(4,4) h"}},
        {"a move meeting the began waits a frame",
         {{1, down("a", 1, 1)}, {1, move("a", 5, 5)}},
         {"0B(1,1) vh", "0M(5,5)+(4,4) h", "0S(5,5) h"}},
        {"moves within a frame merge into one with the whole delta",
         {{1, down("a", 0, 0)}, {2, move("a", 3, 0)}, {2, move("a", 3, 4)}},
         {"0B(0,0) vh", "0M(3,4)+(3,4) h"}},
        {"an end meeting a move waits; a later move of that finger waits behind it",
         {{1, down("a", 0, 0)}, {2, move("a", 2, 0)}, {2, up("a", 2, 0)}, {2, move("a", 9, 9)}},
         {"0B(0,0) vh", "0M(2,0)+(2,0) h", "0E(2,0) ^", "-"}},
        {"a lift and a new began of one name: the began waits, and takes the freed id",
         {{1, down("a", 0, 0)}, {2, up("a", 1, 0)}, {2, down("a", 7, 7)}},
         {"0B(0,0) vh", "0E(1,0)+(1,0) ^", "0B(7,7) vh"}},
        {"a began and its end in one frame show in two",
         {{1, down("a", 4, 4)}, {1, up("a", 4, 4)}},
         {"0B(4,4) vh", "0E(4,4) ^", "-"}},
        {"moved or ended while up, and began twice, are ignored",
         {{1, move("x", 1, 1)}, {1, up("x", 1, 1)}, {2, down("a", 1, 1)}, {3, down("a", 5, 5)}},
         {"-", "0B(1,1) vh", "0S(1,1) h"}},
        {"the primary button follows the fingers: up only when the last lifts",
         {{1, down("a", 1, 1)}, {2, down("b", 2, 2)}, {3, up("a", 1, 1)}, {5, up("b", 2, 2)}},
         {"0B(1,1) vh", "0S(1,1) 1B(2,2) h", "0E(1,1) 1S(2,2) h", "1S(2,2) h", "1E(2,2) ^", "-"}},
        {"a cancel lifts every finger; one that changed in the frame is cancelled in the next",
         {{1, down("a", 1, 1)}, {2, down("b", 2, 2)}, {2, Event::cancelTouches()}},
         {"0B(1,1) vh", "0C(1,1) 1B(2,2) h", "1C(2,2) ^", "-"}},
        {"events queued for frames already past apply at the next input point",
         {{0, down("a", 1, 1)}},
         {"0B(1,1) vh"}},
    };
    for (const TouchCase& c : cases) {
        Input in;
        in.queue(c.events);
        for (size_t f = 0; f < c.frames.size(); ++f) {
            // Frames are numbered from 1, so an event queued for frame 0 is already past and
            // applies in the first update.
            in.update(f + 1);
            EXPECT_EQ(touchText(in), c.frames[f]) << c.what << ", frame " << f + 1;
        }
    }
}

TEST(Input, EventsQueuedLaterWaitBehindThoseThatWait) {
    Input in;
    in.queue({{1, down("a", 0, 0)}, {2, move("a", 2, 0)}, {2, up("a", 2, 0)}});
    in.update(1);
    in.update(2);  // the lift waits for frame 3
    // The direct calls join the same queue. This move lines up behind the waiting lift and is
    // ignored when its turn comes, because the finger is up by then.
    in.touchMoved("a", {9, 9});
    // A waiting finger does not hold back other devices: the key changes in frame 3 along with the
    // lift.
    in.keyChanged(KeyCode::Tab, true);
    in.update(3);
    EXPECT_EQ(touchText(in), "0E(2,0) ^") << "the move came after the lift";
    EXPECT_TRUE(in.keyWentDown(KeyCode::Tab));
    in.update(4);
    EXPECT_EQ(touchText(in), "-");
}

TEST(Input, PointerFollowsTheFirstTouchAndStaysWhereItLifted) {
    Input in;
    // With no finger down, the pointer goes where it is told.
    in.pointerMoved({10, 20});
    in.update(1);
    EXPECT_EQ(in.mousePosition(), (scene::Vector2{10, 20}));
    in.queue({{2, down("a", 100, 50)},
              {2, down("b", 300, 60)},
              {3, move("a", 110, 55)},
              {4, up("a", 110, 55)},
              {6, up("b", 310, 60)},
              {6, move("b", 320, 60)}});
    std::vector<scene::Vector2> seen;
    for (uint64_t f = 2; f <= 7; ++f) {
        in.update(f);
        seen.push_back(in.mousePosition());
    }
    // While a is down, b does not move the pointer. In frame 4, a is still listed as ending and
    // keeps it; in frame 5, b is the first touch left and the pointer jumps to (300, 60). The move
    // queued after b's lift is ignored, so frame 7 repeats (310, 60).
    const std::vector<scene::Vector2> expected = {{100, 50}, {110, 55}, {110, 55},
                                                  {300, 60}, {310, 60}, {310, 60}};
    EXPECT_EQ(seen, expected);
}

TEST(Input, KeysAndButtonsChangeOncePerFrame) {
    Input in;
    // Space goes down and up in the same frame, so the release waits and shows in frame 2. The
    // pointer to a quick press is thus not lost to code that looks once a frame.
    in.queue({{1, Event::keyEvent(KeyCode::Space, true)},
              {1, Event::keyEvent(KeyCode::Space, false)},
              {1, Event::keyEvent(KeyCode::A, true)},
              {1, Event::buttonEvent(1, true)},
              {2, Event::buttonEvent(1, false)},
              {3, Event::keyEvent(KeyCode::A, true)},
              {3, Event::buttonEvent(0, true)}});
    struct Expect {
        bool spaceDown, spaceHeld, spaceUp, aHeld, anyDown, rightDown, rightHeld, rightUp;
    };
    const Expect frames[] = {
        {true, true, false, true, true, true, true, false},
        {false, false, true, true, false, false, false, true},
        // A repeated down changes nothing; button 0 belongs to the touches.
        {false, false, false, true, false, false, false, false},
    };
    for (size_t f = 0; f < std::size(frames); ++f) {
        in.update(f + 1);
        const Expect& e = frames[f];
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        EXPECT_EQ(in.keyWentDown(KeyCode::Space), e.spaceDown);
        EXPECT_EQ(in.keyHeld(KeyCode::Space), e.spaceHeld);
        EXPECT_EQ(in.keyWentUp(KeyCode::Space), e.spaceUp);
        EXPECT_EQ(in.keyHeld(KeyCode::A), e.aHeld);
        EXPECT_EQ(in.anyKeyWentDown(), e.anyDown);
        EXPECT_EQ(in.mouseButtonWentDown(1), e.rightDown);
        EXPECT_EQ(in.mouseButtonHeld(1), e.rightHeld);
        EXPECT_EQ(in.mouseButtonWentUp(1), e.rightUp);
        // Button 0 is driven by the touches, so the button event queued for it in frame 3 has no
        // effect.
        EXPECT_FALSE(in.mouseButtonHeld(0));
    }
    // None and a button index one past the end are answered with false, so callers need not check
    // the range first.
    EXPECT_FALSE(in.keyHeld(KeyCode::None));
    EXPECT_FALSE(in.mouseButtonHeld(kMouseButtonCount));
    // Ignored events are used up as well and do not stay in the queue.
    EXPECT_EQ(in.pendingEvents(), 0u);
}

TEST(Input, ListenersGetEachFramesTouchesAndMayLeaveWhileCalled) {
    Input in;
    std::vector<std::string> heard;
    // Declared before the listener that captures it by reference: the id is known only after
    // addListener() returns, and the callback reads it later, during update().
    uint64_t second = 0;
    in.addListener([&](std::span<const Touch> touches) {
        heard.push_back("first " + std::to_string(touches.size()));
    });
    second = in.addListener([&](std::span<const Touch> touches) {
        heard.push_back("second " + std::to_string(touches.size()));
        in.removeListener(second);
    });
    in.touchBegan("a", {1, 1});
    in.update(1);
    in.update(2);
    // The second listener hears frame 1 and leaves during that call. The first hears both frames,
    // as a touch that merely stays down is still passed on.
    EXPECT_EQ(heard, (std::vector<std::string>{"first 1", "second 1", "first 1"}));
}

TEST(Input, CurrentIsTheLatestAlive) {
    // This holds only if no Input from elsewhere in the process is still alive.
    EXPECT_EQ(Input::current(), nullptr);
    {
        Input outer;
        {
            Input inner;
            EXPECT_EQ(Input::current(), &inner);
        }
        // Destroying the inner Input makes the outer one current again instead of leaving none.
        EXPECT_EQ(Input::current(), &outer);
    }
    EXPECT_EQ(Input::current(), nullptr);
}

TEST(KeyCodes, NamesRoundTripIgnoringCase) {
    for (const KeyName& k : keyNames()) {
        // Two rows that shared a code would fail here, since the lookup returns the name of the
        // first.
        EXPECT_EQ(keyCodeName(k.code), k.name);
        // Codes must stay below kKeyCodeLimit; a new key beyond it fails this check.
        EXPECT_LT(static_cast<int>(k.code), kKeyCodeLimit) << k.name;
    }
    EXPECT_EQ(parseKeyCode("space"), KeyCode::Space);
    EXPECT_EQ(parseKeyCode("f12"), KeyCode::F12);
    // A name must match in full: "Space" is not found in "Spacebar".
    EXPECT_EQ(parseKeyCode("Spacebar"), std::nullopt);
    EXPECT_EQ(parseKeyCode(""), std::nullopt);
    EXPECT_EQ(keyCodeName(KeyCode::None), "");
}

}  // namespace
}  // namespace pc::input
