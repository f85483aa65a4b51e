/*
 * Checks which folder a bundle name resolves to: StreamingAssets in the persistent folder, then
 * ExAssets beside it, then the package. The tests place dummy files in a temporary tree and
 * compare the resulting path with the folder expected to win; the files are no real bundles, since
 * a lookup does not open them. Most tests build a BundleLocator directly. The last one goes
 * through Util, whose folders come from a shared context that must be set before the calls and
 * cleared afterwards.
 */
#include "resources/bundle_locator.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace pc::resources {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A persistent folder and a package folder with the bundle "ui/icons" placed
// in the folders each case asks for.
class BundleLookup : public ::testing::Test {
  protected:
    fs::path persistent() const { return m_dir / "data"; }
    fs::path package() const { return m_dir / "pkg/StreamingAssets"; }
    BundleLocator locator() const { return BundleLocator(persistent(), package()); }
    void place(const fs::path& folder, std::string_view name) {
        // TempDir::write wants a path relative to its root while folder already includes that
        // root, so the root is stripped first.
        m_dir.write((folder / name).lexically_relative(m_dir.path()).string(), "zip");
    }

    TempDir m_dir;
};

TEST_F(BundleLookup, SearchesPersistentThenExtraThenPackage) {
    struct Case {
        bool inPersistent, inExtra, inPackage;
        std::string expectedFolder;  // "data/StreamingAssets", "data/ExAssets" or "pkg/..."
    };
    const Case cases[] = {
        {true, true, true, "data/StreamingAssets"},
        {true, false, true, "data/StreamingAssets"},
        {false, true, true, "data/ExAssets"},
        {false, false, true, "pkg/StreamingAssets"},
        // Not checked: the open reports the missing file.
        {false, false, false, "pkg/StreamingAssets"},
    };
    for (const Case& c : cases) {
        // Each row needs an empty tree. In a shared one, the persistent copy from the first row
        // would also win in the third, which expects ExAssets.
        TempDir dir;
        const BundleLocator l(dir / "data", dir / "pkg/StreamingAssets");
        if (c.inPersistent)
            dir.write("data/StreamingAssets/ui/icons", "p");
        if (c.inExtra)
            dir.write("data/ExAssets/ui/icons", "x");
        if (c.inPackage)
            dir.write("pkg/StreamingAssets/ui/icons", "k");
        auto uri = l.fileUri("ui/icons");
        ASSERT_TRUE(uri.ok()) << uri.error();
        EXPECT_EQ(fs::path(uri.value()), dir / c.expectedFolder / "ui/icons");

        // Passing true skips the search: the package path is expected even in rows where a
        // persistent or extra copy exists.
        auto fromPackage = l.loadPath("ui/icons", true);
        ASSERT_TRUE(fromPackage.ok());
        EXPECT_EQ(fromPackage.value(), dir / "pkg/StreamingAssets/ui/icons");
    }
}

TEST_F(BundleLookup, AFolderOfTheBundlesNameIsNotABundleFile) {
    // A bare existence test would accept this directory. The lookup has to ask for a file, and so
    // falls through to the package path.
    fs::create_directories(persistent() / "StreamingAssets/ui/icons");
    auto uri = locator().fileUri("ui/icons");
    ASSERT_TRUE(uri.ok());
    EXPECT_EQ(fs::path(uri.value()), package() / "ui/icons");
}

TEST_F(BundleLookup, WebNamesPassThroughButAreNoFile) {
    // The address must come back unchanged, capitals and query included, while loadPath fails
    // because there is no local path to give.
    const std::string web = "http://cdn.test/StreamingAssets/ui/icons?ver=3";
    auto uri = locator().fileUri(web);
    ASSERT_TRUE(uri.ok());
    EXPECT_EQ(uri.value(), web);
    EXPECT_FALSE(locator().loadPath(web, false).ok());
}

TEST_F(BundleLookup, UnsafeNamesAreRefusedWithTheirName) {
    // Would resolve to a real file outside the bundle folders.
    m_dir.write("secret", "s");
    // Two steps up from data/StreamingAssets or pkg/StreamingAssets is the temporary root, so
    // "../../secret" points at the file just written.
    for (std::string name : {"../../secret", "..\\secret", "/etc/passwd", "c:/x"}) {
        auto uri = locator().fileUri(name);
        ASSERT_FALSE(uri.ok()) << name;
        EXPECT_NE(uri.error().find(name), std::string::npos) << uri.error();
        EXPECT_FALSE(locator().loadPath(name, true).ok()) << name;
    }
}

TEST_F(BundleLookup, ExtraBundleTestLooksOnlyInExAssets) {
    place(persistent() / "ExAssets", "ui/icons");
    // These copies sit in the two folders that must not be searched; if either were, the
    // "ui/flags@flag" check below would turn true.
    place(package(), "ui/flags");
    place(persistent() / "StreamingAssets", "ui/flags");
    const BundleLocator l = locator();
    // Takes a whole address, not just a bundle name: marks are cut off and capitals lowered before
    // the file test.
    EXPECT_TRUE(l.hasExFile("UI/Icons@Flag$Red"));
    EXPECT_TRUE(l.hasExFile("ui/icons$red"));
    EXPECT_TRUE(l.hasExFile("ui/icons"));
    EXPECT_FALSE(l.hasExFile("ui/flags@flag"));
    EXPECT_TRUE(l.hasExFile("ui/icons#flag", '#', '%'));

    app::LogCapture capture;
    // The logged name shows the order of work: the address is cut at '@' and lower-cased before
    // the name is refused.
    EXPECT_FALSE(l.hasExFile("../ExAssets/ui/icons@flag"));
    EXPECT_EQ(capture.sink().count(app::LogLevel::Error, "../exassets/ui/icons"), 1u);
}

TEST_F(BundleLookup, UtilUsesTheContextFolders) {
    place(persistent() / "ExAssets", "ui/icons");
    // The context takes the package root "pkg", whereas BundleLocator takes the StreamingAssets
    // folder inside it; Util adds that last part, as the "ui/other" result shows.
    Util::setContext({persistent(), m_dir / "pkg", app::Platform::Android});
    auto uri = Util::GetABFileURI("ui/icons");
    ASSERT_TRUE(uri.ok());
    EXPECT_EQ(fs::path(uri.value()), persistent() / "ExAssets/ui/icons");
    EXPECT_EQ(fs::path(Util::GetABFileURI("ui/other").value()), package() / "ui/other");
    EXPECT_TRUE(Util::HasExABFile("ui/icons@x"));

    app::LogCapture capture;
    EXPECT_FALSE(Util::GetABFileURI("../x").ok());
    EXPECT_EQ(capture.sink().count(app::LogLevel::Error, "GetABFileURI"), 1u);
    // The context outlives this test, and its folders are deleted with the fixture.
    Util::clearContext();
}

}  // namespace
}  // namespace pc::resources
