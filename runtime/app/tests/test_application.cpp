/*
 * Checks how an application object is started: where its folders, device id, language, platform
 * and preferences come from. Several tests create one over a temporary folder and compare its
 * getters with the files on disk, while the locale and data folder tests call static functions
 * that read the environment. The environment and the working directory belong to the whole
 * process, so tests that change them put them back.
 */
#include "runtime/app/application.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "runtime/app/log.hpp"
#include "runtime/app/text_layout_settings.hpp"
#include "temp_dir.hpp"

using namespace pc::app;
namespace fs = std::filesystem;

namespace {

// Sets environment variables for a scope and puts the old values back.
class EnvScope {
  public:
    EnvScope(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name);
            // An unset variable is stored as nullopt, apart from one set to an empty string, so
            // the destructor can unset it again. Name a variable once per scope: a second entry
            // would record the value just set here as the old one.
            m_old[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    ~EnvScope() {
        for (const auto& [name, value] : m_old) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> m_old;
};

using Opt = std::optional<std::string>;

}  // namespace

// LC_ALL is looked at before LC_MESSAGES and LANG, and an empty variable counts as unset. The
// encoding after the dot and the modifier after @ are cut off, so zh_Hant@x gives zh_Hant. A plain
// C in LC_ALL still wins over fr_FR and is returned as it is.
TEST(Application, SystemLanguageFromTheLocaleVariablesInOrder) {
    struct Case {
        Opt lcAll, lcMessages, lang;
        const char* expected;
    } cases[] = {
        {"zh_TW.UTF-8", "fr_FR", "de_DE", "zh_TW"},
        {"", "zh_Hant@x", "de_DE", "zh_Hant"},
        {std::nullopt, std::nullopt, "zh_CN.GB2312", "zh_CN"},
        {std::nullopt, "", "ko_KR.UTF-8", "ko_KR"},
        {"C", "fr_FR", std::nullopt, "C"},
        {std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        EnvScope env{{"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}};
        EXPECT_EQ(Application::systemLanguageFromEnvironment(), c.expected) << c.expected;
    }
}

// XDG_DATA_HOME counts when it holds an absolute path; an empty or relative one falls back to
// .local/share under HOME. With neither variable the result is an empty path.
TEST(Application, DefaultDataFolder) {
    struct Case {
        Opt xdg, home;
        const char* expected;
    } cases[] = {
        {"/x/data", "/home/u", "/x/data/portcity"},
        {"", "/home/u", "/home/u/.local/share/portcity"},
        {std::nullopt, "/home/u", "/home/u/.local/share/portcity"},
        {"relative/dir", "/home/u", "/home/u/.local/share/portcity"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        EnvScope env{{"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}};
        EXPECT_EQ(Application::defaultDataDir(), fs::path(c.expected)) << c.expected;
    }
}

TEST(Application, DeviceIdIsARandomVersion4UuidKeptAcrossRuns) {
    TempDir dir;
    ApplicationOptions options{dir / "package", dir / "data"};
    auto first = Application::create(options, Settings());
    ASSERT_TRUE(first) << first.error;
    const std::string id = first.app->deviceId();
    ASSERT_TRUE(Application::isValidDeviceId(id)) << id;
    // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version; index 19
    // opens the fourth, whose top bits 10 leave the digits 8, 9, a and b.
    EXPECT_EQ(id[14], '4') << "version nibble";
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << "variant bits";
    EXPECT_EQ(readText(dir / "data/device-id"), id + "\n");

    auto second = Application::create(options, Settings());
    ASSERT_TRUE(second);
    EXPECT_EQ(second.app->deviceId(), id);
    EXPECT_NE(Application::newDeviceId(), Application::newDeviceId());
}

TEST(Application, RelativeFoldersAreMadeAbsoluteAtStart) {
    // Scripts build download paths from the data folder; a relative one would
    // be resolved against that folder a second time.
    TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    auto r = Application::create({"package", "data"}, Settings());
    // Restored before the assertions, because a failing ASSERT_TRUE returns from the test and
    // would leave the process inside a folder that is being removed.
    fs::current_path(before);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.app->dataDir(), fs::absolute(dir / "data"));
    EXPECT_EQ(r.app->packageDir(), fs::absolute(dir / "package"));
    EXPECT_TRUE(fs::exists(dir / "data/device-id"));
}

// The start still succeeds: the damaged id moves to a .bad file beside it, one warning is logged
// and a fresh valid id takes its place.
TEST(Application, DamagedDeviceIdIsSetAsideAndReplaced) {
    TempDir dir;
    writeText(dir / "data/device-id", "not-an-id\n");
    LogCapture capture;
    auto r = Application::create({dir / "package", dir / "data"}, Settings());
    ASSERT_TRUE(r) << r.error;
    EXPECT_TRUE(Application::isValidDeviceId(r.app->deviceId()));
    EXPECT_EQ(readText(dir / "data/device-id.bad"), "not-an-id\n");
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "device-id"), 1u);
}

TEST(Application, IdentityAndFolders) {
    TempDir dir;
    // LC_ALL and LC_MESSAGES are unset so that the machine's own locale cannot hide the LANG
    // value.
    EnvScope env{{"LC_ALL", Opt()}, {"LC_MESSAGES", Opt()}, {"LANG", Opt("ja_JP.UTF-8")}};
    Settings settings;
    settings.setPlatform(Platform::Editor);
    auto r = Application::create({dir / "package", dir / "data"}, settings);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.app->packageDir(), dir / "package");
    EXPECT_EQ(r.app->dataDir(), dir / "data");
    EXPECT_EQ(r.app->platform(), Platform::Editor);
    EXPECT_EQ(r.app->systemLanguage(), "ja_JP");
    EXPECT_FALSE(r.app->deviceName().empty());
    EXPECT_EQ(r.app->preferences().file(), dir / "data/preferences.json");

    settings.setSystemLanguage("zh_HK");
    auto overridden = Application::create({dir / "package", dir / "data"}, settings);
    ASSERT_TRUE(overridden);
    EXPECT_EQ(overridden.app->systemLanguage(), "zh_HK") << "the settings' language wins";
}

TEST(Application, LoadsThePreferencesOfTheDataFolder) {
    TempDir dir;
    writeText(dir / "data/preferences.json", R"({"lan": "kor"})");
    auto r = Application::create({dir / "package", dir / "data"}, Settings());
    ASSERT_TRUE(r);
    EXPECT_EQ(r.app->preferences().getString("lan"), "kor");
}

TEST(Application, UnusableDataFolderIsAClearError) {
    TempDir dir;
    // A regular file stands where a parent folder is needed, so the data folder cannot be created.
    writeText(dir / "file", "x");
    auto r = Application::create({dir / "package", dir / "file/data"}, Settings());
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find((dir / "file/data").string()), std::string::npos) << r.error;
}

TEST(Application, PlatformNamesRoundTrip) {
    for (Platform p : {Platform::Android, Platform::IPhone, Platform::Editor, Platform::Other}) {
        Platform back = Platform::Other;
        ASSERT_TRUE(parsePlatform(platformName(p), back));
        EXPECT_EQ(back, p);
    }
    // A failed parse must leave the output untouched, so it starts at a known value.
    Platform out = Platform::Editor;
    EXPECT_FALSE(parsePlatform("desktop", out));
    EXPECT_EQ(out, Platform::Editor);
}
