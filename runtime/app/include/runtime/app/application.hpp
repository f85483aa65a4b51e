#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/app/preferences.hpp"
#include "runtime/app/settings.hpp"

namespace pc::app {

/// The running program's folders and identity.
struct ApplicationInfo {
    /// The read-only package folder (also "the application data folder").
    std::filesystem::path packageDir;
    /// The writable per-user persistent data folder.
    std::filesystem::path dataDir;
    /// The system language as a locale name ("zh_TW", "fr", "en_US", ...).
    std::string systemLanguage;
    /// A random id kept in the data folder; never the machine's own id.
    std::string deviceId;
    /// The host name.
    std::string deviceName;
};

/// What the command line hands to Application::create.
struct ApplicationOptions {
    std::filesystem::path packageDir;
    /// Empty: defaultDataDir().
    std::filesystem::path dataDir;
};

class Application;

/// Outcome of Application::create.
struct ApplicationResult {
    std::unique_ptr<Application> app;
    /// One line naming the folder or file that failed; empty when ok.
    std::string error;
    explicit operator bool() const { return app != nullptr; }
};

/// The program's paths, platform identity, settings and preferences. One per
/// process, made at start-up; focus, pause and quit live in the frame loop.
/// Read-only after construction except for the preferences (which lock).
class Application {
  public:
    /// The file name of the device id inside the data folder.
    static constexpr std::string_view kDeviceIdFile = "device-id";
    /// The file name of the preferences inside the data folder.
    static constexpr std::string_view kPreferencesFile = "preferences.json";

    /// Main thread, at start-up. Creates the data folder when missing, reads
    /// (or creates once) the device id and loads the preferences. The system
    /// language is the settings' override, else the locale variables'.
    static ApplicationResult create(const ApplicationOptions& options, Settings settings);
    /// No disk access: everything given (tests). Preferences are not loaded.
    Application(ApplicationInfo info, Settings settings);

    /// Any thread. $XDG_DATA_HOME/portcity, or ~/.local/share/portcity when
    /// XDG_DATA_HOME is unset or empty (relative paths are ignored, as the
    /// base-directory rules say); "" when neither it nor HOME is set.
    static std::filesystem::path defaultDataDir();
    /// Any thread. The first non-empty of LC_ALL, LC_MESSAGES and LANG, less
    /// its ".codeset" and "@modifier" ("zh_TW.UTF-8" -> "zh_TW"); "" when none.
    static std::string systemLanguageFromEnvironment();
    /// Any thread. A new random version-4 UUID in lower-case 8-4-4-4-12 form;
    /// "" when the random source fails.
    static std::string newDeviceId();
    /// Any thread. True for a UUID in 8-4-4-4-12 hex form.
    static bool isValidDeviceId(std::string_view text);

    /// Main thread. The current application, or nullptr before start-up.
    static Application* current();
    /// Main thread. Makes `app` current (nullptr clears); the caller keeps it alive.
    static void setCurrent(Application* app);

    const std::filesystem::path& packageDir() const { return m_info.packageDir; }
    const std::filesystem::path& dataDir() const { return m_info.dataDir; }
    Platform platform() const { return m_settings.platform(); }
    const std::string& systemLanguage() const { return m_info.systemLanguage; }
    const std::string& deviceId() const { return m_info.deviceId; }
    const std::string& deviceName() const { return m_info.deviceName; }
    const Settings& settings() const { return m_settings; }
    Preferences& preferences() { return m_preferences; }
    const Preferences& preferences() const { return m_preferences; }

  private:
    ApplicationInfo m_info;
    Settings m_settings;
    Preferences m_preferences;
};

}  // namespace pc::app
