/*
 * Turns a JSON list of entries into input events sorted by frame, or into one error message and no
 * events. readEventFile() and readEventText() both lead to readEvents(), which finds a reader for
 * each entry's type, lets it check the fields and emit events through an EntryReader, then checks
 * the order of each finger's phases over the whole sorted list. A bad field throws EntryError from
 * inside a reader, and readEvents() turns it into the error text. The table of readers is shared
 * by all calls, so registering a type must not overlap a read on another thread.
 */
#include "runtime/input/event_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace pc::input {
namespace {

using nlohmann::json;

/// How a bad field ends the reading of a source.
struct EntryError {
    std::string message;
};

std::map<std::string, EntryTypeReader, std::less<>>& entryTypes();

void readTouch(EntryReader& r) {
    const std::string name = r.string("name");
    const std::string phase = r.string("phase");
    TouchPhase p = TouchPhase::Began;
    if (phase == "began") {
        p = TouchPhase::Began;
    } else if (phase == "moved") {
        p = TouchPhase::Moved;
    } else if (phase == "ended") {
        p = TouchPhase::Ended;
    } else if (phase == "cancelled") {
        p = TouchPhase::Cancelled;
    } else {
        r.fail("phase",
               fmt::format("expected began, moved, ended or cancelled, got \"{}\"", phase));
    }
    // A lift may keep the last position; a began or a move says where.
    const bool lift = p == TouchPhase::Ended || p == TouchPhase::Cancelled;
    // Only a lift without both coordinates takes this path. With just one of them given, the reads
    // below fail on the missing one instead of mixing old and new positions.
    if (lift && !r.has("x") && !r.has("y")) {
        r.emit(0, Event::touchLift(r.fingerName(name), p));
        return;
    }
    const scene::Vector2 at{static_cast<float>(r.number("x")), static_cast<float>(r.number("y"))};
    r.emit(0, Event::touchEvent(r.fingerName(name), p, at));
}

// The lift comes one frame after the began, because a finger changes at most once per frame. A tap
// at frame 3 is down in frame 3 and ends in frame 4.
void readTap(EntryReader& r) {
    const scene::Vector2 at{static_cast<float>(r.number("x")), static_cast<float>(r.number("y"))};
    const std::string finger = r.ownFingerName();
    r.emit(0, Event::touchEvent(finger, TouchPhase::Began, at));
    r.emit(1, Event::touchEvent(finger, TouchPhase::Ended, at));
}

void readDrag(EntryReader& r) {
    const scene::Vector2 from = r.point("from");
    const scene::Vector2 to = r.point("to");
    // The minimum of 1 also keeps the division below from dividing by zero.
    const auto frames = static_cast<uint64_t>(r.integer("frames", 1));
    const std::string finger = r.ownFingerName();
    // Down at `from`, one move per frame reaching `to` after `frames`
    // frames, lifted in the frame after: each frame carries one phase.
    r.emit(0, Event::touchEvent(finger, TouchPhase::Began, from));
    for (uint64_t i = 1; i <= frames; ++i) {
        // Divided as doubles and then narrowed, with t exactly 1 on the last move. From (0, 0) to
        // (100, 0) in 4 frames starting at frame 10, the began is in 10, the moves in 11 to 14
        // reach x = 25, 50, 75 and 100, and the lift is in 15.
        const float t = static_cast<float>(static_cast<double>(i) / static_cast<double>(frames));
        r.emit(i, Event::touchEvent(finger, TouchPhase::Moved, from + (to - from) * t));
    }
    r.emit(frames + 1, Event::touchEvent(finger, TouchPhase::Ended, to));
}

// One entry is one change, so holding a key for a while takes two entries, the second with "down"
// false.
void readKey(EntryReader& r) {
    const std::string name = r.string("key");
    const std::optional<KeyCode> key = parseKeyCode(name);
    // fail() throws, so `key` is known to hold a value below.
    if (!key)
        r.fail("key", fmt::format("unknown key \"{}\"", name));
    r.emit(0, Event::keyEvent(*key, r.boolean("down")));
}

std::map<std::string, EntryTypeReader, std::less<>>& entryTypes() {
    // Made on the first call, so a type can be registered even while other static objects are
    // being set up. The transparent std::less<> allows lookups by string_view without building a
    // string.
    static std::map<std::string, EntryTypeReader, std::less<>> types = {
        {"touch", readTouch}, {"tap", readTap}, {"drag", readDrag}, {"key", readKey}};
    return types;
}

// The map keeps its names sorted, so the built-in types alone give "drag, key, tap, touch".
std::string typeList() {
    std::string list;
    for (const auto& [name, reader] : entryTypes())
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

/// An event with the entry it came from, for the checks across entries.
struct Read {
    // Its frame is already absolute, counted on from the caller's firstFrame.
    TimedEvent timed;
    size_t entry;
};

}  // namespace

EntryReader::EntryReader(const json& entry, std::string_view source, size_t index, uint64_t frame)
    : m_entry(entry), m_source(source), m_index(index), m_frame(frame) {}

// The source prefix keeps equal names from two sources apart, while entries of one source that use
// the same name drive the same finger.
std::string EntryReader::fingerName(std::string_view name) const {
    return fmt::format("{}/{}", m_source, name);
}

// The entry's index makes the name unique within the source, so taps and drags that overlap in
// time are separate fingers.
std::string EntryReader::ownFingerName() const {
    // "#" cannot start a finger name given in the file (they come after "/").
    return fmt::format("{}#{}", m_source, m_index);
}

// Always throws; callers rely on that and carry on as if their check had passed. A message reads
// like: demo.json: events[2]: "x": missing.
void EntryReader::fail(std::string_view field, std::string_view reason) const {
    throw EntryError{fmt::format("{}: events[{}]: \"{}\": {}", m_source, m_index, field, reason)};
}

// True for a field that is present but null, which the typed reads then refuse.
bool EntryReader::has(std::string_view name) const {
    return m_entry.contains(name);
}

const json& EntryReader::field(std::string_view name) const {
    auto it = m_entry.find(name);
    if (it == m_entry.end())
        fail(name, "missing");
    return *it;
}

double EntryReader::number(std::string_view name) const {
    const json& v = field(name);
    // The JSON reader cannot give a non-finite number, but a script's table can.
    if (!v.is_number() || !std::isfinite(v.get<double>()))
        fail(name, fmt::format("expected a finite number, got {}", v.dump()));
    return v.get<double>();
}

int64_t EntryReader::integer(std::string_view name, int64_t min) const {
    const json& v = field(name);
    // A number written as 3.0 is refused, as JSON stores it as floating point. The unsigned test
    // comes before the conversion because a value above INT64_MAX would turn negative in an
    // int64_t.
    if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX))
        fail(name, fmt::format("expected a whole number, got {}", v.dump()));
    const int64_t n = v.get<int64_t>();
    if (n < min)
        fail(name, fmt::format("expected at least {}, got {}", min, n));
    return n;
}

bool EntryReader::boolean(std::string_view name) const {
    const json& v = field(name);
    if (!v.is_boolean())
        fail(name, fmt::format("expected true or false, got {}", v.dump()));
    return v.get<bool>();
}

std::string EntryReader::string(std::string_view name) const {
    const json& v = field(name);
    // The type test must stay first: get_ref throws the library's own error on a value that is not
    // a string, and the message would lose the field's name.
    if (!v.is_string() || v.get_ref<const std::string&>().empty())
        fail(name, fmt::format("expected a non-empty text, got {}", v.dump()));
    return v.get<std::string>();
}

scene::Vector2 EntryReader::point(std::string_view name) const {
    const json& v = field(name);
    // The array and size tests must come first, since indexing a const array past its end is
    // undefined.
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number() ||
        !std::isfinite(v[0].get<double>()) || !std::isfinite(v[1].get<double>()))
        fail(name, fmt::format("expected [x, y] of finite numbers, got {}", v.dump()));
    return {v[0].get<float>(), v[1].get<float>()};
}

// `offset` counts from the entry's own frame. Readers may emit in any frame order, as readEvents()
// sorts everything afterwards.
void EntryReader::emit(uint64_t offset, Event event) {
    m_events.push_back({m_frame + offset, std::move(event)});
}

// A name already in the table gets the new reader, built-in types included. Reads started later
// use it.
void registerEventType(std::string type, EntryTypeReader reader) {
    entryTypes()[std::move(type)] = std::move(reader);
}

// All or nothing: one bad entry discards the events of the good ones. An empty "events" array is a
// success with no events.
EventList readEvents(const json& doc, std::string_view source, uint64_t firstFrame) {
    EventList out;
    const auto failWith = [&](std::string message) {
        // Drops the entryEnds gathered before the failure, so a failed list carries nothing but
        // its error.
        out = EventList{};
        out.error = std::move(message);
        return out;
    };
    if (!doc.is_object() || !doc.contains("events") || !doc["events"].is_array())
        return failWith(fmt::format("{}: expected {{\"events\": [...]}}", source));
    const json& entries = doc["events"];
    std::vector<Read> reads;
    try {
        for (size_t i = 0; i < entries.size(); ++i) {
            const json& entry = entries[i];
            if (!entry.is_object())
                throw EntryError{fmt::format("{}: events[{}]: expected an object, got {}", source,
                                             i, entry.dump())};
            // The frame and type are read before the type's own fields.
            EntryReader head(entry, source, i, 0);
            const int64_t frame = head.integer("frame", 1);
            const std::string type = head.string("type");
            auto reader = entryTypes().find(type);
            if (reader == entryTypes().end())
                head.fail("type", fmt::format("unknown type \"{}\" (known: {})", type, typeList()));
            const uint64_t limit = std::numeric_limits<uint64_t>::max() / 2;
            // Compared by subtraction so that no sum can wrap. Keeping the start within half the
            // range leaves room for the offsets that readers add.
            if (static_cast<uint64_t>(frame) > limit - firstFrame)
                head.fail("frame", fmt::format("{} is too far ahead", frame));
            // Frames in the source count from 1, hence the - 1: with firstFrame 10, an entry at
            // frame 1 lands on 10 and one at frame 3 on 12.
            EntryReader r(entry, source, i, firstFrame + static_cast<uint64_t>(frame) - 1);
            reader->second(r);
            uint64_t end = r.frame();
            for (TimedEvent& e : r.events()) {
                end = std::max(end, e.frame);
                reads.push_back({std::move(e), i});
            }
            // The last frame the entry reaches, or its own frame if it emitted nothing. These stay
            // in entry order, one per entry, though the events get sorted: a tap at frame 3 gives
            // 4.
            out.entryEnds.push_back(end);
        }
        // Must be stable: events of the same frame keep the order of their entries, and the finger
        // check below depends on it.
        std::stable_sort(reads.begin(), reads.end(), [](const Read& a, const Read& b) {
            return a.timed.frame < b.timed.frame;
        });
        // Each finger of the source goes down, moves and lifts in that order.
        std::set<std::string, std::less<>> down;
        // Runs on the sorted list because a finger's began and lift may come from different
        // entries, written in any order. A finger still down at the end is accepted.
        for (const Read& r : reads) {
            const Event& e = r.timed.event;
            if (e.kind != EventKind::Touch)
                continue;
            const bool isDown = down.contains(e.touch);
            // Cuts off the source and its separator for the message: "demo.json/left" shows as
            // "left" and "demo.json#2" as "2". The min keeps substr from throwing when a
            // registered reader emitted a shorter name.
            const std::string_view finger =
                std::string_view(e.touch).substr(std::min(e.touch.size(), source.size() + 1));
            const auto bad = [&](std::string_view what) {
                throw EntryError{
                    fmt::format("{}: events[{}]: \"phase\": touch \"{}\" {} (frame {})", source,
                                r.entry, finger, what, r.timed.frame)};
            };
            if (e.phase == TouchPhase::Began) {
                if (isDown)
                    bad("began while already down");
                down.insert(e.touch);
            } else if (!isDown) {
                bad(fmt::format("{} while up", touchPhaseName(e.phase)));
            } else if (e.phase != TouchPhase::Moved) {
                down.erase(e.touch);
            }
        }
    } catch (const EntryError& e) {
        // The message already names the source and entry, unlike the JSON library's errors below,
        // which get the source put in front.
        return failWith(e.message);
    } catch (const json::exception& e) {
        return failWith(fmt::format("{}: {}", source, e.what()));
    }
    out.ok = true;
    out.events.reserve(reads.size());
    for (Read& r : reads)
        out.events.push_back(std::move(r.timed));
    return out;
}

EventList readEventText(std::string_view text, std::string_view source, uint64_t firstFrame) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        EventList out;
        out.error = fmt::format("{}: not JSON: {}", source, e.what());
        return out;
    }
    return readEvents(doc, source, firstFrame);
}

EventList readEventFile(const std::filesystem::path& file) {
    EventList out;
    std::error_code ec;
    // The error_code overload reports trouble through `ec` instead of throwing, so a bad path ends
    // as an error text like any other failure.
    if (!std::filesystem::is_regular_file(file, ec)) {
        out.error =
            fmt::format("{}: cannot be read: {}", file.string(), ec ? ec.message() : "not a file");
        return out;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Tests the file stream, not `text`. An empty file leaves only `text` in a failed state, so it
    // passes here and the parser reports it as not JSON.
    if (!in) {
        out.error = fmt::format("{}: cannot be read: {}", file.string(), std::strerror(errno));
        return out;
    }
    // Starting at 1 makes the file's frame numbers equal the frame loop's count. The path serves
    // as the source, so it prefixes both the messages and the finger names.
    return readEventText(text.str(), file.string(), 1);
}

}  // namespace pc::input
