#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace pc::app {

/// Small typed values by key (string, 32-bit int, float) that survive a
/// restart, kept in one JSON file (`<persistent>/preferences.json`).
///
/// A read of a missing key, or of a key holding another type, gives the
/// default. Saving writes a temporary file in the same folder, flushes it to
/// disk and renames it over the old one, so a crash leaves either the old or
/// the new file. A file that cannot be parsed is logged with its name and set
/// aside as "<file>.bad" (never overwritten: ".bad.2", ".bad.3", ... follow),
/// and the preferences start empty. Values of kinds this class does not write
/// (booleans, lists, ...) are kept and saved back unchanged.
///
/// Any thread: every member takes the object's lock.
class Preferences {
  public:
    /// Nothing is read until load().
    explicit Preferences(std::filesystem::path file);

    /// Any thread. Replaces the values with the file's. A missing file gives
    /// empty preferences and true; a corrupt one is set aside (above) and
    /// gives false; an unreadable one is logged and gives false.
    bool load();
    /// Any thread. Atomic write of every value; false (logged with the file
    /// name) when it fails, and the values stay unsaved.
    bool save();
    /// Any thread. save() only when something changed since the last load/save.
    bool saveIfChanged();

    std::string getString(std::string_view key, std::string_view fallback = {}) const;
    int getInt(std::string_view key, int fallback = 0) const;
    float getFloat(std::string_view key, float fallback = 0.0f) const;
    /// False (unchanged) for text that is not valid UTF-8.
    bool setString(std::string_view key, std::string_view value);
    void setInt(std::string_view key, int value);
    /// False (unchanged) for NaN or infinity, which the file cannot hold.
    bool setFloat(std::string_view key, float value);
    bool hasKey(std::string_view key) const;
    void deleteKey(std::string_view key);
    void deleteAll();

    const std::filesystem::path& file() const { return m_file; }

  private:
    std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    nlohmann::json m_values = nlohmann::json::object();
    bool m_changed = false;
};

}  // namespace pc::app
