#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc::app {

/// The platform the scripts are told they run on. Our own fixed set: the two
/// phone platforms, the development editor, and everything else (desktop).
enum class Platform { Android, IPhone, Editor, Other };

/// Settings-file name of a platform: "android", "iphone", "editor", "other".
std::string_view platformName(Platform platform);
/// Parses a settings-file platform name; false for anything else.
bool parsePlatform(std::string_view text, Platform& out);

class Settings;

/// The screen the program draws for: its size in pixels and its density.
struct ScreenSettings {
    int width = 1920;
    int height = 1080;
    float dpi = 160;
    friend bool operator==(const ScreenSettings&, const ScreenSettings&) = default;
};

/// The 2D physics world: its gravity and the layer pairs that never meet.
struct PhysicsSettings {
    float gravityX = 0;
    float gravityY = -9.81f;
    /// Pairs of layers (0..31) whose colliders never touch.
    std::vector<std::pair<int, int>> ignoreLayers;
    friend bool operator==(const PhysicsSettings&, const PhysicsSettings&) = default;
};

/// Outcome of reading a settings file.
struct SettingsResult {
    bool ok = false;
    /// One line naming the file and the bad key; empty when ok.
    std::string error;
    explicit operator bool() const { return ok; }
};

/// Every deployment setting of the program, from one JSON file
/// (`settings.json` in the package folder, or `--settings FILE`).
///
/// File layout (every key optional; the defaults are those of a development
/// build against the local server):
///   {
///     "updateBases":  {"U1": "https://host", ... "U13": ...},
///     "backendBases": {"B1": "https://host", ... "B11": ...},
///     "webUrl": "http://127.0.0.1:6688/",
///     "bodyCipherKey": "<16 ASCII characters>",
///     "translationHost": "host.name",
///     "contentPublicKey": "",
///     "platform": "android" | "iphone" | "editor" | "other",
///     "edition": 0,
///     "systemLanguage": "",          (empty: from the locale variables)
///     "targetFrameRate": -1,          (-1: the platform's default)
///     "limits": {"name": number, ...} (size caps and time-outs)
///     "screen": {"width": 1920, "height": 1080, "dpi": 160}
///                                     (each key optional; sizes from 1 to
///                                     16384 pixels, dpi above 0)
///     "physics": {"gravity": [0, -9.81], "ignoreLayers": [[a, b], ...]}
///                                     (finite gravity; layers 0 to 31)
///   }
/// Base addresses are "scheme://host[:port]" with scheme http or https and no
/// trailing "/". A wrong type or value is an error naming the file and the
/// key. An unknown top-level key is logged as a warning and ignored (a newer
/// file must still start an older program); keys starting with "_" are
/// comments and ignored silently. Limit names are free, so later code can add
/// its own caps without touching this class.
///
/// The cipher key is a secret: nothing here logs it or puts it in an error.
/// Immutable once loaded; safe to read from any thread.
class Settings {
  public:
    static constexpr int kUpdateBaseCount = 13;
    static constexpr int kBackendBaseCount = 11;

    /// The built-in defaults: placeholder bases, the local development web
    /// address, no cipher key, Android, edition 0, uncapped frame rate.
    Settings();

    /// Any thread. Reads and checks the whole file; on failure `out` is left
    /// unchanged and the result names the file and the key.
    static SettingsResult load(const std::filesystem::path& file, Settings& out);
    /// The same from text already read; `source` names it in messages.
    static SettingsResult parse(std::string_view text, std::string_view source, Settings& out);
    /// Any thread. Checks a base address: "scheme://host[:port]", scheme http
    /// or https, no path and no trailing "/".
    static bool isValidBase(std::string_view address);

    /// Update base Un (1..13); "" for any other n.
    const std::string& updateBase(int n) const;
    /// Back-end base Bn (1..11); "" for any other n.
    const std::string& backendBase(int n) const;
    /// The development web address, ending in "/".
    const std::string& webUrl() const { return m_webUrl; }
    /// The body cipher's 16-character key, or "" when none is configured.
    /// Secret: never log it.
    const std::string& bodyCipherKey() const { return m_bodyCipherKey; }
    /// The host of the public translation endpoint.
    const std::string& translationHost() const { return m_translationHost; }
    /// The public key downloaded content must be signed with; "" for none.
    const std::string& contentPublicKey() const { return m_contentPublicKey; }
    Platform platform() const { return m_platform; }
    /// The edition number a phone host would report.
    int edition() const { return m_edition; }
    /// The system language override; "" to use the locale variables.
    const std::string& systemLanguage() const { return m_systemLanguage; }
    /// -1 for the platform's default, else frames per second.
    int targetFrameRate() const { return m_targetFrameRate; }
    /// A size cap or time-out from "limits", or `fallback` when not set.
    double limit(std::string_view name, double fallback) const;
    /// The same as a whole number (rounded toward zero, clamped to int64).
    int64_t limitInt(std::string_view name, int64_t fallback) const;
    /// The screen size and density.
    const ScreenSettings& screen() const { return m_screen; }
    /// The 2D physics world's settings.
    const PhysicsSettings& physics() const { return m_physics; }
    /// The file the settings came from ("" for the built-in defaults).
    const std::string& source() const { return m_source; }

    // Setters for tests and the command line; each keeps the file's rules.
    /// False (unchanged) for n out of range or an invalid base.
    bool setUpdateBase(int n, std::string address);
    bool setBackendBase(int n, std::string address);
    void setPlatform(Platform platform) { m_platform = platform; }
    void setEdition(int edition) { m_edition = edition; }
    void setSystemLanguage(std::string language) { m_systemLanguage = std::move(language); }
    void setWebUrl(std::string url) { m_webUrl = std::move(url); }
    void setTargetFrameRate(int fps) { m_targetFrameRate = fps; }
    void setLimit(std::string name, double value) { m_limits[std::move(name)] = value; }
    /// False (unchanged) for a size outside 1..kMaxScreenSide or a dpi not above 0.
    bool setScreen(ScreenSettings screen);
    /// False (unchanged) for a non-finite gravity or a layer outside 0..31.
    bool setPhysics(PhysicsSettings physics);

    static constexpr int kMaxScreenSide = 16384;

  private:
    friend class SettingsReader;

    std::array<std::string, kUpdateBaseCount> m_updateBases;
    std::array<std::string, kBackendBaseCount> m_backendBases;
    std::string m_webUrl;
    std::string m_bodyCipherKey;
    std::string m_translationHost;
    std::string m_contentPublicKey;
    Platform m_platform = Platform::Android;
    int m_edition = 0;
    std::string m_systemLanguage;
    int m_targetFrameRate = -1;
    std::map<std::string, double, std::less<>> m_limits;
    ScreenSettings m_screen;
    PhysicsSettings m_physics;
    std::string m_source;
};

}  // namespace pc::app
