/*
 * Opens real bundle files through Util::LoadABFromFile and checks which of several copies was
 * chosen. A case writes copies of one bundle into different folders, each holding a text that
 * names its origin, then sets the context with the folders and perhaps a public key. Loading the
 * bundle and reading that text back reveals the choice. Both the folder order and the signature
 * matter, since a persistent copy that fails the key check gives way to the package copy. Loaded
 * bundles and the context are shared state, so every test ends by resetting both.
 */
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/content/bundle_writer.hpp"
#include "runtime/content/signature.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace pc::resources {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// One bundle "ui/notes" holding the text asset "note.txt", whose text tells
// which copy was opened.
class LoadBundleFile : public ::testing::Test {
  protected:
    void SetUp() override {
        m_key = content::SigningKey::generate();
        m_root = m_dir.path();
    }
    void TearDown() override {
        // Also catches a bundle left loaded by a test that stopped early, before the next test
        // opens the same name.
        content::Bundle::unloadAll(true);
        Util::clearContext();
    }

    // ASSERT macros work only in functions returning void, and a failure leaves just this helper,
    // not the test that called it.
    void writeCopy(std::string_view folder, std::string_view text, bool sign) {
        content::BundleWriter writer;
        std::string error;
        ASSERT_TRUE(writer.add("note.txt", content::AssetKind::Text, std::string(text), error))
            << error;
        std::vector<uint8_t> bytes;
        // A null key writes the bundle unsigned.
        ASSERT_TRUE(writer.write("ui/notes", sign ? &*m_key : nullptr, bytes, error)) << error;
        const fs::path file = m_root / folder / "ui/notes";
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << std::string(bytes.begin(), bytes.end());
    }
    // The key handed over is the public half of the one writeCopy signs with, so signed copies
    // match it.
    void useContext(bool withKey) {
        Util::setContext({m_root / "data", m_root / "pkg", app::Platform::Android,
                          withKey ? m_key->publicKey().toBase64() : std::string()});
    }
    // The text of the copy opened, or "" for none; the bundle is unloaded again.
    std::string openedCopy(std::string_view name, bool fromPkg) {
        content::Bundle* bundle = Util::LoadABFromFile(name, fromPkg);
        if (!bundle)
            return "";
        auto* note = bundle->loadAsset<content::TextAsset>("note.txt");
        // The text is copied out before the unload below. "?" marks a bundle that opened without a
        // readable note, keeping it apart from the empty result for no bundle.
        std::string text = note ? std::string(note->text()) : "?";
        bundle->unload(true);
        return text;
    }

    TempDir m_dir;
    fs::path m_root;  // the tree of the current case, inside m_dir
    std::optional<content::SigningKey> m_key;
};

TEST_F(LoadBundleFile, PicksTheCopyByFolderOrderAndSignature) {
    struct Case {
        const char* title;
        bool persistent, persistentSigned, extra, package, withKey, fromPkg;
        std::string expected;
    };
    // The two download rows differ only in the signature: with a key set, the signed persistent
    // copy opens and the unsigned one is passed over. The package copy opens in that last case
    // although it is unsigned itself. "package asked for" has all three copies, so only fromPkg
    // can explain its result.
    const Case cases[] = {
        {"persistent first", true, false, true, true, false, false, "persistent"},
        {"extra before package", false, false, true, true, false, false, "extra"},
        {"package only", false, false, false, true, false, false, "package"},
        {"package asked for", true, false, true, true, false, true, "package"},
        {"signed download accepted", true, true, false, true, true, false, "persistent"},
        {"unsigned download refused", true, false, false, true, true, false, "package"},
        {"nowhere", false, false, false, false, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The title doubles as the folder name, so titles must differ; a repeated one would find
        // the copies of the earlier case.
        m_root = m_dir / c.title;  // a fresh tree per case
        if (c.persistent)
            writeCopy("data/StreamingAssets", "persistent", c.persistentSigned);
        if (c.extra)
            writeCopy("data/ExAssets", "extra", false);
        if (c.package)
            writeCopy("pkg/StreamingAssets", "package", false);
        useContext(c.withKey);
        EXPECT_EQ(openedCopy("ui/notes", c.fromPkg), c.expected);
    }
}

TEST_F(LoadBundleFile, UnsafeNamesAndUnusableKeysOpenNothingOutsideThePackage) {
    writeCopy("data/StreamingAssets", "persistent", false);
    writeCopy("pkg/StreamingAssets", "package", false);
    useContext(false);
    {
        // The block ends this capture before the second one begins, so each count covers a single
        // load.
        app::LogCapture capture;
        EXPECT_EQ(Util::LoadABFromFile("../data/StreamingAssets/ui/notes"), nullptr);
        EXPECT_EQ(capture.sink().count(app::LogLevel::Error, "LoadABFromFile"), 1u);
    }
    // An unusable key does not switch the check off. Without a key the unsigned persistent copy
    // would open, as in "persistent first"; here it is passed over and the package copy opens.
    Util::setContext({m_root / "data", m_root / "pkg", app::Platform::Android, "not-a-key"});
    // Starts after setContext, so the one error counted comes from the load.
    app::LogCapture capture;
    EXPECT_EQ(openedCopy("ui/notes", false), "package");
    EXPECT_EQ(capture.sink().count(app::LogLevel::Error, "content public key is unusable"), 1u);
}

}  // namespace
}  // namespace pc::resources
