/*
 * Checks the settings reader through its public surface: the defaults, the JSON keys, the setters,
 * the base address check and loading from disk. Tests hand a Settings object to `parse` or `load`
 * to be filled in, then look at its getters and, for refused input, at the error text of the
 * result. A refused read must name the file, and a bad key by its dotted path as well, while
 * leaving the object unchanged. Tests that count warnings create their LogCapture before the read.
 * No test depends on another.
 */
#include "runtime/app/settings.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "runtime/app/log.hpp"
#include "temp_dir.hpp"

using namespace pc::app;

TEST(Settings, DefaultsAreUsableWithoutAFile) {
    Settings s;
    // Bases are numbered from 1, so the loop includes the count itself; streaming `n` tells which
    // slot failed.
    for (int n = 1; n <= Settings::kUpdateBaseCount; ++n) {
        EXPECT_TRUE(Settings::isValidBase(s.updateBase(n))) << n;
    }
    for (int n = 1; n <= Settings::kBackendBaseCount; ++n) {
        EXPECT_TRUE(Settings::isValidBase(s.backendBase(n))) << n;
    }
    // A number outside the range gives an empty string instead of failing: 0 lies below the first
    // slot, 14 just past U13, and 12 just past B11.
    EXPECT_EQ(s.updateBase(0), "");
    EXPECT_EQ(s.updateBase(14), "");
    EXPECT_EQ(s.backendBase(12), "");
    EXPECT_EQ(s.webUrl(), "http://127.0.0.1:6688/");
    EXPECT_EQ(s.bodyCipherKey(), "");
    EXPECT_EQ(s.platform(), Platform::Android);
    EXPECT_EQ(s.edition(), 0);
    // -1 is what the getter returns while no rate has been set; the key itself refuses 0 and -2.
    EXPECT_EQ(s.targetFrameRate(), -1);
    EXPECT_EQ(s.systemLanguage(), "");
}

TEST(Settings, ReadsEveryKey) {
    // Values such as edition 1017 and "iphone" differ from the defaults 0 and Android, so a key
    // the reader skipped would show up below.
    const char* text = R"({
        "_comment": "ignored",
        "updateBases": {"U1": "https://u1.example", "U13": "http://10.0.0.1:8080"},
        "backendBases": {"B11": "https://b11.example"},
        "webUrl": "http://localhost:7000/web/",
        "bodyCipherKey": "0123456789abcdef",
        "translationHost": "tr.example",
        "contentPublicKey": "abcd",
        "platform": "iphone",
        "edition": 1017,
        "systemLanguage": "zh_Hant",
        "targetFrameRate": 30,
        "limits": {"maxBody": 1048576, "readTimeout": 2.5},
        "screen": {"width": 1080, "height": 1920, "dpi": 401.5}
    })";
    LogCapture capture;
    Settings s;
    ASSERT_TRUE(Settings::parse(text, "s.json", s)) << "";
    // This also covers `_comment`: a key with a leading underscore must not be reported as
    // unknown.
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, ""), 0u);
    EXPECT_EQ(s.updateBase(1), "https://u1.example");
    EXPECT_EQ(s.updateBase(13), "http://10.0.0.1:8080");
    EXPECT_EQ(s.updateBase(2), "https://update2.invalid") << "unset bases keep their default";
    EXPECT_EQ(s.backendBase(11), "https://b11.example");
    EXPECT_EQ(s.webUrl(), "http://localhost:7000/web/");
    EXPECT_EQ(s.bodyCipherKey(), "0123456789abcdef");
    EXPECT_EQ(s.translationHost(), "tr.example");
    EXPECT_EQ(s.contentPublicKey(), "abcd");
    EXPECT_EQ(s.platform(), Platform::IPhone);
    EXPECT_EQ(s.edition(), 1017);
    EXPECT_EQ(s.systemLanguage(), "zh_Hant");
    EXPECT_EQ(s.targetFrameRate(), 30);
    // Limits are looked up by free-form name, and the second argument is the fallback: "maxBody"
    // is in the text and ignores its 0, while "notSet" is absent and returns the 7 passed in.
    EXPECT_EQ(s.limitInt("maxBody", 0), 1048576);
    EXPECT_DOUBLE_EQ(s.limit("readTimeout", 0), 2.5);
    EXPECT_EQ(s.limitInt("notSet", 7), 7);
    EXPECT_EQ(s.source(), "s.json");
    // 401.5 has an exact float form, so plain equality needs no tolerance.
    EXPECT_EQ(s.screen(), (ScreenSettings{1080, 1920, 401.5f}));
}

TEST(Settings, ScreenKeysAreEachOptional) {
    Settings s;
    EXPECT_EQ(s.screen(), (ScreenSettings{1920, 1080, 160})) << "the default screen";
    ASSERT_TRUE(Settings::parse(R"({"screen": {"height": 720}})", "s.json", s));
    EXPECT_EQ(s.screen(), (ScreenSettings{1920, 720, 160}));
    EXPECT_FALSE(s.setScreen({0, 10, 160}));
    EXPECT_FALSE(s.setScreen({10, 10, 0}));
    EXPECT_TRUE(s.setScreen({256, 144, 96}));
    EXPECT_EQ(s.screen(), (ScreenSettings{256, 144, 96}));
}

TEST(Settings, PhysicsDefaultsAndKeys) {
    Settings s;
    EXPECT_EQ(s.physics(), (PhysicsSettings{0, -9.81f, {}})) << "the default world";
    ASSERT_TRUE(
        Settings::parse(R"({"physics": {"ignoreLayers": [[8, 9], [20, 20]]}})", "s.json", s));
    // Giving only `ignoreLayers` leaves gravity at its default, and a layer may be paired with
    // itself, as in [20, 20].
    EXPECT_EQ(s.physics(), (PhysicsSettings{0, -9.81f, {{8, 9}, {20, 20}}}));
    ASSERT_TRUE(Settings::parse(R"({"physics": {"gravity": [1.5, 0]}})", "s.json", s));
    EXPECT_EQ(s.physics().gravityX, 1.5f);
    // A zero in the file is a real value, not an absent one: it replaces the default -9.81.
    EXPECT_EQ(s.physics().gravityY, 0.0f);
    EXPECT_FALSE(s.setPhysics({0, std::numeric_limits<float>::infinity(), {}}));
    EXPECT_FALSE(s.setPhysics({0, -1, {{0, 32}}}));
    // Both refused calls carried a gravityX of 0, so still reading 1.5 shows that neither was
    // partly applied.
    EXPECT_EQ(s.physics().gravityX, 1.5f) << "a refused value changes nothing";
}

TEST(Settings, BadKeysAreErrorsNamingFileAndKey) {
    // `key` is the path the error must quote. A wrong container names the container ("screen" for
    // an array), a wrong entry names the entry ("screen.width"), and a bad array element names the
    // whole array ("physics.ignoreLayers" for [[1, 32]]). Unknown names inside groups such as
    // `screen` are errors, whereas at the top level they only warn.
    struct Case {
        const char* text;
        const char* key;
    } cases[] = {
        {R"({"updateBases": {"U1": "https://a.example/"}})", "updateBases.U1"},
        {R"({"updateBases": {"U14": "https://a.example"}})", "updateBases.U14"},
        {R"({"updateBases": {"B1": "https://a.example"}})", "updateBases.B1"},
        {R"({"updateBases": {"U2": 5}})", "updateBases.U2"},
        {R"({"updateBases": ["https://a.example"]})", "updateBases"},
        {R"({"backendBases": {"B3": "a.example"}})", "backendBases.B3"},
        {R"({"backendBases": {"B12": "https://a.example"}})", "backendBases.B12"},
        {R"({"webUrl": "http://127.0.0.1:6688"})", "webUrl"},
        {R"({"webUrl": 6688})", "webUrl"},
        {R"({"bodyCipherKey": "short"})", "bodyCipherKey"},
        {R"({"bodyCipherKey": 12})", "bodyCipherKey"},
        {R"({"translationHost": "https://tr.example"})", "translationHost"},
        {R"({"platform": "Android"})", "platform"},
        {R"({"edition": "3"})", "edition"},
        {R"({"edition": 1.5})", "edition"},
        {R"({"edition": 99999999999})", "edition"},
        {R"({"targetFrameRate": 0})", "targetFrameRate"},
        {R"({"targetFrameRate": -2})", "targetFrameRate"},
        {R"({"systemLanguage": null})", "systemLanguage"},
        {R"({"limits": {"maxBody": "big"}})", "limits.maxBody"},
        {R"({"limits": 3})", "limits"},
        {R"({"screen": [1920, 1080]})", "screen"},
        {R"({"screen": {"width": 0}})", "screen.width"},
        {R"({"screen": {"height": 16385}})", "screen.height"},
        {R"({"screen": {"width": 19.5}})", "screen.width"},
        {R"({"screen": {"dpi": 0}})", "screen.dpi"},
        {R"({"screen": {"dpi": "160"}})", "screen.dpi"},
        {R"({"screen": {"depth": 24}})", "screen.depth"},
        {R"({"physics": [0, -9.81]})", "physics"},
        {R"({"physics": {"gravity": [0]}})", "physics.gravity"},
        {R"({"physics": {"gravity": [0, "down"]}})", "physics.gravity"},
        {R"({"physics": {"ignoreLayers": [[1, 32]]}})", "physics.ignoreLayers"},
        {R"({"physics": {"ignoreLayers": [[1, 2, 3]]}})", "physics.ignoreLayers"},
        {R"({"physics": {"ignoreLayers": [["UI", 2]]}})", "physics.ignoreLayers"},
        {R"({"physics": {"solver": 8}})", "physics.solver"},
    };
    for (const Case& c : cases) {
        Settings s;
        // 42 is not the default edition, so a failed parse that reset the object to defaults would
        // be caught too.
        s.setEdition(42);
        SettingsResult r = Settings::parse(c.text, "conf/settings.json", s);
        EXPECT_FALSE(r) << c.text;
        EXPECT_NE(r.error.find("conf/settings.json"), std::string::npos) << r.error;
        // Searching with the quotes included keeps "screen" from being satisfied by a message
        // about "screen.width".
        EXPECT_NE(r.error.find(std::string("\"") + c.key + "\""), std::string::npos) << r.error;
        EXPECT_EQ(s.edition(), 42) << "a failed read leaves the settings as they were: " << c.text;
    }
}

TEST(Settings, ErrorsNeverQuoteTheCipherKey) {
    Settings s;
    SettingsResult r = Settings::parse(R"({"bodyCipherKey": "secret-but-17-ch"})", "f", s);
    ASSERT_TRUE(r);  // 16 characters: fine
    // One character more makes 17 and fails on length. The value starts with "secret", so finding
    // that word in the message would mean the key had leaked into it.
    r = Settings::parse(R"({"bodyCipherKey": "secret-but-17-chr"})", "f", s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error.find("secret"), std::string::npos) << r.error;
}

TEST(Settings, BaseAddressShape) {
    struct Case {
        const char* address;
        bool ok;
    } cases[] = {
        {"https://a.example", true},
        {"http://a.example:8080", true},
        {"http://127.0.0.1", true},
        {"https://a.example/", false},
        {"https://a.example/path", false},
        {"a.example", false},
        {"ftp://a.example", false},
        {"https://", false},
        {"https://:80", false},
        {"https://a.example:", false},
        {"https://a.example:70000", false},
        {"https://a b", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Settings::isValidBase(c.address), c.ok) << c.address;
}

TEST(Settings, MalformedOrMissingFilesNameTheFile) {
    TempDir dir;
    Settings s;
    // The text stops after the colon, so this is a syntax failure.
    writeText(dir / "broken.json", "{\"edition\": ");
    SettingsResult r = Settings::load(dir / "broken.json", s);
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find("broken.json"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("not valid JSON"), std::string::npos) << r.error;

    r = Settings::load(dir / "absent.json", s);
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find("absent.json"), std::string::npos) << r.error;

    // Valid JSON, but the top level is an array instead of an object, so it must be refused after
    // the syntax check has passed.
    writeText(dir / "list.json", "[1, 2]");
    r = Settings::load(dir / "list.json", s);
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find("list.json"), std::string::npos) << r.error;
}

TEST(Settings, UnknownKeysWarnAndAreIgnored) {
    LogCapture capture;
    Settings s;
    // An unknown key does not stop the read: the 3 under "edtion" is dropped and `edition` still
    // becomes 4.
    ASSERT_TRUE(Settings::parse(R"({"edtion": 3, "_note": "x", "edition": 4})", "my.json", s));
    EXPECT_EQ(s.edition(), 4);
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "my.json: unknown key \"edtion\""), 1u);
    EXPECT_EQ(capture.sink().count("_note"), 0u);
}

TEST(Settings, ShippedFileLoadsCleanly) {
    LogCapture capture;
    Settings s;
    SettingsResult r =
        Settings::load(std::filesystem::path(PC_SOURCE_DIR) / "content/demo/src/settings.json", s);
    ASSERT_TRUE(r) << r.error;
    // Since unknown top-level keys warn, a count of zero also catches a misspelt key in the
    // shipped file.
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, ""), 0u);
    EXPECT_EQ(s.bodyCipherKey().size(), 16u);
    EXPECT_EQ(s.webUrl(), "http://127.0.0.1:6688/");
    EXPECT_EQ(s.platform(), Platform::Android);
    EXPECT_EQ(s.edition(), 0);
    // The `.invalid` top-level domain is reserved and never resolves, so a placeholder base cannot
    // reach a real server.
    EXPECT_NE(s.updateBase(13).find(".invalid"), std::string::npos) << "bases ship as placeholders";
    EXPECT_NE(s.backendBase(1).find(".invalid"), std::string::npos);
}
