#include <gtest/gtest.h>

#include "content_fixtures.hpp"
#include "runtime/content/bundle_locations.hpp"
#include "runtime/content/bundle_name.hpp"

namespace pc::content {
namespace {

using testing::ContentTest;

TEST(BundleName, NamesThatWouldLeaveTheirFolderAreRefused) {
    struct Case {
        const char* name;
        const char* error;  // empty: accepted
    } cases[] = {
        {"lua/lua_update", ""},
        {"StreamingAssets", ""},
        {"ui/icons.v2", ""},
        {"..", "holds '..'"},
        {"ui/../../etc/passwd", "holds '..'"},
        {"ui/..", "holds '..'"},
        {"ui\\icons", "backslash"},
        {"..\\x", "backslash"},
        {"C:", "drive"},
        {"C:/x", "drive"},
        {"c:icons", "drive"},
        {"/abs", "absolute"},
        {"/", "absolute"},
        {"", "empty"},
        {"ui//icons", "empty or '.'"},
        {"./icons", "empty or '.'"},
        {"ui/", "empty or '.'"},
        {"ui/\nicons", "control character"},
    };
    for (const Case& c : cases) {
        std::string error = bundleNameError(c.name);
        if (*c.error == '\0') {
            EXPECT_EQ(error, "") << c.name;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        }
    }
}

// A data folder with its two download folders and a package folder.
class Locations : public ContentTest {
  protected:
    void SetUp() override {
        ContentTest::SetUp();
        where.persistent = {dir() / "data" / "StreamingAssets", dir() / "data" / "ExAssets"};
        where.package = dir() / "package" / "StreamingAssets";
    }
    void put(const std::filesystem::path& folder, const std::string& name, const std::string& text,
             const SigningKey* key) {
        testing::writeFile(folder / name, testing::textBundle(name, text, key));
    }
    /// The text of the bundle's script asset, or "none".
    std::string textOf(Bundle* b) {
        if (!b)
            return "none";
        auto* t = b->loadAsset<TextAsset>("Patcher.lua_64.bytes");
        std::string out = t ? std::string(t->text()) : "no asset";
        b->unload(true);
        return out;
    }
    BundleLocations where;
    SigningKey key = SigningKey::generate();
    SigningKey stranger = SigningKey::generate();
};

TEST_F(Locations, PersistentCopiesComeFirstInFolderOrder) {
    const std::string name = "lua/lua_update";
    put(where.package, name, "package", nullptr);
    EXPECT_EQ(*locateBundle(name, where), where.package / name);
    EXPECT_EQ(textOf(openBundle(name, where)), "package");
    put(where.persistent[1], name, "extra", nullptr);
    EXPECT_EQ(textOf(openBundle(name, where)), "extra");
    put(where.persistent[0], name, "update", nullptr);
    EXPECT_EQ(*locateBundle(name, where), where.persistent[0] / name);
    EXPECT_EQ(textOf(openBundle(name, where)), "update");
    EXPECT_EQ(textOf(openBundle(name, where, /*packageOnly=*/true)), "package");
}

TEST_F(Locations, WithAKeyOnlyVerifiedDownloadsAreUsed) {
    struct Case {
        const char* label;
        const SigningKey* persistentSigner;  // nullptr: unsigned
        bool brokenPersistent;
        bool packageCopy;
        const char* expected;
        const char* logged;  // an error line holding this, or "" for no error
    } cases[] = {
        {"valid download", &key, false, true, "download", ""},
        {"unsigned download", nullptr, false, true, "package", "carries no signature"},
        {"foreign signature", &stranger, false, true, "package", "does not match"},
        {"broken download", &key, true, true, "package", "not a zip archive"},
        {"unsigned, no package copy", nullptr, false, false, "none", "not found"},
    };
    where.publicKey = key.publicKey();
    const std::string name = "ui/icons";
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir() / "data");
        std::filesystem::remove_all(dir() / "package");
        if (c.packageCopy)
            put(where.package, name, "package", nullptr);  // installed: trusted
        put(where.persistent[0], name, "download", c.persistentSigner);
        if (c.brokenPersistent)
            testing::writeFile(where.persistent[0] / name, {'P', 'K', 1, 2});
        m_log.sink().clear();
        EXPECT_EQ(textOf(openBundle(name, where)), c.expected) << c.label;
        if (*c.logged == '\0') {
            EXPECT_EQ(m_log.sink().count(app::LogLevel::Error, ""), 0u) << c.label;
        } else {
            EXPECT_EQ(m_log.sink().count(app::LogLevel::Error, c.logged), 1u) << c.label;
            if (c.persistentSigner != &key || c.brokenPersistent) {
                auto file = (where.persistent[0] / name).string();
                EXPECT_EQ(m_log.sink().count(app::LogLevel::Error, file), 1u) << c.label;
            }
        }
    }
}

TEST_F(Locations, UnsafeNamesNeverReachTheFileSystem) {
    // A file that a "../" name would reach from the package folder.
    put(dir() / "package", "secret", "secret", nullptr);
    for (const char* name : {"../secret", "..\\secret", "/etc/passwd", "C:secret"}) {
        m_log.sink().clear();
        EXPECT_FALSE(locateBundle(name, where)) << name;
        EXPECT_EQ(openBundle(name, where), nullptr) << name;
        EXPECT_EQ(m_log.sink().count(app::LogLevel::Error, "refused: the name"), 2u) << name;
    }
}

}  // namespace
}  // namespace pc::content
