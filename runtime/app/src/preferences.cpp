/*
 * Keeps typed key-value preferences in a JSON object in memory and moves them to and from one
 * file. Getters and setters work on memory only; load() replaces it from the file, and save()
 * writes it out through writeFileAtomically. One mutex guards the values and the changed flag
 * together. The flag is set by changes and cleared by a load or a successful save, which lets
 * saveIfChanged() skip needless writes.
 */
#include "runtime/app/preferences.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "runtime/app/atomic_file.hpp"
#include "runtime/app/log.hpp"

namespace pc::app {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A free name next to `file` for setting a corrupt copy aside.
fs::path asideName(const fs::path& file) {
    fs::path candidate = file;
    candidate += ".bad";
    std::error_code ec;
    // Tries "x.bad", then "x.bad.2", "x.bad.3" and so on, so earlier corrupt copies are kept.
    for (int n = 2; fs::exists(candidate, ec); ++n) {
        candidate = file;
        candidate += fmt::format(".bad.{}", n);
    }
    return candidate;
}

}  // namespace

Preferences::Preferences(fs::path file) : m_file(std::move(file)) {}

bool Preferences::load() {
    std::lock_guard lock(m_mutex);
    // Emptied first, so every early return below leaves a usable empty object and never the old
    // values.
    m_values = json::object();
    m_changed = false;
    std::error_code ec;
    // No file is a normal first start and counts as success; only a failed existence check returns
    // false.
    if (!fs::exists(m_file, ec))
        return !ec;
    std::ifstream in(m_file, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    if (!in || in.bad()) {
        Log::error("preferences {}: cannot read the file", m_file.string());
        return false;
    }
    // The false argument makes the parser return a discarded value instead of throwing. Valid JSON
    // that is not an object, such as a list, is treated as corrupt too.
    json doc = json::parse(text.str(), nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) {
        m_values = std::move(doc);
        return true;
    }
    fs::path aside = asideName(m_file);
    fs::rename(m_file, aside, ec);
    if (ec) {
        Log::error("preferences {}: corrupt and cannot be set aside ({}); starting empty",
                   m_file.string(), ec.message());
    } else {
        Log::error("preferences {}: corrupt, set aside as {}; starting empty", m_file.string(),
                   aside.string());
    }
    return false;
}

bool Preferences::save() {
    // Held through the file write, so no change can slip in between making the text and clearing
    // the flag.
    std::lock_guard lock(m_mutex);
    std::string text = m_values.dump(2);
    text += '\n';
    std::string error = writeFileAtomically(m_file, text);
    if (!error.empty()) {
        Log::error("preferences {}: cannot save: {}", m_file.string(), error);
        // The flag stays set, so the next saveIfChanged() tries again.
        return false;
    }
    m_changed = false;
    return true;
}

bool Preferences::saveIfChanged() {
    {
        // The lock must end before save(), which takes the same mutex. A change made in between is
        // simply saved as well.
        std::lock_guard lock(m_mutex);
        if (!m_changed)
            return true;
    }
    return save();
}

std::string Preferences::getString(std::string_view key, std::string_view fallback) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    // A value of another type counts as missing; nothing is converted. The number 5 read as a
    // string gives the fallback.
    if (it == m_values.end() || !it->is_string())
        return std::string(fallback);
    return it->get<std::string>();
}

int Preferences::getInt(std::string_view key, int fallback) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end() || !it->is_number_integer())
        return fallback;
    // A hand-edited file may hold a number an int cannot: that is a wrong type too.
    auto v = it->get<int64_t>();
    // Checked as unsigned first, because a value above the int64 range wraps: 18446744073709551615
    // would read as -1 and pass the test below.
    if (it->is_number_unsigned() &&
        it->get<uint64_t>() > uint64_t(std::numeric_limits<int>::max())) {
        return fallback;
    }
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(v);
}

float Preferences::getFloat(std::string_view key, float fallback) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    // Whole numbers do not match: a value stored by setInt gives the fallback here, just as one
    // stored by setFloat does in getInt.
    if (it == m_values.end() || !it->is_number_float())
        return fallback;
    return static_cast<float>(it->get<double>());
}

bool Preferences::setString(std::string_view key, std::string_view value) {
    json v = std::string(value);
    try {
        // Serialising checks the UTF-8; text that cannot be saved is refused now,
        // not at the next save where every other value would be lost with it.
        std::string checked = v.dump();
    } catch (const json::exception&) {
        return false;
    }
    // Taken only after the text has passed the check, so refused text leaves the old value and the
    // flag untouched.
    std::lock_guard lock(m_mutex);
    m_values[std::string(key)] = std::move(v);
    m_changed = true;
    return true;
}

void Preferences::setInt(std::string_view key, int value) {
    std::lock_guard lock(m_mutex);
    m_values[std::string(key)] = value;
    m_changed = true;
}

bool Preferences::setFloat(std::string_view key, float value) {
    // JSON has no form for infinity or NaN; the library would write null, and the value would be
    // lost on the next load.
    if (!std::isfinite(value))
        return false;
    std::lock_guard lock(m_mutex);
    // Stored as a JSON float so it reads back as a float, never as an int.
    m_values[std::string(key)] = static_cast<double>(value);
    m_changed = true;
    return true;
}

bool Preferences::hasKey(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

void Preferences::deleteKey(std::string_view key) {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it != m_values.end()) {
        // Only a real removal sets the flag, so deleting an unknown key causes no write.
        m_values.erase(it);
        m_changed = true;
    }
}

void Preferences::deleteAll() {
    std::lock_guard lock(m_mutex);
    // The flag is decided before the values are cleared; an already empty store needs no save.
    if (!m_values.empty())
        m_changed = true;
    m_values = json::object();
}

}  // namespace pc::app
