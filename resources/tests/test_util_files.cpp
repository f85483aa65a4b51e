/*
 * Runs the file helpers of Util on real files in a temporary folder, then checks the answers that
 * depend on the platform and on the data and package folders. Those folders come from a
 * process-wide context: a test installs one with setContext, or leaves it cleared so that the
 * current Application is consulted instead. Expected failures come back as Status or result
 * values, so the tests look at ok() and the error text rather than catch exceptions.
 */
#include "resources/util.hpp"
#include "runtime/app/application.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace pc::resources {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

class UtilFiles : public ::testing::Test {
  protected:
    // Runs even when an ASSERT has ended the test early, so a context override cannot leak into
    // the next test.
    void TearDown() override { Util::clearContext(); }
    TempDir m_dir;
};

TEST_F(UtilFiles, DeletingFoldersAndFiles) {
    m_dir.write("tree/a/b.txt", "b");
    // The false flag refuses a folder that still has content. The nested folder is checked
    // afterwards to show that nothing was removed before the refusal.
    Status refused = Util::DelDir(m_dir / "tree", false);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("tree"), std::string::npos) << refused.error();
    EXPECT_TRUE(Util::DirExists(m_dir / "tree/a"));

    EXPECT_TRUE(Util::DelDir(m_dir / "tree", true).ok());
    EXPECT_FALSE(Util::DirExists(m_dir / "tree"));
    EXPECT_TRUE(Util::DelDir(m_dir / "tree", true).ok());  // already gone

    const fs::path file = m_dir.write("f.txt", "x");
    EXPECT_TRUE(Util::FileExists(file));
    EXPECT_FALSE(Util::DirExists(file));
    EXPECT_FALSE(Util::FileExists(m_dir.path()));
    // The two deletes treat the wrong kind of entry differently: DelDir on a file succeeds and
    // changes nothing, while FileDelete on a folder fails.
    EXPECT_TRUE(Util::DelDir(file, true).ok());  // not a folder: left alone
    EXPECT_TRUE(Util::FileExists(file));
    EXPECT_FALSE(Util::FileDelete(m_dir.path()).ok());
    EXPECT_TRUE(Util::FileDelete(file).ok());
    EXPECT_FALSE(Util::FileExists(file));
    // Deleting a missing file is a success, so callers need no existence check first.
    EXPECT_TRUE(Util::FileDelete(file).ok());
}

TEST_F(UtilFiles, MakePathExistCreatesParents) {
    const fs::path deep = m_dir / "x/y/z";
    EXPECT_TRUE(Util::MakePathExist(deep).ok());
    EXPECT_TRUE(Util::DirExists(deep));
    EXPECT_TRUE(Util::MakePathExist(deep).ok());
    const fs::path file = m_dir.write("plain", "p");
    // "plain" is a regular file, so no folder can be made below it, and the failure must reach the
    // caller through the Status.
    EXPECT_FALSE(Util::MakePathExist(file / "sub").ok());
}

TEST_F(UtilFiles, CopyDirMergesTreesAndOverwritesFiles) {
    m_dir.write("src/top.txt", "new top");
    m_dir.write("src/sub/deep.txt", "deep");
    // No file would bring this folder along, so it shows that folders are copied in their own
    // right.
    fs::create_directories(m_dir / "src/empty");
    m_dir.write("dst/top.txt", "old top");
    m_dir.write("dst/keep.txt", "keep");

    // A merge, not a mirror: top.txt exists on both sides and the source wins, while keep.txt
    // exists only in the destination and survives.
    ASSERT_TRUE(Util::CopyDir(m_dir / "src", m_dir / "dst").ok());
    EXPECT_EQ(readFile(m_dir / "dst/top.txt"), "new top");
    EXPECT_EQ(readFile(m_dir / "dst/sub/deep.txt"), "deep");
    EXPECT_EQ(readFile(m_dir / "dst/keep.txt"), "keep");
    EXPECT_TRUE(Util::DirExists(m_dir / "dst/empty"));

    ASSERT_TRUE(Util::CopyDir(m_dir / "src", m_dir / "fresh/copy").ok());
    EXPECT_EQ(readFile(m_dir / "fresh/copy/sub/deep.txt"), "deep");

    EXPECT_FALSE(Util::CopyDir(m_dir / "nosuch", m_dir / "dst2").ok());
    // The destination lies inside the source, where a recursive copy could keep finding its own
    // output. It has to be refused before the folder is created.
    Status into = Util::CopyDir(m_dir / "src", m_dir / "src/sub/again");
    EXPECT_FALSE(into.ok());
    EXPECT_FALSE(Util::DirExists(m_dir / "src/sub/again"));
}

TEST_F(UtilFiles, ReadingTextLengthAndContent) {
    const fs::path bom = m_dir.write("bom.txt", "\xEF\xBB\xBFhi");
    // The literal is split because a hex escape swallows each hex digit that follows, and "b" is
    // one.
    const fs::path bad = m_dir.write("bad.txt",
                                     "a\xFF"
                                     "b\xC0\xAF");
    EXPECT_EQ(Util::GetFileText(bom).value(), "hi");
    EXPECT_EQ(Util::GetFileContent(bom), "\xEF\xBB\xBFhi");  // a decoder keeps the mark here
    // Each undecodable byte turns into its own U+FFFD (EF BF BD): FF gives one, and C0 AF gives
    // two because neither byte is valid there.
    EXPECT_EQ(Util::GetFileText(bad).value(),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(Util::GetFileContent(bad),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD");
    // The length counts raw bytes, mark included: 3 + 2 = 5.
    EXPECT_EQ(Util::GetFileLength(bom), "5");

    const fs::path missing = m_dir / "missing.txt";
    // For a missing file the length and content helpers fall back to "0" and "", so GetFileText is
    // the one to call when the cause matters.
    EXPECT_EQ(Util::GetFileLength(missing), "0");
    EXPECT_EQ(Util::GetFileContent(missing), "");
    auto text = Util::GetFileText(missing);
    ASSERT_FALSE(text.ok());
    EXPECT_NE(text.error().find("missing.txt"), std::string::npos) << text.error();
}

TEST_F(UtilFiles, PrintLogToFileAppendsUnderTheLogsFolder) {
    Util::setContext({m_dir / "data", m_dir / "pkg", app::Platform::Android});
    ASSERT_TRUE(Util::PrintLogToFile("first", "run.log").ok());
    ASSERT_TRUE(Util::PrintLogToFile("second", "run.log").ok());
    // Each call adds its own newline, and the second keeps what the first wrote.
    EXPECT_EQ(readFile(m_dir / "data/logs/run.log"), "first\nsecond\n");
}

TEST_F(UtilFiles, PlatformDependentAnswers) {
    struct Case {
        app::Platform platform;
        int id;
        std::string relative;
    };
    const std::string data = (m_dir / "data").generic_string();
    const std::string pkg = (m_dir / "pkg").generic_string();
    // Mobile platforms answer with the data folder, Other with the package folder, and Editor with
    // the working directory whatever the context says. The last two end in a slash and the first
    // two do not, which matters to code that appends a name.
    const Case cases[] = {
        {app::Platform::Android, 1, "file://" + data},
        {app::Platform::IPhone, 2, "file://" + data},
        {app::Platform::Other, 2, "file://" + pkg + "/StreamingAssets/"},
        {app::Platform::Editor, 2,
         "file://" + fs::current_path().generic_string() + "/Assets/StreamingAssets/"},
    };
    for (const Case& c : cases) {
        Util::setContext({m_dir / "data", m_dir / "pkg", c.platform});
        EXPECT_EQ(Util::PlatformID(), c.id);
        EXPECT_EQ(Util::GetRelativePath(), c.relative);
        // The folder is absolute and brings its own slash, hence three. Searching backwards from
        // position 0 makes this a prefix test.
        EXPECT_EQ(Util::GetRelativePath().rfind("file:///", 0), 0u);
        EXPECT_EQ(Util::DataPath(), (m_dir / "data").string());
    }
}

TEST_F(UtilFiles, RuntimeFileCheckOnlyInTheEditor) {
    struct Case {
        app::Platform platform;
        std::vector<std::string> files;  // under pkg/StreamingAssets
        bool folder;
        int expected;
    };
    // Android gives 0 even with no folder at all. In the Editor the result stays -1 until
    // files.txt exists, whatever else the folder holds.
    const Case cases[] = {
        {app::Platform::Android, {}, false, 0},
        {app::Platform::Editor, {}, false, -1},
        {app::Platform::Editor, {}, true, -1},
        {app::Platform::Editor, {"ui/icons"}, true, -1},
        {app::Platform::Editor, {"ui/icons", "files.txt"}, true, 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.folder)
            fs::create_directories(dir / "pkg/StreamingAssets");
        for (const std::string& f : c.files)
            dir.write("pkg/StreamingAssets/" + f, "x");
        Util::setContext({dir / "data", dir / "pkg", c.platform});
        EXPECT_EQ(Util::CheckRuntimeFile(), c.expected);
    }
}

TEST_F(UtilFiles, WithoutAnOverrideTheCurrentApplicationIsRead) {
    Util::clearContext();
    app::Settings settings;
    settings.setPlatform(app::Platform::Other);
    // ApplicationInfo takes the package folder first, the reverse of the order in setContext.
    app::Application application(app::ApplicationInfo{m_dir / "pkg", m_dir / "data"}, settings);
    app::Application::setCurrent(&application);
    EXPECT_EQ(Util::DataPath(), (m_dir / "data").string());
    EXPECT_EQ(Util::PlatformID(), 2);
    EXPECT_EQ(Util::GetRelativePath(),
              "file://" + (m_dir / "pkg").generic_string() + "/StreamingAssets/");
    ASSERT_TRUE(Util::PrintLogToFile("line", "app.log").ok());
    EXPECT_EQ(readFile(m_dir / "data/logs/app.log"), "line\n");
    // The application is a local object, so its pointer has to be withdrawn before it dies. With
    // neither source left, DataPath is empty.
    app::Application::setCurrent(nullptr);
    EXPECT_EQ(Util::DataPath(), "");
}

}  // namespace
}  // namespace pc::resources
