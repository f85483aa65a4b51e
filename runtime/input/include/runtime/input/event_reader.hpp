#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/input/input.hpp"

namespace pc::input {

/// Timed input events read from one source (a file, a script call).
struct EventList {
    bool ok = false;
    /// "<source>: events[<i>]: \"<field>\": <reason>"; empty when ok.
    std::string error;
    /// Sorted by frame; within a frame in entry order.
    std::vector<TimedEvent> events;
    /// Per entry, the frame of its last event (a drag's lift, say).
    std::vector<uint64_t> entryEnds;
    explicit operator bool() const { return ok; }
};

/// What an entry reader sees of one entry: its fields, checked, and where to
/// put its events. A bad field ends the whole source with an error.
class EntryReader {
  public:
    EntryReader(const nlohmann::json& entry, std::string_view source, size_t index, uint64_t frame);

    /// The entry's frame, already counted from the source's first frame.
    uint64_t frame() const { return m_frame; }
    /// The source's name for a finger of this entry: sources (and the tap
    /// and drag entries, which name none) never share fingers.
    std::string fingerName(std::string_view name) const;
    std::string ownFingerName() const;

    bool has(std::string_view field) const;
    /// Required fields; a missing or bad one fails the source.
    double number(std::string_view field) const;  ///< finite
    int64_t integer(std::string_view field, int64_t min) const;
    bool boolean(std::string_view field) const;
    std::string string(std::string_view field) const;    ///< not empty
    scene::Vector2 point(std::string_view field) const;  ///< [x, y], finite
    /// Fails the source with "<source>: events[i]: "<field>": <reason>".
    [[noreturn]] void fail(std::string_view field, std::string_view reason) const;

    /// Adds an event `offset` frames after the entry's frame.
    void emit(uint64_t offset, Event event);

    std::vector<TimedEvent>& events() { return m_events; }

  private:
    const nlohmann::json& field(std::string_view name) const;

    const nlohmann::json& m_entry;
    std::string_view m_source;
    size_t m_index;
    uint64_t m_frame;
    std::vector<TimedEvent> m_events;
};

/// Reads the fields of one entry type and emits its events.
using EntryTypeReader = std::function<void(EntryReader&)>;

/// Main thread, before any reading. Adds (or replaces) the reader of the
/// entry type `type` ("touch", "tap", "drag" and "key" are built in).
void registerEventType(std::string type, EntryTypeReader reader);

/// Any thread once the types are registered. Reads {"events": [...]} from
/// `doc`: each entry's "frame" (an integer >= 1) counts from `firstFrame`
/// (1 for a file, the frame after the call for a script). Fingers must go
/// down before they move or lift, and not twice. On any bad entry nothing of
/// the source is returned.
EventList readEvents(const nlohmann::json& doc, std::string_view source, uint64_t firstFrame = 1);
/// The same from JSON text (a parse error names the source).
EventList readEventText(std::string_view text, std::string_view source, uint64_t firstFrame = 1);
/// The same from a file (named by its path in errors).
EventList readEventFile(const std::filesystem::path& file);

}  // namespace pc::input
