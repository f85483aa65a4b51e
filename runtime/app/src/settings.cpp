/*
 * Turns a JSON settings document into checked, typed values and answers lookups on them with
 * defaults or fallbacks. Loading reads the file's bytes and hands them to parse, which builds a
 * fresh object holding the defaults, lets the reader overwrite it key by key, and moves it to the
 * caller only when no key failed. Errors travel upward as strings, where an empty string means
 * success. The address, host and port checks at the top are shared by the reader and the base
 * setters, so both accept the same addresses.
 */
#include "runtime/app/settings.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "runtime/app/log.hpp"

namespace pc::app {

namespace {

using nlohmann::json;

// The constructor stores this without checking it, so keep it in the form isValidWebUrl accepts,
// including the final slash.
constexpr std::string_view kDefaultWebUrl = "http://127.0.0.1:6688/";
// Placeholders on the reserved ".invalid" domain: a build that was never
// configured fails to resolve instead of talking to someone's real server.
constexpr std::string_view kDefaultTranslationHost = "translate.invalid";

// Compares explicit ASCII ranges, so the result does not depend on the locale. Brackets, "@" and
// "?" are excluded, which rejects IPv6 literals, user names and queries placed directly after a
// host.
bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// Checks characters and the first position only: "a..b" and "host-" pass, while ".host" and
// "-host" do not.
bool isValidHost(std::string_view host) {
    if (host.empty())
        return false;
    for (char c : host) {
        if (!isHostChar(c))
            return false;
    }
    return host.front() != '.' && host.front() != '-';
}

bool isValidPort(std::string_view port) {
    // The five-digit cap also bounds the sum below to 99999, so it cannot overflow an int however
    // long the input is.
    if (port.empty() || port.size() > 5)
        return false;
    int value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    // Port 0 is refused, as is "65536"; leading zeros are tolerated, so "00080" counts as 80.
    return value > 0 && value <= 65535;
}

// "http(s)://host[:port]" followed by `rest`; returns the rest or nullopt.
std::optional<std::string_view> splitOrigin(std::string_view address) {
    std::string_view rest;
    if (address.substr(0, 7) == "http://") {
        rest = address.substr(7);
    } else if (address.substr(0, 8) == "https://") {
        rest = address.substr(8);
    } else {
        return std::nullopt;
    }
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // Splits at the first colon, so a second one ends up in the port text and fails the digit
    // check. A colon with nothing after it fails as well, since an empty port is invalid.
    size_t colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (!isValidHost(host))
        return std::nullopt;
    if (colon != std::string_view::npos && !isValidPort(authority.substr(colon + 1))) {
        return std::nullopt;
    }
    // The view points into the caller's text and must not outlive it.
    return tail;
}

bool isValidWebUrl(std::string_view url) {
    auto tail = splitOrigin(url);
    if (!tail || tail->empty() || tail->back() != '/')
        return false;
    for (char c : *tail) {
        // The cast matters where char is signed: without it, UTF-8 bytes above 0x7f would be
        // negative and be refused together with spaces and control characters.
        if (static_cast<unsigned char>(c) <= ' ')
            return false;
    }
    return true;
}

// Nested settings pass a dotted key, giving for example: settings.json: key "screen.width": 0 is
// out of range.
std::string fail(std::string_view source, std::string_view key, std::string_view what) {
    return fmt::format("{}: key \"{}\": {}", source, key, what);
}

}  // namespace

std::string_view platformName(Platform platform) {
    switch (platform) {
        case Platform::Android:
            return "android";
        case Platform::IPhone:
            return "iphone";
        case Platform::Editor:
            return "editor";
        case Platform::Other:
            return "other";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "other";
}

// Compares against platformName, so the spelling of each name lives in one place. A new enumerator
// must be added to this list as well, or its name will not parse. The match is exact and `out` is
// untouched on failure.
bool parsePlatform(std::string_view text, Platform& out) {
    for (Platform p : {Platform::Android, Platform::IPhone, Platform::Editor, Platform::Other}) {
        if (text == platformName(p)) {
            out = p;
            return true;
        }
    }
    return false;
}

Settings::Settings() {
    for (int i = 0; i < kUpdateBaseCount; ++i) {
        // Names count from 1 while the arrays count from 0: slot 0 holds update1, which
        // updateBase(1) returns.
        m_updateBases[i] = fmt::format("https://update{}.invalid", i + 1);
    }
    for (int i = 0; i < kBackendBaseCount; ++i) {
        m_backendBases[i] = fmt::format("https://backend{}.invalid", i + 1);
    }
    m_webUrl = kDefaultWebUrl;
    m_translationHost = kDefaultTranslationHost;
}

bool Settings::isValidBase(std::string_view address) {
    auto tail = splitOrigin(address);
    return tail && tail->empty();
}

const std::string& Settings::updateBase(int n) const {
    // Static, because the function returns a reference that must stay valid after the call.
    static const std::string empty;
    return n >= 1 && n <= kUpdateBaseCount ? m_updateBases[n - 1] : empty;
}

const std::string& Settings::backendBase(int n) const {
    static const std::string empty;
    return n >= 1 && n <= kBackendBaseCount ? m_backendBases[n - 1] : empty;
}

double Settings::limit(std::string_view name, double fallback) const {
    // The map's transparent comparator lets a string_view be looked up without building a string.
    auto it = m_limits.find(name);
    return it == m_limits.end() ? fallback : it->second;
}

int64_t Settings::limitInt(std::string_view name, int64_t fallback) const {
    auto it = m_limits.find(name);
    if (it == m_limits.end())
        return fallback;
    // Rounds toward zero: 2.7 gives 2 and -2.7 gives -2.
    double v = std::trunc(it->second);
    // Converting a double outside the int64 range is undefined, so large values are clamped first.
    // The threshold lies slightly below the true limit of about 9.223e18, so values between the
    // two also become the maximum.
    if (v >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

bool Settings::setUpdateBase(int n, std::string address) {
    // The address is checked before it is moved, so a refused call leaves the stored base as it
    // was.
    if (n < 1 || n > kUpdateBaseCount || !isValidBase(address))
        return false;
    m_updateBases[n - 1] = std::move(address);
    return true;
}

bool Settings::setBackendBase(int n, std::string address) {
    if (n < 1 || n > kBackendBaseCount || !isValidBase(address))
        return false;
    m_backendBases[n - 1] = std::move(address);
    return true;
}

// Fills a Settings from a parsed document; the first problem ends the read.
class SettingsReader {
  public:
    // Keeps a view of the source and a reference to the target, so both must outlive the reader.
    SettingsReader(std::string_view source, Settings& s) : m_source(source), m_s(s) {}

    // Returns an empty string when every key was accepted. Keys handled before a failure have
    // already been written to the target, which is why parse passes a temporary object.
    std::string read(const json& doc) {
        if (!doc.is_object())
            return fmt::format("{}: the settings must be a JSON object", m_source);
        for (const auto& [key, value] : doc.items()) {
            std::string error = readKey(key, value);
            if (!error.empty())
                return error;
        }
        return {};
    }

  private:
    // Each branch checks the JSON type before reading the value, because get throws on a
    // mismatched type. An empty return lets the loop in read go on to the next key.
    std::string readKey(const std::string& key, const json& v) {
        if (key == "updateBases")
            return readBases(key, v, 'U', m_s.m_updateBases);
        if (key == "backendBases")
            return readBases(key, v, 'B', m_s.m_backendBases);
        if (key == "webUrl") {
            if (!v.is_string())
                return fail(m_source, key, "must be a string");
            if (!isValidWebUrl(v.get<std::string>())) {
                return fail(m_source, key,
                            "must be an http or https address with a host, ending in \"/\"");
            }
            m_s.m_webUrl = v.get<std::string>();
            return {};
        }
        if (key == "bodyCipherKey") {
            // The value is secret: the messages describe it, never quote it.
            if (!v.is_string())
                return fail(m_source, key, "must be a string");
            const std::string& k = v.get_ref<const std::string&>();
            bool ascii = true;
            // Bytes above 0x7f fail whether char is signed or not: they are either negative or not
            // below 0x7f. That makes 16 bytes the same as 16 characters.
            for (char c : k)
                ascii = ascii && c >= 0x20 && c < 0x7f;
            // An empty key is accepted and means that no cipher key is configured.
            if (!k.empty() && (k.size() != 16 || !ascii)) {
                return fail(m_source, key, "must be exactly 16 printable ASCII characters");
            }
            m_s.m_bodyCipherKey = k;
            return {};
        }
        if (key == "translationHost") {
            if (!v.is_string())
                return fail(m_source, key, "must be a string");
            if (!isValidHost(v.get<std::string>())) {
                return fail(m_source, key, "must be a host name (no scheme, port or path)");
            }
            m_s.m_translationHost = v.get<std::string>();
            return {};
        }
        if (key == "contentPublicKey") {
            if (!v.is_string())
                return fail(m_source, key, "must be a string");
            m_s.m_contentPublicKey = v.get<std::string>();
            return {};
        }
        if (key == "platform") {
            // parsePlatform writes straight into the target, but only when the name matches.
            if (!v.is_string() || !parsePlatform(v.get<std::string>(), m_s.m_platform)) {
                return fail(m_source, key,
                            "must be one of \"android\", \"iphone\", \"editor\", \"other\"");
            }
            return {};
        }
        // The lower bound is the smallest int, so negative editions are accepted.
        if (key == "edition")
            return readInt(key, v, std::numeric_limits<int>::min(), m_s.m_edition);
        if (key == "systemLanguage") {
            if (!v.is_string())
                return fail(m_source, key, "must be a string");
            m_s.m_systemLanguage = v.get<std::string>();
            return {};
        }
        if (key == "targetFrameRate") {
            int fps = 0;
            // The minimum of -1 lets the platform default through; zero lies inside that range and
            // needs its own refusal below.
            std::string error = readInt(key, v, -1, fps);
            if (!error.empty())
                return error;
            if (fps == 0)
                return fail(m_source, key, "must be -1 (platform default) or above 0");
            m_s.m_targetFrameRate = fps;
            return {};
        }
        if (key == "limits")
            return readLimits(key, v);
        if (key == "screen")
            return readScreen(key, v);
        if (key == "physics")
            return readPhysics(key, v);
        if (!key.empty() && key.front() == '_')
            return {};
        Log::warning("{}: unknown key \"{}\" ignored", m_source, key);
        return {};
    }

    // A number written with a fraction is refused even when it is whole, such as 30.0. `out` is
    // written only on success.
    std::string readInt(const std::string& key, const json& v, int min, int& out) {
        if (!v.is_number_integer())
            return fail(m_source, key, "must be a whole number");
        // Reads 64 bits before narrowing, so 3000000000 is reported as out of range instead of
        // wrapping into an int.
        auto n = v.get<int64_t>();
        if (n < min || n > std::numeric_limits<int>::max()) {
            return fail(m_source, key, fmt::format("{} is out of range", n));
        }
        out = static_cast<int>(n);
        return {};
    }

    // N is deduced from the target array and sets the highest accepted number, so the same code
    // takes U1 to U13 and B1 to B11.
    template <size_t N>
    std::string readBases(const std::string& key, const json& v, char letter,
                          std::array<std::string, N>& out) {
        if (!v.is_object())
            return fail(m_source, key, "must be an object");
        for (const auto& item : v.items()) {
            const std::string& name = item.key();
            const json& value = item.value();
            std::string full = fmt::format("{}.{}", key, name);
            int index = 0;
            // Allows the letter plus one or two digits. The loop stops at the first non-digit;
            // "U12" builds 1, then 12, while "U99" builds 99 and fails the range check.
            bool named = name.size() >= 2 && name.size() <= 3 && name[0] == letter;
            for (size_t i = 1; named && i < name.size(); ++i) {
                named = name[i] >= '0' && name[i] <= '9';
                index = index * 10 + (name[i] - '0');
            }
            if (!named || index < 1 || index > static_cast<int>(N)) {
                return fail(m_source, full,
                            fmt::format("unknown base (expected {}1 to {}{})", letter, letter, N));
            }
            if (!value.is_string())
                return fail(m_source, full, "must be a string");
            if (!Settings::isValidBase(value.get<std::string>())) {
                return fail(m_source, full,
                            "must be \"http(s)://host[:port]\" without a path or trailing \"/\"");
            }
            // Only the named slots change, so bases the file leaves out keep their defaults.
            out[index - 1] = value.get<std::string>();
        }
        return {};
    }

    std::string readLimits(const std::string& key, const json& v) {
        if (!v.is_object())
            return fail(m_source, key, "must be an object");
        for (const auto& [name, value] : v.items()) {
            if (!value.is_number() || !std::isfinite(value.get<double>())) {
                return fail(m_source, fmt::format("{}.{}", key, name), "must be a number");
            }
            m_s.m_limits[name] = value.get<double>();
        }
        return {};
    }

    std::string readScreen(const std::string& key, const json& v) {
        if (!v.is_object())
            return fail(m_source, key, "must be an object");
        // Works on a copy so that omitted keys keep their current values and the target changes
        // only once the whole object has passed.
        ScreenSettings screen = m_s.m_screen;
        for (const auto& [name, value] : v.items()) {
            std::string full = fmt::format("{}.{}", key, name);
            if (name == "width" || name == "height") {
                int side = 0;
                // Passes the dotted name, so an error from readInt names "screen.width" and not
                // just "screen".
                std::string error = readInt(full, value, 1, side);
                if (!error.empty())
                    return error;
                if (side > Settings::kMaxScreenSide) {
                    return fail(m_source, full,
                                fmt::format("{} is out of range (1 to {})", side,
                                            Settings::kMaxScreenSide));
                }
                (name == "width" ? screen.width : screen.height) = side;
            } else if (name == "dpi") {
                if (!value.is_number() || !std::isfinite(value.get<double>()) ||
                    value.get<double>() <= 0) {
                    return fail(m_source, full, "must be a number above 0");
                }
                screen.dpi = value.get<float>();
            } else if (name.empty() || name.front() != '_') {
                return fail(m_source, full, "is not known (width, height, dpi)");
            }
        }
        m_s.m_screen = screen;
        return {};
    }

    std::string readPhysics(const std::string& key, const json& v) {
        if (!v.is_object())
            return fail(m_source, key, "must be an object");
        PhysicsSettings physics = m_s.m_physics;
        for (const auto& [name, value] : v.items()) {
            std::string full = fmt::format("{}.{}", key, name);
            if (name == "gravity") {
                if (!value.is_array() || value.size() != 2 || !value[0].is_number() ||
                    !value[1].is_number() || !std::isfinite(value[0].get<double>()) ||
                    !std::isfinite(value[1].get<double>())) {
                    return fail(m_source, full, "must be [x, y] with finite numbers");
                }
                physics.gravityX = value[0].get<float>();
                physics.gravityY = value[1].get<float>();
            } else if (name == "ignoreLayers") {
                if (!value.is_array())
                    return fail(m_source, full, "must be a list of [layer, layer] pairs");
                // A given list replaces the current pairs instead of adding to them, so an empty
                // list clears them.
                physics.ignoreLayers.clear();
                for (const json& pair : value) {
                    bool ok = pair.is_array() && pair.size() == 2;
                    // `ok` is tested before each access, so elements are read only from a
                    // two-element array. The 64-bit comparison keeps 4294967301 from wrapping to
                    // layer 5.
                    for (size_t i = 0; ok && i < 2; ++i) {
                        ok = pair[i].is_number_integer() && pair[i].get<int64_t>() >= 0 &&
                             pair[i].get<int64_t>() < 32;
                    }
                    if (!ok) {
                        return fail(m_source, full,
                                    fmt::format("{} is not a pair of layers 0 to 31", pair.dump()));
                    }
                    // Order and repeats are kept as written, and a layer may be paired with
                    // itself.
                    physics.ignoreLayers.emplace_back(pair[0].get<int>(), pair[1].get<int>());
                }
            } else if (name.empty() || name.front() != '_') {
                return fail(m_source, full, "is not known (gravity, ignoreLayers)");
            }
        }
        m_s.m_physics = std::move(physics);
        return {};
    }

    std::string_view m_source;
    Settings& m_s;
};

// Applies the reader's limits to values built in code. Every pair is checked before the move, so a
// refusal changes nothing.
bool Settings::setPhysics(PhysicsSettings physics) {
    if (!std::isfinite(physics.gravityX) || !std::isfinite(physics.gravityY))
        return false;
    for (const auto& [a, b] : physics.ignoreLayers) {
        if (a < 0 || a > 31 || b < 0 || b > 31)
            return false;
    }
    m_physics = std::move(physics);
    return true;
}

bool Settings::setScreen(ScreenSettings screen) {
    // The negated comparison also catches NaN, for which any ordering test is false; infinity
    // passes it and is stopped by isfinite.
    if (screen.width < 1 || screen.width > kMaxScreenSide || screen.height < 1 ||
        screen.height > kMaxScreenSide || !(screen.dpi > 0) || !std::isfinite(screen.dpi)) {
        return false;
    }
    m_screen = screen;
    return true;
}

SettingsResult Settings::parse(std::string_view text, std::string_view source, Settings& out) {
    // With exceptions turned off, malformed text yields a discarded value instead of a throw.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        // Re-parse with exceptions only to get the position for the message.
        std::string detail = "malformed JSON";
        try {
            json again = json::parse(text);
        } catch (const json::parse_error& e) {
            detail = e.what();
        }
        return {false, fmt::format("{}: not valid JSON: {}", source, detail)};
    }
    // Starts from the defaults and not from `out`, so settings already in `out` are replaced, not
    // merged.
    Settings s;
    s.m_source = std::string(source);
    SettingsReader reader(source, s);
    std::string error = reader.read(doc);
    if (!error.empty())
        return {false, std::move(error)};
    out = std::move(s);
    return {true, {}};
}

// Opens in binary mode so that the bytes reach the parser unchanged. An empty file opens normally
// and is then reported by parse as invalid JSON.
SettingsResult Settings::load(const std::filesystem::path& file, Settings& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {false, fmt::format("{}: cannot read the settings file", file.string())};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return {false, fmt::format("{}: cannot read the settings file", file.string())};
    return parse(text.str(), file.string(), out);
}

}  // namespace pc::app
