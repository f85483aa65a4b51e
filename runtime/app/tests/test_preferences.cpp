/*
 * Checks the preference store and the atomic file writer. Values are set on one object, saved as
 * JSON in a temporary folder and read back through a second object or straight from the file.
 * Other tests plant a file first, to see how load treats wrong types and damaged content. Outcomes
 * are judged by return values, captured log lines and the names left in the folder.
 */
#include "runtime/app/preferences.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/app/atomic_file.hpp"
#include "runtime/app/log.hpp"
#include "temp_dir.hpp"

using namespace pc::app;
namespace fs = std::filesystem;

namespace {

// Sorted because a directory iterator gives its entries in no set order.
std::vector<std::string> folderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(Preferences, ValuesSurviveSaveAndLoad) {
    TempDir dir;
    // The sub folder does not exist yet, so save has to create it.
    fs::path file = dir / "sub/preferences.json";
    {
        Preferences p(file);
        ASSERT_TRUE(p.load()) << "a missing file is an empty set, not an error";
        EXPECT_TRUE(p.setString("lan", "tw"));
        EXPECT_TRUE(p.setString("name", "ünï ✓"));
        p.setInt("count", -7);
        p.setInt("big", std::numeric_limits<int>::max());
        EXPECT_TRUE(p.setFloat("volume", 0.1f));
        EXPECT_TRUE(p.setFloat("whole", 3.0f));
        ASSERT_TRUE(p.save());
    }
    Preferences p(file);
    ASSERT_TRUE(p.load());
    EXPECT_EQ(p.getString("lan"), "tw");
    EXPECT_EQ(p.getString("name"), "ünï ✓");
    EXPECT_EQ(p.getInt("count"), -7);
    EXPECT_EQ(p.getInt("big"), std::numeric_limits<int>::max());
    // Compared exactly: the number in the file must turn back into the very same float.
    EXPECT_EQ(p.getFloat("volume"), 0.1f);
    EXPECT_EQ(p.getFloat("whole", -1), 3.0f) << "a whole float must come back as a float";
    EXPECT_TRUE(p.hasKey("lan"));
    p.deleteKey("lan");
    EXPECT_FALSE(p.hasKey("lan"));
    EXPECT_EQ(p.getString("lan", "dflt"), "dflt");
}

TEST(Preferences, WrongTypeOrMissingKeyGivesTheDefault) {
    TempDir dir;
    writeText(dir / "p.json",
              R"({"s": "text", "i": 5, "f": 2.5, "b": true, "n": null, "huge": 9999999999,
                  "neg": -9999999999, "list": [1]})");
    Preferences p(dir / "p.json");
    ASSERT_TRUE(p.load());
    struct Case {
        const char* key;
        bool stringIsDefault, intIsDefault, floatIsDefault;
    } cases[] = {
        {"s", false, true, true},  {"i", true, false, true},   {"f", true, true, false},
        {"b", true, true, true},   {"n", true, true, true},    {"huge", true, true, true},
        {"neg", true, true, true}, {"list", true, true, true}, {"absent", true, true, true},
    };
    // Each default is a value missing from the file, so getting it back shows that the read was
    // refused. For "i": 5, getInt gives 5, but getString gives "D" and getFloat gives -99. The two
    // ten-digit integers do not fit an int and give the default from all three getters.
    for (const Case& c : cases) {
        EXPECT_EQ(p.getString(c.key, "D") == "D", c.stringIsDefault) << c.key;
        EXPECT_EQ(p.getInt(c.key, -99) == -99, c.intIsDefault) << c.key;
        EXPECT_EQ(p.getFloat(c.key, -99.0f) == -99.0f, c.floatIsDefault) << c.key;
    }
}

// Loading and saving must carry the boolean and the list through unchanged, next to the integer
// added in between.
TEST(Preferences, KeepsValuesOfOtherKindsWhenSaving) {
    TempDir dir;
    writeText(dir / "p.json", R"({"flag": true, "list": [1, "a"]})");
    Preferences p(dir / "p.json");
    ASSERT_TRUE(p.load());
    p.setInt("x", 1);
    ASSERT_TRUE(p.save());
    auto saved = nlohmann::json::parse(readText(dir / "p.json"));
    EXPECT_EQ(saved["flag"], true);
    EXPECT_EQ(saved["list"], nlohmann::json::parse(R"([1, "a"])"));
    EXPECT_EQ(saved["x"], 1);
}

TEST(Preferences, RefusesValuesTheFileCannotHold) {
    TempDir dir;
    Preferences p(dir / "p.json");
    p.setString("keep", "ok");
    // These two bytes are not valid UTF-8, which JSON text needs.
    EXPECT_FALSE(p.setString("bad", std::string("\xff\xfe", 2)));
    // JSON has no way to write NaN or infinity, so both are refused when set rather than when
    // saved.
    EXPECT_FALSE(p.setFloat("nan", std::nanf("")));
    EXPECT_FALSE(p.setFloat("inf", std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(p.hasKey("bad"));
    EXPECT_FALSE(p.hasKey("nan"));
    ASSERT_TRUE(p.save()) << "refused values must not spoil the save of the others";
    Preferences q(dir / "p.json");
    ASSERT_TRUE(q.load());
    EXPECT_EQ(q.getString("keep"), "ok");
}

// Four kinds of damage: a cut-off object, an array, a bare string and an empty file. The array and
// the string are valid JSON but not an object, so they count as corrupt too. Load returns false,
// yet the store can still be filled and saved.
TEST(Preferences, CorruptFileIsSetAsideNotLost) {
    struct Case {
        const char* content;
    } cases[] = {{"{\"lan\": \"tw\""}, {"[1, 2, 3]"}, {"\"just text\""}, {""}};
    for (const Case& c : cases) {
        TempDir dir;
        writeText(dir / "preferences.json", c.content);
        LogCapture capture;
        Preferences p(dir / "preferences.json");
        EXPECT_FALSE(p.load()) << c.content;
        EXPECT_EQ(capture.sink().count(LogLevel::Error, (dir / "preferences.json").string()), 1u);
        EXPECT_EQ(readText(dir / "preferences.json.bad"), c.content);
        EXPECT_FALSE(p.hasKey("lan"));
        p.setString("lan", "cn");
        ASSERT_TRUE(p.save());
        EXPECT_EQ(readText(dir / "preferences.json.bad"), c.content) << "the save keeps the copy";
    }
}

// The first copy takes the .bad name; the next finds it taken and goes to .bad.2.
TEST(Preferences, SecondCorruptFileDoesNotOverwriteTheFirstCopy) {
    TempDir dir;
    LogCapture capture;
    writeText(dir / "p.json", "first{");
    Preferences(dir / "p.json").load();
    writeText(dir / "p.json", "second{");
    Preferences(dir / "p.json").load();
    EXPECT_EQ(readText(dir / "p.json.bad"), "first{");
    EXPECT_EQ(readText(dir / "p.json.bad.2"), "second{");
}

TEST(Preferences, SaveReplacesTheFileAndLeavesNoTemporary) {
    TempDir dir;
    writeText(dir / "p.json", R"({"old": 1})");
    Preferences p(dir / "p.json");
    ASSERT_TRUE(p.load());
    p.deleteAll();
    p.setInt("new", 2);
    ASSERT_TRUE(p.save());
    // A leftover temporary file would show up as a second name here.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"p.json"});
    EXPECT_EQ(nlohmann::json::parse(readText(dir / "p.json")),
              nlohmann::json::parse(R"({"new": 2})"));
}

TEST(Preferences, FailedSaveKeepsTheOldFileAndReports) {
    TempDir dir;
    // A folder where the file should be: the final rename cannot replace it.
    fs::create_directories(dir / "p.json");
    writeText(dir / "p.json/inside", "keep");
    LogCapture capture;
    Preferences p(dir / "p.json");
    p.setInt("x", 1);
    EXPECT_FALSE(p.save());
    EXPECT_EQ(capture.sink().count(LogLevel::Error, "cannot save"), 1u);
    EXPECT_EQ(readText(dir / "p.json/inside"), "keep");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"p.json"})
        << "the temporary file is removed";
    // A failed save must not clear the mark for unsaved changes; otherwise this call would have
    // nothing to write.
    EXPECT_FALSE(p.saveIfChanged()) << "still unsaved, so it is tried again";
}

// An empty string means success. The first write creates the folders a/b, and the second replaces
// the whole content.
TEST(AtomicFile, CreatesMissingFoldersAndOverwrites) {
    TempDir dir;
    fs::path file = dir / "a/b/c.txt";
    EXPECT_EQ(writeFileAtomically(file, "one"), "");
    EXPECT_EQ(writeFileAtomically(file, "two"), "");
    EXPECT_EQ(readText(file), "two");
    EXPECT_EQ(folderEntries(dir / "a/b"), std::vector<std::string>{"c.txt"});
}
