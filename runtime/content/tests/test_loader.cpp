/*
 * Tests ContentLoader, which works on another thread and hands results back through callbacks. The
 * loader is created without automatic draining, so a callback can run only while a test calls
 * drain(), and the tests use this to check that nothing arrives early. Results land in
 * std::optional variables, which keeps "not called yet" apart from "called with null". Failures,
 * unloading in mid-flight and shutdown are covered as well as plain loads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "content_fixtures.hpp"
#include "runtime/content/content_loader.hpp"

namespace pc::content {
namespace {

using namespace std::chrono_literals;

// Asynchronous loads finish on the worker and are delivered on this thread by
// drain(); the tests drain until the callback ran or the deadline passed.
class Loader : public testing::ContentTest {
  protected:
    // Returns false after ten seconds, so a callback that never comes fails the test and does not
    // hang it. The condition is tested before the clock, and yielding gives the worker time to
    // run.
    template <class Pred>
    bool drainUntil(Pred done) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            loader.drain();
            std::this_thread::yield();
        }
        return true;
    }
    // The sheet is 16 x 8 and is split into two 8 x 8 sprites, a on the left and b starting at x =
    // 8. The text asset is there to show that loading sprites leaves it alone.
    std::filesystem::path sheetFile() {
        BundleWriter w;
        std::string e;
        EXPECT_TRUE(w.add("sheet", AssetKind::Texture, testing::makePng(16, 8), e));
        EXPECT_TRUE(w.addSprite("a", SpriteData{"sheet", {0, 0, 8, 8}}, e));
        EXPECT_TRUE(w.addSprite("b", SpriteData{"sheet", {8, 0, 8, 8}}, e));
        EXPECT_TRUE(w.add("readme", AssetKind::Text, "hi", e));
        auto file = dir() / "ui" / "sheet";
        testing::writeFile(file, testing::writeBundle(w, "ui/sheet"));
        return file;
    }

    ContentLoader loader{/*autoDrain=*/false};
    // Taken when the fixture is built, on the thread that later drains.
    std::thread::id mainThread = std::this_thread::get_id();
};

// Opens a file, then requests one sprite and all sprites at once, so that both requests need the
// same sheet. The results must share objects with each other and with a later synchronous load.
TEST_F(Loader, OpensAndLoadsOnTheWorkerAndDeliversAtTheDrain) {
    std::optional<Bundle*> opened;
    loader.openFile(sheetFile(), "ui/sheet", [&](Bundle* b) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        opened = b;
    });
    EXPECT_FALSE(opened);  // never inside the request
    ASSERT_TRUE(drainUntil([&] { return opened.has_value(); }));
    ASSERT_NE(*opened, nullptr);
    Bundle& b = **opened;

    std::optional<Asset*> sprite;
    std::optional<std::vector<Asset*>> sprites;
    // The capital letter checks that asynchronous lookups ignore case too.
    loader.loadAsset(b, "A", Sprite::staticType(), [&](Asset* a) { sprite = a; });
    loader.loadAllAssets(b, Sprite::staticType(), [&](std::vector<Asset*> all) { sprites = all; });
    EXPECT_FALSE(sprite);
    ASSERT_TRUE(drainUntil([&] { return sprite && sprites; }));
    ASSERT_NE(*sprite, nullptr);
    auto* a = static_cast<Sprite*>(*sprite);
    ASSERT_NE(a->texture(), nullptr);
    EXPECT_EQ(a->texture()->width(), 16);
    // Same objects as a synchronous load, and the texture was made once.
    EXPECT_EQ(b.loadAsset<Sprite>("a"), a);
    ASSERT_EQ(sprites->size(), 2u);
    EXPECT_EQ((*sprites)[0], a);
    EXPECT_EQ(static_cast<Sprite*>((*sprites)[1])->texture(), a->texture());
    // The sheet and two sprites; the readme was never asked for.
    EXPECT_EQ(AssetStore::size(), 3u);

    // An unknown name still gets its callback, with null, and not from inside the request.
    std::optional<Asset*> missing;
    loader.loadAsset(b, "nothing", Asset::staticType(), [&](Asset* x) { missing = x; });
    EXPECT_FALSE(missing);
    ASSERT_TRUE(drainUntil([&] { return missing.has_value(); }));
    EXPECT_EQ(*missing, nullptr);
    EXPECT_EQ(loader.outstanding(), 0u);
}

// Both requests are queued before the first is delivered, so the clash has to be caught although
// no bundle was open when they were made. Each request gets one callback, the first with the
// bundle and the second with null.
TEST_F(Loader, AFileOpenTwiceGivesNothingTheSecondTime) {
    auto file = sheetFile();
    std::vector<Bundle*> got;
    loader.openFile(file, "ui/sheet", [&](Bundle* b) { got.push_back(b); });
    loader.openFile(file, "ui/sheet", [&](Bundle* b) { got.push_back(b); });
    ASSERT_TRUE(drainUntil([&] { return got.size() == 2; }));
    EXPECT_NE(got[0], nullptr);
    EXPECT_EQ(got[1], nullptr);
    EXPECT_EQ(m_log.sink().count(app::LogLevel::Error, "already open"), 1u);

    std::optional<Bundle*> broken;
    loader.openMemory({'x'}, "ui/broken", [&](Bundle* b) { broken = b; });
    ASSERT_TRUE(drainUntil([&] { return broken.has_value(); }));
    EXPECT_EQ(*broken, nullptr);
    EXPECT_EQ(m_log.sink().count(app::LogLevel::Error, "bundle 'ui/broken'"), 1u);
}

// The bundle goes away after the requests and before any drain. Both callbacks must still run,
// with null and an empty list, and no asset may be created for the dead bundle.
TEST_F(Loader, ALoadWhoseBundleIsUnloadedMeanwhileGivesNothing) {
    Bundle* b = Bundle::openFile(sheetFile(), "ui/sheet");
    ASSERT_NE(b, nullptr);
    std::optional<Asset*> got;
    std::optional<std::vector<Asset*>> all;
    loader.loadAsset(*b, "sheet", Texture::staticType(), [&](Asset* a) { got = a; });
    loader.loadAllAssets(*b, Sprite::staticType(), [&](std::vector<Asset*> v) { all = v; });
    b->unload(true);
    ASSERT_TRUE(drainUntil([&] { return got && all; }));
    EXPECT_EQ(*got, nullptr);
    EXPECT_TRUE(all->empty());
    EXPECT_EQ(AssetStore::size(), 0u);
}

TEST_F(Loader, OpenByNameRefusesABadDownloadAndUsesThePackageCopy) {
    SigningKey key = SigningKey::generate();
    // Both files are written without a signing key, while the locations carry a public key. The
    // copy in the persistent folder is refused with an error that names its path, and the search
    // goes on to the package folder.
    BundleLocations where{{dir() / "data"}, dir() / "package", key.publicKey()};
    testing::writeFile(where.persistent[0] / "lua/lua", testing::textBundle("lua/lua", "evil"));
    testing::writeFile(where.package / "lua/lua", testing::textBundle("lua/lua", "good"));
    std::optional<Bundle*> got;
    loader.openBundle("lua/lua", where, false, [&](Bundle* b) { got = b; });
    ASSERT_TRUE(drainUntil([&] { return got.has_value(); }));
    ASSERT_NE(*got, nullptr);
    EXPECT_EQ((*got)->file(), where.package / "lua/lua");
    // The text tells the two copies apart, since both use the same bundle and asset names.
    EXPECT_EQ((*got)->loadAsset<TextAsset>("Patcher.lua_64.bytes")->text(), "good");
    EXPECT_EQ(m_log.sink().count(app::LogLevel::Error, (where.persistent[0] / "lua/lua").string()),
              1u);
}

// Destroys the loader with up to twenty requests pending and no drain, so none of their callbacks
// may run. It uses no fixture and therefore captures the log itself.
TEST(LoaderShutdown, DroppingTheLoaderWithWorkQueuedIsSafe) {
    app::LogCapture log;
    // Declared outside the inner block because the queued callbacks refer to it for as long as the
    // loader lives.
    bool called = false;
    {
        ContentLoader loader(false);
        for (int i = 0; i < 20; ++i) {
            loader.openMemory({'x'}, "ui/broken", [&](Bundle*) { called = true; });
        }
    }
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace pc::content
