/*
 * Runs the asset service against a small package in a temporary directory and checks what
 * callbacks receive, which bundles stay open and how reference counts move. The fixture writes the
 * bundles and their manifest, adds the service to a scene object and drives it through a frame
 * loop, so loads advance as frames are run. Most tests call initialize first, because short names
 * and dependencies are resolved from the manifest it loads. They then make requests, run frames
 * with runUntil until the callbacks have fired, and compare counts, open bundles and the captured
 * log.
 */
#include "resources/resource_manager.hpp"

#include "framework/facade.hpp"
#include "framework/manager_name.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/asset_store.hpp"
#include "runtime/content/bundle_writer.hpp"
#include "runtime/content/signature.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace pc::resources {
namespace {

namespace fs = std::filesystem;
using app::LogLevel;
using content::AssetKind;
using content::Bundle;

// Fills the image with the value 200, four bytes to a pixel. The product is taken in int before
// the cast, which is ample for the sizes used here: the largest, 4 by 4, gives 64 bytes.
std::string makePng(int w, int h) {
    return content::encodePng(w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 200));
}

struct Stored {
    std::string name;
    AssetKind kind;
    std::string bytes;
};

// What one callback received: asset names ("-" for an empty entry).
struct Got {
    // Kept apart from bundle because a failed load also calls back, with a null bundle.
    bool called = false;
    Bundle* bundle = nullptr;
    std::vector<std::string> names;
    std::string url;
};

// A package of small bundles and its manifest, a frame loop over a manual
// clock, and the asset service on "GameManager".
//   ui/base                      texture "base", text "readme"
//   ui/common   -> ui/base       template "common"
//   ui/icons    -> ui/common     textures icons@flag (2x2), icons@other (3x3),
//                                sprite icons@star, template icons@tpl
//   model/npc/npc                template npc@carlight
//   ui/gone                      listed, no file
//   ui/needsgone -> ui/gone      text "x"
//   ui/solo                      text "solo" (which copy: see writeSolo)
class AssetService : public ::testing::Test {
  protected:
    // Static state left by an earlier test is reset before anything is built on it. The object is
    // created before the service that sits on it, and the loop is made once its scene and clock
    // are ready. Writing the package last is early enough, since no bundle is opened before a test
    // asks for one.
    void SetUp() override {
        framework::Facade::resetManagersForTests();
        m_scene = &scene::Scene::resetCurrent();
        m_root = m_dir.path();
        useKey(false);
        m_scene->createObject("GameManager");
        m_rm = framework::AppFacade::Instance().AddManager<ResourceManager>(
            framework::ManagerName::Resource);
        // Every frame moves this clock by the same step, however long the frame really took, so
        // timing in the scene does not depend on the machine.
        m_clock.setAdvancePerFrame(0.1);
        m_loop = std::make_unique<loop::FrameLoop>(*m_scene, m_clock);
        writePackage();
    }
    // The loop goes first because it was built on the scene that is replaced below. Unused assets
    // are dropped after the managers and the scene are reset, so that what only those held no
    // longer counts as used.
    void TearDown() override {
        m_loop.reset();
        Bundle::unloadAll(true);
        framework::Facade::resetManagersForTests();
        scene::Scene::resetCurrent();
        content::AssetStore::unloadUnused();
        Util::clearContext();
    }

    // May be called again in the middle of a test: the signature test replaces the context between
    // loads, and the next load follows the new one.
    void useKey(bool withKey) {
        Util::setContext({m_root / "data", m_root / "pkg", app::Platform::Android,
                          withKey ? m_key.publicKey().toBase64() : std::string()});
    }
    // Builds a bundle in memory and then stores it as a file. The ASSERT macros leave only this
    // helper, so after a failure the caller carries on although the test is already marked as
    // failed.
    void writeBundle(const fs::path& folder, const std::string& name,
                     const std::vector<Stored>& assets, const content::SigningKey* key = nullptr,
                     bool withSprite = false) {
        content::BundleWriter w;
        std::string e;
        for (const Stored& a : assets) {
            ASSERT_TRUE(w.add(a.name, a.kind, a.bytes, e)) << e;
        }
        if (withSprite) {
            // The sprite refers to the texture icons@flag by name, so withSprite is set just for
            // the bundle that holds that texture, and the sprite is added after it.
            ASSERT_TRUE(w.addSprite("icons@star", {"icons@flag", {0, 0, 1, 1}}, e)) << e;
        }
        std::vector<uint8_t> bytes;
        // A null key leaves the bundle unsigned.
        ASSERT_TRUE(w.write(name, key, bytes, e)) << e;
        // TempDir takes a path below its own directory, so the root is taken off again; ui/base in
        // the package becomes pkg/StreamingAssets/ui/base.
        m_dir.write(fs::relative(folder / name, m_root).string(),
                    std::string(bytes.begin(), bytes.end()));
    }
    fs::path pkg() const { return m_root / "pkg" / "StreamingAssets"; }
    // The text tells the copies apart: the package's and the downloaded one have the same bundle
    // name and the same asset name, so a test can see which was opened only by reading it.
    void writeSolo(const fs::path& folder, const std::string& text, bool sign) {
        writeBundle(folder, "ui/solo", {{"solo", AssetKind::Text, text}}, sign ? &m_key : nullptr);
    }
    void writePackage() {
        // Each entry names its direct dependencies only; ui/icons lists ui/common and reaches
        // ui/base through it. The last field is filler, the same 64 letters for every bundle.
        std::vector<content::ManifestEntry> entries = {
            {"ui/base", {}, {}, std::string(64, 'a')},
            {"ui/common", {"ui/base"}, {}, std::string(64, 'a')},
            {"ui/icons", {"ui/common"}, {}, std::string(64, 'a')},
            {"model/npc/npc", {}, {}, std::string(64, 'a')},
            {"ui/gone", {}, {}, std::string(64, 'a')},
            {"ui/needsgone", {"ui/gone"}, {}, std::string(64, 'a')},
            {"ui/solo", {}, {}, std::string(64, 'a')},
        };
        std::string e;
        auto manifest = content::ManifestData::build(entries, e);
        ASSERT_TRUE(manifest) << e;
        // The manifest travels as an asset inside a bundle of its own, which is why
        // StreamingAssets shows up among the open bundles and has a reference count like the
        // others.
        writeBundle(pkg(), "StreamingAssets",
                    {{"AssetBundleManifest", AssetKind::Manifest, manifest->serialize()}});
        writeBundle(
            pkg(), "ui/base",
            {{"base", AssetKind::Texture, makePng(4, 4)}, {"readme", AssetKind::Text, "r"}});
        writeBundle(pkg(), "ui/common", {{"common", AssetKind::Template, R"({"name":"c"})"}});
        // Two textures are stored so that a test can tell a lookup by name from one that takes the
        // first texture it meets.
        writeBundle(pkg(), "ui/icons",
                    {{"icons@flag", AssetKind::Texture, makePng(2, 2)},
                     {"icons@other", AssetKind::Texture, makePng(3, 3)},
                     {"icons@tpl", AssetKind::Template, R"({"name":"t"})"}},
                    nullptr, true);
        writeBundle(pkg(), "model/npc/npc",
                    {{"npc@carlight", AssetKind::Template, R"({"name":"light"})"}});
        // This file is complete, so a failed load of ui/needsgone must come from ui/gone, for
        // which no file is written.
        writeBundle(pkg(), "ui/needsgone", {{"x", AssetKind::Text, "x"}});
        writeSolo(pkg(), "package", false);
    }

    // Tests the condition before each frame, so one that already holds runs no frame at all. The
    // limit of ten seconds is real time, because the manual clock would say nothing about how long
    // a stuck load has kept the test waiting. Returns false on timeout, for the caller to assert
    // on.
    template <class Pred>
    bool runUntil(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            m_loop->frame();
        }
        return true;
    }
    // The callback alone does not prove that the manifest was loaded, since it also runs after a
    // failure; tests that depend on the manifest check it or fail on their first short name.
    void initialize() {
        bool inited = false;
        m_rm->Initialize("StreamingAssets", [&] { inited = true; });
        ASSERT_TRUE(runUntil([&] { return inited; }));
    }
    // The callback keeps a reference to got, which must therefore outlive the request. Names are
    // appended and not replaced, so one Got serves one request.
    AssetCallback recorder(Got& got) {
        return [&got](Bundle* b, const AssetList& objects, const std::string& url) {
            got.called = true;
            got.bundle = b;
            got.url = url;
            for (content::Asset* a : objects)
                got.names.push_back(a ? a->name() : "-");
        };
    }
    // Loads and runs frames until the callback ran.
    Got load(const scene::TypeInfo& type, std::string_view bundle, std::vector<std::string> names,
             bool sub = false) {
        Got got;
        m_rm->LoadAsset(type, bundle, std::move(names), "u", recorder(got), {}, sub);
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns a Got.
        EXPECT_TRUE(runUntil([&] { return got.called; }));
        return got;
    }
    // The reference count, or nullopt when the service does not find it loaded.
    std::optional<int> count(std::string_view name) {
        // 0 and nullopt are different answers: a bundle opened just as a dependency is loaded with
        // a count of 0, as ui/common is when ui/icons is requested.
        AssetBundleInfo* info = m_rm->GetLoadedAssetBundle(name);
        return info ? std::optional<int>(info->m_ReferencedCount) : std::nullopt;
    }
    // Falls back to the name as given when it cannot be resolved. A failed lookup of a short name
    // logs an error, so a test that counts errors must not pass an unknown one here.
    std::string keyOf(std::string_view name) {
        return m_rm->GetRealAssetPath(name).value_or(std::string(name));
    }
    // Asks the bundle layer and not the service, so it also shows a bundle that the service no
    // longer has on record.
    static std::vector<std::string> openBundles() {
        std::vector<std::string> out;
        for (Bundle* b : Bundle::loaded())
            out.push_back(b->bundleName());
        return out;
    }

    testing::TempDir m_dir;
    fs::path m_root;
    // One key pair lasts for the whole test, so that the copies signed by writeSolo match the
    // public key handed over by useKey.
    content::SigningKey m_key = content::SigningKey::generate();
    scene::Scene* m_scene = nullptr;
    ResourceManager* m_rm = nullptr;
    // Declared before the loop that refers to it, so it is destroyed after the loop.
    loop::ManualClock m_clock;
    std::unique_ptr<loop::FrameLoop> m_loop;
    // Collects messages over the whole test; a test clears the sink before a step when it wants to
    // count that step's messages alone.
    app::LogCapture m_log;
};

TEST_F(AssetService, ShortNamesNeedTheManifest) {
    EXPECT_EQ(m_rm->GetRealAssetPath("icons"), std::nullopt);
    EXPECT_EQ(m_log.sink().count(LogLevel::Error, "GetRealAssetPath Error:>>icons"), 1u);
    // A name with a slash is taken as a full path and just lowercased, so it resolves before there
    // is a manifest.
    EXPECT_EQ(m_rm->GetRealAssetPath("UI/Icons"), "ui/icons");
    EXPECT_EQ(m_rm->assetBundleManifest(), nullptr);

    initialize();
    ASSERT_NE(m_rm->assetBundleManifest(), nullptr);
    EXPECT_EQ(m_rm->GetRealAssetPath("icons"), "ui/icons");
    // A short name is matched, ignoring case, against the last part of a full path: NPC finds
    // model/npc/npc.
    EXPECT_EQ(m_rm->GetRealAssetPath("NPC"), "model/npc/npc");
    // The manifest's own bundle keeps its capitals, unlike the names that are listed in it.
    EXPECT_EQ(m_rm->GetRealAssetPath("StreamingAssets"), "StreamingAssets");
    EXPECT_EQ(count("StreamingAssets"), 1);

    // An unknown short name is answered at once with nothing; nothing queued.
    Got got;
    m_rm->LoadAsset<content::TextAsset>("nothere", {"a"}, "u", recorder(got));
    EXPECT_TRUE(got.called);
    EXPECT_EQ(got.bundle, nullptr);
    EXPECT_TRUE(got.names.empty());
    EXPECT_FALSE(m_rm->hasQueueEntry("nothere"));
    EXPECT_EQ(m_log.sink().count(LogLevel::Error, "GetRealAssetPath Error:>>nothere"), 1u);
}

// The callback says that the attempt is over, not that it worked: the manifest pointer stays null
// and short names still cannot be resolved.
TEST_F(AssetService, InitializeWithoutAManifestStillCallsBack) {
    fs::remove(pkg() / "StreamingAssets");
    bool inited = false;
    m_rm->Initialize("StreamingAssets", [&] { inited = true; });
    ASSERT_TRUE(runUntil([&] { return inited; }));
    EXPECT_EQ(m_rm->assetBundleManifest(), nullptr);
    EXPECT_EQ(m_log.sink().count(LogLevel::Error, "OnLoadAsset--->>>StreamingAssets"), 1u);
    EXPECT_EQ(m_rm->GetRealAssetPath("icons"), std::nullopt);
}

TEST_F(AssetService, DependenciesLoadFirstAndUnloadAfter) {
    initialize();
    // The list is taken inside the callback, because that is the moment by which each dependency
    // must already be open.
    std::vector<std::string> openInCallback;
    Got got;
    // The asset is asked for in capitals and found as icons@flag, so asset names are matched
    // without regard to case.
    m_rm->LoadAsset<content::Texture>("icons", {"ICONS@FLAG"}, "u",
                                      [&](Bundle* b, const AssetList& o, const std::string& u) {
                                          openInCallback = openBundles();
                                          recorder(got)(b, o, u);
                                      });
    ASSERT_TRUE(runUntil([&] { return got.called; }));
    EXPECT_EQ(got.names, std::vector<std::string>{"icons@flag"});
    EXPECT_EQ(got.url, "u");
    EXPECT_EQ(openInCallback,
              (std::vector<std::string>{"StreamingAssets", "ui/base", "ui/common", "ui/icons"}));
    // The record holds indirect dependencies as well: the manifest gives ui/icons only ui/common,
    // and ui/base comes in through that one, ahead of it.
    EXPECT_EQ(m_rm->dependencyRecord("ui/icons"),
              (std::vector<std::string>{"ui/base", "ui/common"}));

    // Twice over: the second load finds the stale record ui/common kept from
    // being released only as a dependency, and the counts come out the same.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Round 0 uses the load made above; round 1 has to load again, because the first round
        // ended by closing everything but the manifest's bundle.
        if (round == 1) {
            ASSERT_TRUE(load(content::Texture::staticType(), "icons", {"icons@flag"}).bundle);
        }
        // ui/base was found loaded by ui/common's load; ui/common was loaded
        // fresh as a dependency and stays at 0.
        EXPECT_EQ(count("ui/icons"), 1);
        EXPECT_EQ(count("ui/common"), 0);
        EXPECT_EQ(count("ui/base"), 1);

        // Cleared so that the messages read below show the order of this one release. Each of them
        // starts with the bundle name, which is cut off at the first space.
        m_log.sink().clear();
        m_rm->UnloadAssetBundle("icons");
        std::vector<std::string> unloaded;
        for (const auto& e : m_log.sink().entries()) {
            if (e.message.find(" has been unloaded successfully") != std::string::npos)
                unloaded.push_back(e.message.substr(0, e.message.find(' ')));
        }
        // The requested bundle closes first, then its recorded dependencies in the order of the
        // record. ui/base drops from 1 to 0, and ui/common closes too although it already stood at
        // 0.
        EXPECT_EQ(unloaded, (std::vector<std::string>{"ui/icons", "ui/base", "ui/common"}));
        EXPECT_EQ(openBundles(), std::vector<std::string>{"StreamingAssets"});
    }
}

TEST_F(AssetService, CountsFollowRequestsAndReleases) {
    initialize();
    // Two requests in one frame share one open and are served in order.
    std::vector<std::string> order;
    // The tag is captured by copy because the callback runs after note has returned; order is
    // captured by reference and outlives the requests.
    auto note = [&](std::string tag) {
        return [&order, tag](Bundle* b, const AssetList&, const std::string&) {
            order.push_back(b ? tag : tag + " failed");
        };
    };
    m_rm->LoadAsset<content::TextAsset>("solo", {"solo"}, "", note("first"));
    m_rm->LoadAsset<content::TextAsset>("solo", {"solo"}, "", note("second"));
    ASSERT_TRUE(runUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    // Each request served adds one, even though the bundle was opened once for both.
    EXPECT_EQ(count("ui/solo"), 2);
    EXPECT_EQ(m_log.sink().count(LogLevel::Error, ""), 0u);

    // A request made while serving joins the running routine.
    order.clear();
    m_rm->LoadAsset<content::TextAsset>(
        "solo", {"solo"}, "", [&](Bundle*, const AssetList&, const std::string&) {
            order.push_back("outer");
            m_rm->LoadAsset<content::TextAsset>("solo", {"solo"}, "", note("inner"));
        });
    ASSERT_TRUE(runUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
    EXPECT_FALSE(m_rm->hasQueueEntry("ui/solo"));
    // The 2 from before, plus one each for outer and inner.
    EXPECT_EQ(count("ui/solo"), 4);

    for (int i = 0; i < 3; ++i)
        m_rm->UnloadAssetBundle("solo");
    EXPECT_EQ(count("ui/solo"), 1);
    // Released to 0 while a request is queued: it stays loaded.
    order.clear();
    m_rm->LoadAsset<content::TextAsset>("solo", {"solo"}, "", note("queued"));
    m_rm->UnloadAssetBundle("solo");
    // The queued request is not counted until it is served, so this release takes 1 down to 0. The
    // waiting request keeps the bundle open, and serving it brings the count back to 1.
    EXPECT_EQ(count("ui/solo"), 0);
    ASSERT_TRUE(runUntil([&] { return order.size() == 1; }));
    EXPECT_EQ(order, std::vector<std::string>{"queued"});
    EXPECT_EQ(count("ui/solo"), 1);
    // With nothing queued, the same release from 1 closes the bundle, and the count is nullopt
    // instead of 0.
    m_rm->UnloadAssetBundle("solo");
    EXPECT_EQ(count("ui/solo"), std::nullopt);
    EXPECT_EQ(openBundles(), std::vector<std::string>{"StreamingAssets"});
}

TEST_F(AssetService, DependencyReferencesAreReleasedOnce) {
    initialize();
    // Already loaded when found as a dependency: it gains one.
    ASSERT_TRUE(load(content::Texture::staticType(), "ui/base", {"base"}).bundle);
    // Opening ui/common finds ui/base loaded and takes a reference on it, which makes 2 with the
    // request above.
    ASSERT_TRUE(load(content::Template::staticType(), "ui/common", {"common"}).bundle);
    EXPECT_EQ(count("ui/base"), 2);
    // ui/common is already open, so its dependencies are not gone through again: its own count
    // rises to 2 while ui/base stays at 2.
    ASSERT_TRUE(load(content::Template::staticType(), "ui/common", {"common"}).bundle);
    EXPECT_EQ(count("ui/common"), 2);

    // Only the first release of ui/common gives back its dependency's reference.
    m_rm->UnloadAssetBundle("ui/common");
    EXPECT_EQ(count("ui/common"), 1);
    EXPECT_EQ(count("ui/base"), 1);
    m_rm->UnloadAssetBundle("ui/common");
    EXPECT_EQ(count("ui/common"), std::nullopt);
    EXPECT_EQ(count("ui/base"), 1);

    // A dependency unloaded and opened again since is not released by the
    // old record: its new holder keeps it.
    ASSERT_TRUE(load(content::Template::staticType(), "ui/common", {"common"}).bundle);
    EXPECT_EQ(count("ui/base"), 2);
    // Two direct releases take ui/base from 2 to 0 and close it, although ui/common is still open
    // and has it on record.
    m_rm->UnloadAssetBundle("ui/base");
    m_rm->UnloadAssetBundle("ui/base");
    EXPECT_EQ(count("ui/base"), std::nullopt);
    ASSERT_TRUE(load(content::Texture::staticType(), "ui/base", {"base"}).bundle);
    // ui/common was open all along, so this raises its own count and takes no reference on the
    // newly opened ui/base. The release below must therefore leave ui/base at 1, the reference of
    // the direct load.
    ASSERT_TRUE(load(content::Template::staticType(), "ui/common", {"common"}).bundle);
    EXPECT_EQ(count("ui/base"), 1);
    m_rm->UnloadAssetBundle("ui/common");
    EXPECT_EQ(count("ui/base"), 1);
}

TEST_F(AssetService, ConcurrentLoadsWaitForEachOthersDependencies) {
    initialize();
    Got icons;
    Got common;
    Got base;
    // The three requests are made with no frame in between, so that their loads overlap. This one
    // must come first: it puts ui/base in loading as a dependency before the other two arrive.
    m_rm->LoadAsset<content::Texture>("icons", {"icons@flag"}, "", recorder(icons));
    // ui/base is now loading only as ui/icons' dependency: a request joining
    // that entry is answered with nothing rather than left waiting.
    m_rm->LoadAsset<content::Texture>("base", {"base"}, "", recorder(base));
    // ui/common waits for that load of ui/base, and ui/icons for ui/common.
    m_rm->LoadAsset<content::Template>("common", {"common"}, "", recorder(common));
    ASSERT_TRUE(runUntil([&] { return icons.called && common.called && base.called; }));
    EXPECT_NE(icons.bundle, nullptr);
    EXPECT_NE(common.bundle, nullptr);
    EXPECT_EQ(base.bundle, nullptr);
    EXPECT_EQ(m_log.sink().count(LogLevel::Error, "were not served"), 1u);
    EXPECT_EQ(count("ui/icons"), 1);
    // One for its own request and one from ui/icons, which found it loaded by that other load.
    EXPECT_EQ(count("ui/common"), 2);
    // Opening it fresh as a dependency of ui/icons adds nothing, and the unserved request adds
    // nothing; the 1 comes from ui/common, which found it loaded.
    EXPECT_EQ(count("ui/base"), 1);

    // A dependency whose other load fails ends the wait as a failure.
    Got gone;
    Got needs;
    m_rm->LoadAsset<content::TextAsset>("gone", {"a"}, "", recorder(gone));
    m_rm->LoadAsset<content::TextAsset>("needsgone", {"x"}, "", recorder(needs));
    ASSERT_TRUE(runUntil([&] { return gone.called && needs.called; }));
    EXPECT_EQ(gone.bundle, nullptr);
    EXPECT_EQ(needs.bundle, nullptr);
    EXPECT_EQ(m_log.sink().count(LogLevel::Error, "OnLoadAsset--->>>ui/needsgone"), 1u);
    EXPECT_FALSE(m_rm->hasQueueEntry("ui/needsgone"));
}

TEST_F(AssetService, FailuresAndMissingAssetsStillCallBack) {
    initialize();
    // With sub set, the assets are picked by kind and not by name. loads says whether a bundle is
    // expected at all, which is a separate matter from whether the assets in it are found.
    struct Case {
        const char* title;
        std::string bundle;
        std::vector<std::string> names;
        bool sub;
        const scene::TypeInfo* type;
        bool loads;
        std::vector<std::string> expected;
        const char* error;  // logged error text, or ""
    };
    // A missing asset is not a failed load: the bundle is delivered and counted, and each
    // requested name keeps its place, so {nothing, solo} gives {-, solo}. A failed bundle gives a
    // null bundle, no entries and an empty url.
    const Case cases[] = {
        {"missing asset gives an empty entry",
         "solo",
         {"nothing", "solo"},
         false,
         &content::TextAsset::staticType(),
         true,
         {"-", "solo"},
         ""},
        {"wrong kind gives an empty entry",
         "solo",
         {"solo"},
         false,
         &content::Texture::staticType(),
         true,
         {"-"},
         ""},
        {"no sub-asset of the kind",
         "solo",
         {"solo"},
         true,
         &content::Texture::staticType(),
         true,
         {},
         ""},
        {"missing bundle",
         "ui/gone",
         {"a"},
         false,
         &content::TextAsset::staticType(),
         false,
         {},
         "OnLoadAsset--->>>ui/gone"},
        {"missing dependency",
         "ui/needsgone",
         {"x"},
         false,
         &content::TextAsset::staticType(),
         false,
         {},
         "dependency ui/gone did not load"},
        {"unsafe name",
         "ui/../../etc",
         {"x"},
         false,
         &content::TextAsset::staticType(),
         false,
         {},
         "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        m_log.sink().clear();
        // ui/solo is not released between the cases, so its count climbs 1, 2, 3; each case is
        // compared with the count it started from.
        const int before = count(keyOf(c.bundle)).value_or(0);
        Got got;
        bool scriptCalled = false;
        // The second callback gets no url. Its flag turns true only if the bundle is null exactly
        // when the case expects the load to fail.
        m_rm->LoadAsset(
            *c.type, c.bundle, c.names, "u", recorder(got),
            [&](Bundle* b, const AssetList&) { scriptCalled = !b == !c.loads; }, c.sub);
        ASSERT_TRUE(runUntil([&] { return got.called; }));
        // The loop above stops once the first callback has run, so the second must have run by the
        // end of that same frame.
        EXPECT_TRUE(scriptCalled);
        EXPECT_EQ(got.bundle != nullptr, c.loads);
        EXPECT_EQ(got.names, c.expected);
        EXPECT_EQ(got.url, c.loads ? "u" : "");
        const std::string key = keyOf(c.bundle);
        EXPECT_FALSE(m_rm->hasQueueEntry(key));
        if (c.loads)
            EXPECT_EQ(count(key), before + 1);
        else
            EXPECT_EQ(count(key), std::nullopt);
        // Tests for a non-empty text. At least one match is asked for and not exactly one, as a
        // single failure can be logged at more than one stage.
        if (*c.error)
            EXPECT_GE(m_log.sink().count(LogLevel::Error, c.error), 1u);
        else
            EXPECT_EQ(m_log.sink().count(LogLevel::Error, ""), 0u);
    }
    // A failed bundle is tried again by a later request.
    m_log.sink().clear();
    EXPECT_EQ(load(content::TextAsset::staticType(), "ui/gone", {"a"}).bundle, nullptr);
    EXPECT_EQ(m_log.sink().count(LogLevel::Error, "OnLoadAsset--->>>ui/gone"), 1u);
}

TEST_F(AssetService, SubAssetsAreOfExactlyTheKindAsked) {
    initialize();
    struct Case {
        const scene::TypeInfo* type;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {&content::Texture::staticType(), {"icons@flag", "icons@other"}},
        {&content::Sprite::staticType(), {"icons@star"}},
        {&content::Template::staticType(), {"icons@tpl"}},
        {&content::Asset::staticType(), {}},  // no asset is of the base kind itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type->name);
        // With sub set, the name in the list plays no part, so a name that matches no asset still
        // yields everything of the kind.
        EXPECT_EQ(load(*c.type, "icons", {"whatever"}, true).names, c.expected);
    }
    // Four requests were made, and each counts, the one that found no asset included.
    EXPECT_EQ(count("ui/icons"), 4);
}

TEST_F(AssetService, DownloadedCopiesNeedTheSignatureWhenAKeyIsSet) {
    struct Case {
        const char* title;
        bool withKey;
        bool download;
        bool signedDownload;
        std::string expected;
    };
    // Bundles are asked for by full path, so no manifest is needed. The package's copy is unsigned
    // in every case and is still used when a key is set: the signature is demanded of the download
    // alone.
    const Case cases[] = {
        {"no key: the download is used", false, true, false, "download"},
        {"key: unsigned download refused for the package", true, true, false, "package"},
        {"key: signed download used", true, true, true, "download"},
        {"key: no download", true, false, false, "package"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        m_log.sink().clear();
        useKey(c.withKey);
        // Clears the download of the previous case, so that the last case really has none.
        fs::remove_all(m_root / "data");
        if (c.download)
            writeSolo(m_root / "data" / "StreamingAssets", "download", c.signedDownload);
        // Also tells when the callback has run: it sets a non-empty text in each outcome, with
        // none standing for a failed load.
        std::string text;
        m_rm->LoadAsset<content::TextAsset>(
            "ui/solo", {"solo"}, "", [&](Bundle*, const AssetList& o, const std::string&) {
                auto* t = o.empty() ? nullptr : scene::objectCast<content::TextAsset>(o[0]);
                text = t ? std::string(t->text()) : "none";
            });
        ASSERT_TRUE(runUntil([&] { return !text.empty(); }));
        EXPECT_EQ(text, c.expected);
        // Only the second case has a key and an unsigned download. That refusal must be logged
        // even though the load goes on to succeed with the package's copy.
        const bool refused = c.withKey && c.download && !c.signedDownload;
        EXPECT_EQ(m_log.sink().count(LogLevel::Error, "ui/solo") > 0, refused);
        // Closed before the next case; otherwise the next load would find ui/solo still open and
        // give the text of the old copy.
        m_rm->UnloadAssetBundle("ui/solo", true);
        EXPECT_EQ(count("ui/solo"), std::nullopt);
    }
}

TEST_F(AssetService, ForgettingAfterUnloadAllReopensBundles) {
    initialize();
    ASSERT_TRUE(load(content::Texture::staticType(), "icons", {"icons@flag"}).bundle);
    // This closes the bundles without going through the service, whose records would then point at
    // closed bundles. forgetLoadedBundles drops those records together with the dependency lists.
    Bundle::unloadAll(false);
    m_rm->forgetLoadedBundles();
    EXPECT_EQ(count("ui/icons"), std::nullopt);
    EXPECT_TRUE(m_rm->dependencyRecord("ui/icons").empty());

    // The manifest is still known, and a new load opens every bundle again.
    m_log.sink().clear();
    Got got = load(content::Texture::staticType(), "icons", {"icons@flag"});
    ASSERT_NE(got.bundle, nullptr);
    EXPECT_EQ(got.names, std::vector<std::string>{"icons@flag"});
    EXPECT_EQ(count("ui/icons"), 1);
    // The same counts as after a first load, so nothing was carried over from before.
    EXPECT_EQ(count("ui/base"), 1);
    EXPECT_EQ(m_log.sink().count(LogLevel::Error, ""), 0u);
}

TEST_F(AssetService, TemplatesByAddress) {
    initialize();
    struct Case {
        const char* uri;
        const char* expected;  // template name, or "" for nothing
    };
    // The part before the @ names the bundle, and the part after the last slash names the asset:
    // model/npc/npc@carlight is npc@carlight in model/npc/npc. Case is ignored.
    const Case cases[] = {
        {"Model/Npc/npc@CarLight", "npc@carlight"},
        {"model/npc/npc@carlight", "npc@carlight"},
        {"ui/icons@flag", ""},  // a texture: not a template
        {"ui/gone@x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        // Tells a callback that has not run (no value) from one that received null (an empty
        // name).
        std::optional<std::string> got;
        ASSERT_TRUE(
            m_rm->LoadTemplate(c.uri, [&](content::Template* t) { got = t ? t->name() : ""; }));
        ASSERT_TRUE(runUntil([&] { return got.has_value(); }));
        EXPECT_EQ(*got, c.expected);
    }
    bool called = false;
    // A refused address is reported by the return value alone. The frame run afterwards shows that
    // the callback is not merely put off.
    EXPECT_FALSE(m_rm->LoadTemplate("a$b/c", [&](content::Template*) { called = true; }));
    m_loop->frame();
    EXPECT_FALSE(called);
}

TEST_F(AssetService, MaterialsAreMadeOncePerAddress) {
    initialize();
    // Serves as a model: the material made from it takes over its shader and properties and gets
    // the loaded texture as its main texture.
    content::Material source("flagMat", "Game/Flag");
    source.setFloat("_Glow", 0.5f);
    content::Material* first = nullptr;
    bool done = false;
    // The part from the $ on belongs to the address but not to the asset name, so the texture
    // looked up is icons@flag.
    ASSERT_TRUE(m_rm->LoadMaterial("ui/icons@flag$x", source, [&](content::Material* m) {
        first = m;
        done = true;
    }));
    ASSERT_TRUE(runUntil([&] { return done; }));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->shader(), "Game/Flag");
    EXPECT_EQ(first->getFloat("_Glow"), 0.5f);
    ASSERT_NE(first->mainTexture(), nullptr);
    EXPECT_EQ(first->mainTexture()->name(), "icons@flag");  // picked among two by name
    // The material's request was released inside its own callback, before
    // its count rose: the bundle stays loaded at 0.
    EXPECT_EQ(count("ui/icons"), 0);

    content::Material* second = nullptr;
    m_rm->LoadMaterial("ui/icons@flag$x", source, [&](content::Material* m) { second = m; });
    EXPECT_EQ(second, first);  // from the cache, inside the call

    // A failed load calls back with nothing and caches nothing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool failed = false;
        // Starts as a non-null pointer, so finding null afterwards proves that the callback wrote
        // it.
        content::Material* none = &source;
        m_rm->LoadMaterial("ui/gone@x", source, [&](content::Material* m) {
            none = m;
            failed = true;
        });
        EXPECT_FALSE(failed);  // not cached: it goes through a load again
        ASSERT_TRUE(runUntil([&] { return failed; }));
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_EQ(m_log.sink().count(LogLevel::Error, "OnLoadAsset--->>>ui/gone"), 2u);
}

}  // namespace
}  // namespace pc::resources
