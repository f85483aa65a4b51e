/*
 * Builds the application object at start-up and gathers what it depends on: absolute folders, a
 * lasting device id, the system language and the host name. create() works in a fixed order,
 * because the id file and the preferences live in the data folder, which must exist first. A
 * failure with the folder or the id gives a null application and a message. create() does not make
 * its result current; that takes a separate call to setCurrent().
 */
#include "runtime/app/application.hpp"

#include <openssl/rand.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "runtime/app/atomic_file.hpp"
#include "runtime/app/log.hpp"

namespace pc::app {

namespace fs = std::filesystem;

namespace {

// Borrowed, never deleted here. It is a plain pointer without a lock, so setting it must not
// overlap with reads on other threads.
Application* g_current = nullptr;

// An unset variable and an empty one look the same to the callers, which treat both as absent.
std::string envOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string hostName() {
    char buffer[HOST_NAME_MAX + 1] = {};
    // The buffer starts zeroed and its last byte is held back from the call, so even a cut-off
    // name ends in a null.
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return "localhost";
    return buffer[0] ? std::string(buffer) : std::string("localhost");
}

std::string trim(std::string text) {
    // Removes the newline that loadDeviceId writes after the id; otherwise a kept id would measure
    // 37 characters and fail the check for 36.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Reads the kept device id, or makes and keeps a new one. A file that does not
// hold an id is set aside rather than overwritten, so nothing is lost.
std::string loadDeviceId(const fs::path& file, std::string& error) {
    std::error_code ec;
    if (fs::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        if (in)
            text << in.rdbuf();
        std::string id = trim(text.str());
        // An unreadable file fails here just as a malformed one does, and both go on to the
        // set-aside step.
        if (in && Application::isValidDeviceId(id))
            return id;
        fs::path aside = file;
        aside += ".bad";
        fs::rename(file, aside, ec);
        Log::warning("device id {}: not a valid id, set aside as {}; making a new one",
                     file.string(), aside.string());
    }
    std::string id = Application::newDeviceId();
    if (id.empty()) {
        error = fmt::format("device id {}: the random source failed", file.string());
        return {};
    }
    // An id that cannot be kept is an error rather than used for this run only, since the next
    // start would make a different one.
    std::string failure = writeFileAtomically(file, id + "\n");
    if (!failure.empty()) {
        error = fmt::format("device id {}: cannot save: {}", file.string(), failure);
        return {};
    }
    return id;
}

}  // namespace

Application::Application(ApplicationInfo info, Settings settings)
    : m_info(std::move(info)),
      m_settings(std::move(settings)),
      m_preferences(m_info.dataDir / kPreferencesFile) {}

ApplicationResult Application::create(const ApplicationOptions& options, Settings settings) {
    ApplicationInfo info;
    // Both folders are made absolute once: paths the scripts build from them
    // must name the same files whatever the working folder is later.
    std::error_code absError;
    info.packageDir = options.packageDir.empty() ? options.packageDir
                                                 : fs::absolute(options.packageDir, absError);
    info.dataDir = options.dataDir.empty() ? defaultDataDir() : fs::absolute(options.dataDir, absError);
    if (info.dataDir.empty()) {
        return {nullptr,
                "no persistent data folder: set XDG_DATA_HOME or HOME, or pass --data-dir"};
    }
    std::error_code ec;
    fs::create_directories(info.dataDir, ec);
    if (ec) {
        return {nullptr, fmt::format("persistent data folder {}: cannot create: {}",
                                     info.dataDir.string(), ec.message())};
    }
    std::string error;
    info.deviceId = loadDeviceId(info.dataDir / kDeviceIdFile, error);
    if (!error.empty())
        return {nullptr, error};
    // A language in the settings wins over the environment. It is read here because settings is
    // moved into the application below.
    info.systemLanguage = settings.systemLanguage().empty() ? systemLanguageFromEnvironment()
                                                            : settings.systemLanguage();
    info.deviceName = hostName();
    auto app = std::make_unique<Application>(std::move(info), std::move(settings));
    // A corrupt preferences file is logged and set aside; the program still starts.
    app->preferences().load();
    return {std::move(app), {}};
}

fs::path Application::defaultDataDir() {
    std::string xdg = envOr("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and HOME is used instead: HOME=/home/u gives
    // /home/u/.local/share/portcity.
    if (!xdg.empty() && fs::path(xdg).is_absolute())
        return fs::path(xdg) / "portcity";
    std::string home = envOr("HOME");
    if (home.empty())
        return {};
    return fs::path(home) / ".local" / "share" / "portcity";
}

std::string Application::systemLanguageFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string v = envOr(name);
        if (v.empty())
            continue;
        // Drops the encoding and modifier: "tr_TR.UTF-8" and "tr_TR@x" both give "tr_TR". With
        // neither mark, cut is npos and the whole value is returned.
        size_t cut = v.find_first_of(".@");
        return v.substr(0, cut);
    }
    return {};
}

std::string Application::newDeviceId() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1)
        return {};
    // Only the high bits change: 0xab becomes 0x4b here, and 0xff becomes 0xbf on the next line.
    // The other 122 bits stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
        "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
        b[14], b[15]);
}

bool Application::isValidDeviceId(std::string_view text) {
    // 32 hex digits and 4 dashes make 36. Upper case passes too, and the version and variant bits
    // are not checked, so an id from another generator is kept.
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex)
            return false;
    }
    return true;
}

Application* Application::current() {
    return g_current;
}

// Takes no ownership: the caller keeps the application alive while it is current, and passes null
// before destroying it.
void Application::setCurrent(Application* app) {
    g_current = app;
}

}  // namespace pc::app
