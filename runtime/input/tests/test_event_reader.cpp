/*
 * Checks how JSON event lists turn into timed input events, and how faulty lists are refused. Good
 * lists are either played frame by frame through a real Input and compared as text, or inspected
 * directly for their frame numbers. Faulty ones must leave no events behind and carry an error
 * that names the source, the entry and the field. The text, document and file entry points are all
 * covered, as is the registration of a further entry type.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "input_text.hpp"
#include "runtime/input/event_reader.hpp"

namespace pc::input {
namespace {

/// Plays `list` into a fresh Input and gives touchText() for frames 1..n.
std::vector<std::string> play(const EventList& list, int frames) {
    // A fresh Input has no fingers down, so touch ids start from 0 and the expected strings do not
    // depend on what ran before.
    Input in;
    // The whole list is queued up front. Input holds each event back until its frame comes.
    in.queue(list.events);
    std::vector<std::string> out;
    for (int f = 1; f <= frames; ++f) {
        in.update(static_cast<uint64_t>(f));
        std::string text = test::touchText(in);
        // The key flags last for one update, so they have to be read before the next one.
        if (in.keyWentDown(KeyCode::Space))
            text += " Space v";
        if (in.keyWentUp(KeyCode::Space))
            text += " Space ^";
        out.push_back(text);
    }
    return out;
}

TEST(EventReader, EntriesBecomeFramesOfInput) {
    // The entries are deliberately out of frame order, and the key is spelt in two cases. The
    // closing touch entry gives no position, so the finger lifts where it was, at (1,1).
    const EventList list = readEventText(
        R"({"events": [
            {"frame": 2, "type": "drag", "from": [10, 20], "to": [40, 20], "frames": 3},
            {"frame": 8, "type": "tap", "x": 5, "y": 6},
            {"frame": 3, "type": "key", "key": "space", "down": true},
            {"frame": 4, "type": "key", "key": "Space", "down": false},
            {"frame": 1, "type": "touch", "name": "f", "phase": "began", "x": 1, "y": 1},
            {"frame": 9, "type": "touch", "name": "f", "phase": "ended"}]})",
        "input.json");
    ASSERT_TRUE(list) << list.error;
    // One value for each entry, in list order: the last frame it reaches. The drag begins at 2,
    // moves at 3, 4 and 5 and lifts at 6; the tap begins at 8 and lifts at 9.
    EXPECT_EQ(list.entryEnds, (std::vector<uint64_t>{6, 9, 3, 4, 1, 9}));
    // Touch "f" begins first and takes id 0, so the drag gets id 1, and the tap reuses 1 once the
    // drag is gone. The drag covers 30 pixels in 3 moves, hence the steps of 10.
    const std::vector<std::string> expected = {
        "0B(1,1) vh",
        "0S(1,1) 1B(10,20) h",
        "0S(1,1) 1M(20,20)+(10,0) h Space v",
        "0S(1,1) 1M(30,20)+(10,0) h Space ^",
        "0S(1,1) 1M(40,20)+(10,0) h",
        "0S(1,1) 1E(40,20) h",
        "0S(1,1) h",
        "0S(1,1) 1B(5,6) h",
        "0E(1,1) 1E(5,6) ^",
        "-",
    };
    EXPECT_EQ(play(list, 10), expected);
}

TEST(EventReader, ScriptFramesCountFromTheFrameAfterTheCall) {
    // Called during frame 41: its frame 1 is frame 42.
    const EventList list = readEventText(
        R"({"events": [{"frame": 1, "type": "key", "key": "A", "down": true}]})", "script", 42);
    ASSERT_TRUE(list) << list.error;
    ASSERT_EQ(list.events.size(), 1u);
    // An entry's frame 1 falls on the base frame itself: 42 + 1 - 1 = 42.
    EXPECT_EQ(list.events[0].frame, 42u);
}

// Both sources use the name "a" and both contain a tap. If any of these fingers were shared, a
// second began would meet a finger already down and be ignored, and the count would stay below 4.
TEST(EventReader, SourcesAndGeneratedFingersNeverShareFingers) {
    const char* text = R"({"events": [
        {"frame": 1, "type": "touch", "name": "a", "phase": "began", "x": 1, "y": 1},
        {"frame": 1, "type": "tap", "x": 2, "y": 2}]})";
    const EventList one = readEventText(text, "one");
    const EventList two = readEventText(text, "two");
    ASSERT_TRUE(one && two);
    Input in;
    in.queue(one.events);
    in.queue(two.events);
    in.update(1);
    EXPECT_EQ(in.touchCount(), 4);
}

TEST(EventReader, BadEntriesFailTheWholeSourceNamingEntryAndField) {
    struct Bad {
        const char* text;
        const char* error;  ///< a part of the message after "src: "
    };
    // Touch entries are checked in frame order, not list order. In the case with frames 5 and 2,
    // the entry at frame 2 begins the touch, so the blame falls on events[0] at frame 5.
    const Bad cases[] = {
        {R"([])", "expected {\"events\": [...]}"},
        {R"({"events": {}})", "expected {\"events\": [...]}"},
        {R"({"events": [1]})", "events[0]: expected an object"},
        {R"({"events": [{"type": "tap", "x": 1, "y": 1}]})", "events[0]: \"frame\": missing"},
        {R"({"events": [{"frame": 0, "type": "tap", "x": 1, "y": 1}]})",
         "events[0]: \"frame\": expected at least 1, got 0"},
        {R"({"events": [{"frame": 2.5, "type": "tap", "x": 1, "y": 1}]})",
         "events[0]: \"frame\": expected a whole number"},
        {R"({"events": [{"frame": -3, "type": "tap", "x": 1, "y": 1}]})",
         "events[0]: \"frame\": expected at least 1"},
        {R"({"events": [{"frame": 18446744073709551615, "type": "tap", "x": 1, "y": 1}]})",
         "events[0]: \"frame\": expected a whole number"},
        {R"({"events": [{"frame": 1, "type": "swipe"}]})",
         // The known list grows with registered types (another test adds one).
         "events[0]: \"type\": unknown type \"swipe\" (known: drag, key, "},
        {R"({"events": [{"frame": 1, "type": "key", "key": "Spce", "down": true}]})",
         "events[0]: \"key\": unknown key \"Spce\""},
        {R"({"events": [{"frame": 1, "type": "key", "key": "A", "down": 1}]})",
         "events[0]: \"down\": expected true or false, got 1"},
        {R"({"events": [{"frame": 1, "type": "tap", "x": "1", "y": 1}]})",
         "events[0]: \"x\": expected a finite number, got \"1\""},
        {R"({"events": [{"frame": 1, "type": "tap", "x": 1}]})", "events[0]: \"y\": missing"},
        {R"({"events": [{"frame": 1, "type": "drag", "from": [0, 0], "to": [1], "frames": 2}]})",
         "events[0]: \"to\": expected [x, y] of finite numbers"},
        {R"({"events": [{"frame": 1, "type": "drag", "from": [0, 0], "to": [1, 1], "frames": 0}]})",
         "events[0]: \"frames\": expected at least 1, got 0"},
        {R"({"events": [{"frame": 1, "type": "touch", "name": "", "phase": "began"}]})",
         "events[0]: \"name\": expected a non-empty text"},
        {R"({"events": [{"frame": 1, "type": "touch", "name": "a", "phase": "lifted"}]})",
         "events[0]: \"phase\": expected began, moved, ended or cancelled, got \"lifted\""},
        {R"({"events": [{"frame": 1, "type": "touch", "name": "a", "phase": "moved", "x": 1, "y": 1}]})",
         "events[0]: \"phase\": touch \"a\" moved while up (frame 1)"},
        {R"({"events": [
            {"frame": 1, "type": "touch", "name": "a", "phase": "began", "x": 1, "y": 1},
            {"frame": 2, "type": "touch", "name": "a", "phase": "ended"},
            {"frame": 3, "type": "touch", "name": "a", "phase": "ended"}]})",
         "events[2]: \"phase\": touch \"a\" ended while up (frame 3)"},
        {R"({"events": [
            {"frame": 5, "type": "touch", "name": "a", "phase": "began", "x": 1, "y": 1},
            {"frame": 2, "type": "touch", "name": "a", "phase": "began", "x": 1, "y": 1}]})",
         "events[0]: \"phase\": touch \"a\" began while already down (frame 5)"},
        {R"({"events": [{"frame": 1, "type": "tap", "x": 1, "y": 1}, {"frame": 1}]})",
         "events[1]: \"type\": missing"},
        {R"({"events": [{"frame": 1, "type": "tap", "x": 1, "y": 1},)", "not JSON"},
    };
    for (const Bad& c : cases) {
        const EventList list = readEventText(c.text, "src");
        EXPECT_FALSE(list) << c.text;
        // One bad entry discards the good ones too: a valid tap followed by an entry without a
        // type yields no events.
        EXPECT_TRUE(list.events.empty()) << c.text;
        // A search instead of an equality check, because several expected texts are only the start
        // of the message.
        EXPECT_NE(list.error.find(std::string("src: ") + c.error), std::string::npos)
            << c.text << "\n -> " << list.error;
    }
}

TEST(EventReader, ANonFiniteNumberFromAScriptTableIsRefused) {
    // JSON text has no way to write infinity, so the document is built in memory and passed to
    // readEvents() directly.
    nlohmann::json doc = {{"events",
                           {{{"frame", 1},
                             {"type", "tap"},
                             {"x", std::numeric_limits<double>::infinity()},
                             {"y", 1}}}}};
    const EventList list = readEvents(doc, "script", 1);
    EXPECT_FALSE(list);
    EXPECT_NE(list.error.find("script: events[0]: \"x\": expected a finite number"),
              std::string::npos)
        << list.error;
}

TEST(EventReader, NewEntryTypesJoinTheReader) {
    // The registration is not undone at the end of the test, so "press" stays known to the tests
    // that run later in the same process.
    registerEventType("press", [](EntryReader& r) {
        r.emit(0, Event::keyEvent(KeyCode::Return, true));
        // Offsets passed to emit() count from the entry's own frame: frame 3 with a hold of 2
        // gives the release at 5. The second argument of integer() is the smallest value accepted,
        // so a hold of 0 is an error.
        r.emit(r.integer("hold", 1), Event::keyEvent(KeyCode::Return, false));
    });
    const EventList list =
        readEventText(R"({"events": [{"frame": 3, "type": "press", "hold": 2}]})", "src");
    ASSERT_TRUE(list) << list.error;
    ASSERT_EQ(list.events.size(), 2u);
    EXPECT_EQ(list.events[1].frame, 5u);
    EXPECT_EQ(list.entryEnds, std::vector<uint64_t>{5});
    const EventList bad =
        readEventText(R"({"events": [{"frame": 3, "type": "press", "hold": 0}]})", "src");
    EXPECT_NE(bad.error.find("src: events[0]: \"hold\": expected at least 1"), std::string::npos)
        << bad.error;
}

TEST(EventReader, FilesThatDoNotReadAreErrorsNamingTheFile) {
    // The process id in the name keeps test runs that happen at the same time out of each other's
    // folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pc-input-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const EventList missing = readEventFile(dir / "none.json");
    EXPECT_NE(missing.error.find((dir / "none.json").string() + ": cannot be read"),
              std::string::npos)
        << missing.error;
    // A folder exists and may even open as a stream on some platforms, so this failure can show up
    // later than that of a missing file.
    const EventList folder = readEventFile(dir);
    EXPECT_NE(folder.error.find("cannot be read"), std::string::npos) << folder.error;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next line reads it. An empty event list counts as a success.
    std::ofstream(dir / "ok.json") << R"({"events": []})";
    EXPECT_TRUE(readEventFile(dir / "ok.json"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pc::input
