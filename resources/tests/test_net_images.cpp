/*
 * Checks how image and bundle addresses turn into cache keys and file names, then drives the
 * network side of ResourceManager against an HTTP server on the loopback interface. The fixture
 * runs that server on its own thread and the client side through a frame loop with a manual clock.
 * A test makes a request, runs frames until a condition holds or ten seconds pass, then reads the
 * outcome from callbacks, the image cache, the disk and the server's request counts. Handlers and
 * tests share those counts and the upload record under one mutex.
 */
#include "framework/facade.hpp"
#include "framework/manager_name.hpp"
#include "resources/resource_manager.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/asset_store.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/content/bundle_writer.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/web/bundle_cache.hpp"
#include "runtime/web/web_request.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stb_image.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace pc::resources {
namespace {

namespace fs = std::filesystem;
using app::LogLevel;
using content::Texture;

// Fills the RGBA buffer with one value, four bytes a pixel, so a 3x2 image takes 24 bytes before
// encoding. Tests tell images apart by size, not by colour.
std::string makePng(int w, int h) {
    return content::encodePng(w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 200));
}

// Unencoded counterpart of makePng, for textures built directly in a test: 2x2 needs 2 * 2 * 4 =
// 16 bytes.
content::TextureData pixels(int w, int h) {
    return {w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 7)};
}

// A bundle name yields three values: the address to fetch, the key to enter the bundle under, and
// the version. Both markers match in either letter case, while the address and key keep the case
// they came in. Without the package folder in the name, the key is the whole address.
TEST(WebBundleNames, SplitAtVersionAndPackageFolder) {
    struct Case {
        const char* name;
        const char* address;
        const char* key;
        uint32_t version;
    } cases[] = {
        {"http://h/streamingassets/ui/a?ver=12", "http://h/streamingassets/ui/a", "ui/a", 12},
        {"http://h/StreamingAssets/ui/a?VER=7", "http://h/StreamingAssets/ui/a", "ui/a", 7},
        {"http://h/cdn/ui/a", "http://h/cdn/ui/a", "http://h/cdn/ui/a", 0},
        {"http://h/ui/a?ver=4294967295", "http://h/ui/a", "http://h/ui/a", 4294967295u},
        // Too large or not a number: no version, but the address still ends there.
        {"http://h/ui/a?ver=4294967296", "http://h/ui/a", "http://h/ui/a", 0},
        {"http://h/ui/a?ver=x", "http://h/ui/a", "http://h/ui/a", 0},
        // Only after the first character.
        {"?ver=3", "?ver=3", "?ver=3", 0},
        {"streamingassets/http/a", "streamingassets/http/a", "streamingassets/http/a", 0},
    };
    // The input name is streamed into each expectation because the table rows have no label of
    // their own.
    for (const Case& c : cases) {
        const WebBundleName got = ParseBundleName(c.name);
        EXPECT_EQ(got.address, c.address) << c.name;
        EXPECT_EQ(got.key, c.key) << c.name;
        EXPECT_EQ(got.version, c.version) << c.name;
    }
}

// The key joins the last two path segments with "_" and drops the query, so x/head/123.png and
// y/head/123.png share head_123.png. A query on a name with an extension adds a folder named after
// the key without its extension, and the query up to a second "?" becomes the file name. An
// address with fewer than two segments still gets a key but no place on disk.
TEST(NetImageNames, KeysAndSafePlaces) {
    using namespace std::string_literals;
    struct Case {
        // A std::string rather than a char pointer, because one case has a NUL inside the query
        // and a C string would end there.
        std::string url;
        const char* key;
        bool placed;
        const char* folder;
        std::string file;
    } cases[] = {
        {"http://h/x/head/123.png?t=99", "head_123.png", true, "head_123", "t=99.png"},
        {"http://h/y/head/123.png?t=1?z", "head_123.png", true, "head_123", "t=1.png"},
        {"http://h/x/a/b.png", "a_b.png", true, "", "a_b.png"},
        {"http://h/a/bmp?q", "a_bmp", true, "", "a_bmp"},
        {"img.png", "img.png", false, "", ""},
        {"img.png?x", "img.png", false, "", ""},
        // Separators, "..", NUL and control characters in the query or path.
        {"http://h/p/img.png?a/../../b", "p_img.png", true, "p_img", "a_.._.._b.png"},
        {"http://h/p\\..\\/x.png?q", "p\\..\\_x.png", true, "p_..__x", "q.png"},
        {"http://h/p/img.png?\x01\n"s + "\0"s, "p_img.png", true, "p_img", "___.png"},
    };
    for (const Case& c : cases) {
        // The key is checked apart from the place: it keeps backslashes and dots as they came,
        // while the folder name made from it has its separators replaced.
        EXPECT_EQ(ResourceManager::UrlToABName(c.url), c.key) << c.url;
        // Declared inside the loop so that both start empty for each case; a refused address is
        // expected to leave them that way.
        std::string folder, file;
        EXPECT_EQ(ResourceManager::UrlToFileName(c.url, folder, file), c.placed) << c.url;
        EXPECT_EQ(folder, c.folder) << c.url;
        EXPECT_EQ(file, c.file) << c.url;
    }
}

// A loopback server: GET /img/<name> serves a PNG (or fails while the name
// is in `failing`), POST /up records the form parts in arrival order.
class NetServices : public ::testing::Test {
  protected:
    // Managers and scene are reset first so that nothing from an earlier test is picked up. The
    // "GameManager" object has to exist before the resource manager is added, and the web client
    // is handed over before a test can make a request.
    void SetUp() override {
        framework::Facade::resetManagersForTests();
        m_scene = &scene::Scene::resetCurrent();
        Util::setContext({m_dir / "data", m_dir / "pkg", app::Platform::Android, {}});
        m_scene->createObject("GameManager");
        m_rm = framework::AppFacade::Instance().AddManager<ResourceManager>(
            framework::ManagerName::Resource);
        // Each frame moves the clock by a fixed 0.1, however long the network takes in real time.
        m_clock.setAdvancePerFrame(0.1);
        m_loop = std::make_unique<loop::FrameLoop>(*m_scene, m_clock);
        m_web = std::make_shared<web::WebClient>();
        m_rm->setWebClient(m_web);

        // Runs on a server thread, hence the lock. The request is counted before the failure
        // check, so a 404 counts as well. A failing path is erased as it is served, which makes it
        // fail once and succeed on the next request.
        m_server.Get(R"(/img/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            ++m_gets[req.path];
            if (m_failing.count(req.path)) {
                m_failing.erase(req.path);
                res.status = 404;
                return;
            }
            res.set_content(makePng(3, 2), "image/png");
        });
        // Looks bundles up by the exact request path, letter case included; a path with no entry
        // gets a 404 but is still counted.
        m_server.Get(R"(/cdn/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            ++m_gets[req.path];
            auto it = m_bundles.find(req.path);
            if (it == m_bundles.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        // The first reader callback opens a part and the second appends its data, which may arrive
        // in several pieces. The parts are gathered in a local vector and the lock is taken after
        // the body has been read, so a slow upload doesn't block the tests.
        m_server.Post("/up", [this](const httplib::Request&, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
            std::vector<std::pair<std::string, std::string>> parts;
            reader(
                [&](const httplib::MultipartFormData& part) {
                    parts.emplace_back(part.name, std::string());
                    return true;
                },
                [&](const char* data, size_t n) {
                    parts.back().second.append(data, n);
                    return true;
                });
            std::lock_guard lock(m_mutex);
            // Stored before the status check, so a test can see what was sent even when the server
            // answers with an error.
            m_parts = parts;
            if (m_uploadStatus != 200) {
                res.status = m_uploadStatus;
                return;
            }
            res.set_content("stored", "text/plain");
        });
        // One request per connection: stopping never waits on an idle one.
        m_server.set_keep_alive_max_count(1);
        // The system picks a free port, so parallel test runs don't collide. Binding here rather
        // than on the thread makes the port known before url() is first used.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // A stop before the listening loop runs is lost, and the join in
        // TearDown would wait for ever: a test that sends nothing is quick.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(m_server.is_running());
    }
    // The server is stopped and its thread joined first, because the handlers use members of this
    // fixture. The loop goes before the scene it refers to is reset, and unused assets are
    // unloaded once the managers and scene that could hold them are gone.
    void TearDown() override {
        m_server.stop();
        m_thread.join();
        m_loop.reset();
        content::Bundle::unloadAll(true);
        framework::Facade::resetManagersForTests();
        m_web.reset();
        scene::Scene::resetCurrent();
        content::AssetStore::unloadUnused();
        Util::clearContext();
    }

    // Takes no lock, so it may be called while m_mutex is held; gets() may not.
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // A path that was never requested gives 0, since the map creates a zero entry on lookup.
    int gets(const std::string& path) {
        std::lock_guard lock(m_mutex);
        return m_gets[path];
    }
    // Tests the condition before the first frame, so one that already holds runs no frame. The
    // deadline uses real time because the transfers do, unlike the manual clock.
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
    // Loads `path` and runs frames until its callback ran.
    Texture* load(const std::string& path) {
        Texture* got = nullptr;
        bool called = false;
        // Both locals are captured by reference, which relies on the callback running while this
        // function is still waiting for it. A cached image calls back inside the call, and then
        // the wait ends at once.
        m_rm->LoadAssetFromNet(url(path), [&](Texture* t, const std::string&) {
            got = t;
            called = true;
        });
        EXPECT_TRUE(runUntil([&] { return called; })) << path;
        return got;
    }
    fs::path head() const { return m_rm->headFilePath(); }

    testing::TempDir m_dir;
    scene::Scene* m_scene = nullptr;
    ResourceManager* m_rm = nullptr;
    loop::ManualClock m_clock;
    std::unique_ptr<loop::FrameLoop> m_loop;
    std::shared_ptr<web::WebClient> m_web;
    app::LogCapture m_log;

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    // Held by the handlers around the records below, which the test thread reads and changes while
    // the server runs.
    std::mutex m_mutex;
    std::map<std::string, int> m_gets;
    // Request paths, without host or query, that answer 404 on their next GET.
    std::set<std::string> m_failing;
    std::vector<std::pair<std::string, std::string>> m_parts;
    // Any status other than 200 makes the upload handler answer with that status and no body.
    int m_uploadStatus = 200;
    std::map<std::string, std::string> m_bundles;
};

// A bundle named `name` holding text asset "hello" with `text`.
std::string textBundle(const std::string& name, const std::string& text) {
    // Both steps report through the same error string, which is printed if either expectation
    // fails.
    content::BundleWriter w;
    std::string e;
    EXPECT_TRUE(w.add("hello", content::AssetKind::Text, text, e)) << e;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(w.write(name, nullptr, bytes, e)) << e;
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(NetServices, WebBundlesComeThroughTheAssetService) {
    {
        std::lock_guard lock(m_mutex);
        // Stored under the lower-case path although the test asks with "StreamingAssets": the name
        // has been put in lower case by the time it is fetched.
        m_bundles["/cdn/streamingassets/ui/web"] = textBundle("ui/web", "from the web");
        // The name inside the bundle is its full address, matching the key a bundle gets without
        // the package folder.
        m_bundles["/cdn/plain"] = textBundle(url("/cdn/plain"), "by address");
    }
    struct Got {
        bool called = false;
        content::Bundle* bundle = nullptr;
        std::string text;
    };
    // Asks for the asset "hello" and waits for the callback. On failure the callback still runs,
    // with a null bundle, and the text stays empty because the object list is checked before use.
    auto loadText = [&](const std::string& name) {
        Got got;
        m_rm->LoadAsset<content::TextAsset>(
            name, {"hello"}, "u",
            [&](content::Bundle* b, const AssetList& objects, const std::string&) {
                got.called = true;
                got.bundle = b;
                if (!objects.empty() && objects[0])
                    got.text = static_cast<content::TextAsset*>(objects[0])->text();
            });
        EXPECT_TRUE(runUntil([&] { return got.called; })) << name;
        return got;
    };

    // Versioned: fetched from the address before "?ver=", entered under the
    // key after "StreamingAssets/", cached by address and version.
    const std::string versioned = url("/cdn/StreamingAssets/ui/web?ver=12");
    Got got = loadText(versioned);
    EXPECT_EQ(got.text, "from the web");
    // An ASSERT, since the later unload and second load prove nothing unless the bundle was
    // entered under this key.
    ASSERT_NE(m_rm->GetLoadedAssetBundle("ui/web"), nullptr);
    // A separate cache object on the same folder, so the check reads what reached the disk and not
    // the state of the manager.
    const web::BundleCache cache(m_dir / "data" / "webbundles");
    EXPECT_TRUE(
        cache.contains(web::BundleCache::versionKey(url("/cdn/streamingassets/ui/web"), 12)));

    // Unloaded and asked again: the cached copy serves it, no second GET.
    m_rm->UnloadAssetBundle("ui/web");
    // Makes sure the next load can't be answered from memory; the unchanged count of one GET then
    // shows that it came from the disk cache.
    ASSERT_EQ(m_rm->GetLoadedAssetBundle("ui/web"), nullptr);
    EXPECT_EQ(loadText(versioned).text, "from the web");
    EXPECT_EQ(gets("/cdn/streamingassets/ui/web"), 1);

    // Without "StreamingAssets/" the key is the address itself.
    EXPECT_EQ(loadText(url("/cdn/plain")).text, "by address");
    EXPECT_NE(m_rm->GetLoadedAssetBundle(url("/cdn/plain")), nullptr);

    // A failed fetch enters nothing and the request still hears of it.
    got = loadText(url("/cdn/StreamingAssets/ui/missing?ver=1"));
    EXPECT_EQ(got.bundle, nullptr);
    EXPECT_EQ(m_rm->GetLoadedAssetBundle("ui/missing"), nullptr);
    // The failed fetch is logged at Info level with the lower-case path.
    EXPECT_GE(m_log.sink().count(LogLevel::Info, "/cdn/streamingassets/ui/missing"), 1u);
}

TEST_F(NetServices, OneDownloadServesEveryWaiterThenTheCache) {
    const std::string a = url("/img/head/123.png?t=99");
    const std::string b = url("/img/head/123.png?t=100");
    std::vector<std::string> hostUrls;
    int scriptCalls = 0;
    // Starts as a valid pointer so that finding it null later proves the callback passed null, and
    // not merely that it was left alone.
    const std::string* scriptUrl = &a;
    auto host = [&](Texture* t, const std::string& u) {
        ASSERT_NE(t, nullptr);
        hostUrls.push_back(u);
    };
    auto script = [&](Texture*, const std::string* u) {
        ++scriptCalls;
        scriptUrl = u;
    };
    // The two addresses differ in their query alone, so both map to head_123.png and the second
    // request joins the download the first one started.
    m_rm->LoadAssetFromNet(a, host, script);
    m_rm->LoadAssetFromNet(b, host, script);
    EXPECT_TRUE(hostUrls.empty());
    ASSERT_TRUE(runUntil([&] { return hostUrls.size() == 2; }));
    // Waiters are called in the order they asked, each with the address it passed itself.
    EXPECT_EQ(hostUrls, (std::vector<std::string>{a, b}));
    EXPECT_EQ(scriptCalls, 2);
    EXPECT_EQ(scriptUrl, nullptr);  // a download hands scripts the texture alone
    EXPECT_EQ(gets("/img/head/123.png"), 1);
    EXPECT_FALSE(m_rm->hasNetRequest("head_123.png"));

    // The disk copy: the image's folder, the query as the file name; the one
    // PNG written holds the downloaded pixels.
    const fs::path copy = head() / "head_123" / "t=99.png";
    // The file is named after the first request's query; the second, t=100, started no download of
    // its own.
    ASSERT_TRUE(fs::exists(copy));
    int w = 0, h = 0, n = 0;
    stbi_uc* decoded = stbi_load(copy.string().c_str(), &w, &h, &n, 4);
    ASSERT_NE(decoded, nullptr);
    // The pixels can be freed at once because the check below needs just the width and height.
    stbi_image_free(decoded);
    EXPECT_EQ(std::pair(w, h), std::pair(3, 2));

    // Cached: called back inside the call with its own url, no new GET.
    hostUrls.clear();
    // Another parent folder and another query, yet the last two segments are again head/123.png,
    // so this hits the cached texture.
    m_rm->LoadAssetFromNet(url("/img/other/head/123.png?z"), host, script);
    EXPECT_EQ(hostUrls.size(), 1u);
    // Compared with null and not read, as the string it pointed to may have ended with the
    // callback.
    EXPECT_NE(scriptUrl, nullptr);
    EXPECT_EQ(gets("/img/head/123.png"), 1);
}

TEST_F(NetServices, AFailedDownloadIsForgottenAndTriedAgain) {
    m_failing.insert("/img/f/bad.png");
    // The callback holds a copy of this pointer. A use count back at 1 therefore shows that the
    // callback itself was destroyed, not just skipped.
    auto token = std::make_shared<int>(0);
    bool called = false;
    m_rm->LoadAssetFromNet(url("/img/f/bad.png"),
                           [&called, token](Texture*, const std::string&) { called = true; });
    // Waits for the request to disappear, because a failed download gives no callback to wait for.
    ASSERT_TRUE(runUntil([&] { return !m_rm->hasNetRequest("f_bad.png"); }));
    EXPECT_FALSE(called);
    EXPECT_EQ(token.use_count(), 1) << "the waiting callback was not released";
    EXPECT_EQ(m_rm->netImageCount(), 0u);

    EXPECT_NE(load("/img/f/bad.png"), nullptr);
    // One GET for the 404 and one for the retry: the failure was not cached.
    EXPECT_EQ(gets("/img/f/bad.png"), 2);
}

TEST_F(NetServices, ADownloadEndingAfterTheServiceIsGoneTouchesNothing) {
    bool called = false;
    m_rm->LoadAssetFromNet(url("/img/g/late.png"),
                           [&](Texture*, const std::string&) { called = true; });
    // Destroying the object and resetting the managers both have to happen while the download is
    // under way. The fixture's own reference keeps the web client alive, so the transfer can still
    // run to its end.
    if (scene::SceneObject* gm = m_scene->find("GameManager"))
        m_scene->destroy(*gm);
    framework::Facade::resetManagersForTests();
    m_rm = nullptr;
    ASSERT_TRUE(runUntil([&] { return m_web->pending() == 0; }));
    EXPECT_FALSE(called);
}

TEST_F(NetServices, LocalImagesAreCachedUnderTheNetworkKeyWithoutACopy) {
    // The name has a space and a percent sign, which would need escaping in an address, so the
    // path has to survive any such conversion. The file lies in the persistent folder, from which
    // reading is allowed.
    const fs::path local = m_dir.write("data/picked 100%.png", makePng(5, 4));
    std::string hostUrl;
    // The address supplies the cache key u_face.png and the value given to the callback; the zero
    // GET count below shows it is not fetched.
    m_rm->LoadAssetFromLocalAndSave(url("/img/u/face.png?v=3"), local.string(),
                                    [&](Texture*, const std::string& u) { hostUrl = u; });
    ASSERT_TRUE(runUntil([&] { return !hostUrl.empty(); })) << [&] {
        std::string all;
        for (const auto& e : m_log.sink().entries())
            all += e.message + "\n";
        return all;
    }();
    Texture* t = m_rm->netImage("u_face.png");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::pair(t->width(), t->height()), std::pair(5, 4));
    EXPECT_FALSE(fs::exists(head()));
    EXPECT_EQ(gets("/img/u/face.png"), 0);

    // Outside the package and persistent folders nothing is read.
    testing::TempDir elsewhere;
    const fs::path foreign = elsewhere.write("x.png", makePng(2, 2));
    m_rm->LoadAssetFromLocalAndSave("http://h/v/x.png", foreign.string(),
                                    [&](Texture*, const std::string&) { FAIL(); });
    // The refused request calls nobody back, so its end is seen by the key no longer being
    // pending.
    ASSERT_TRUE(runUntil([&] { return !m_rm->hasNetRequest("v_x.png"); }));
    EXPECT_EQ(m_rm->netImage("v_x.png"), nullptr);
}

TEST_F(NetServices, EvictionOnRequestRemovesTheOldestHalf) {
    // A limit of 9 is not taken and the limit reads 60, while 10 is accepted: the smallest usable
    // value lies at 10.
    m_rm->SetMaxNetImage(9);
    EXPECT_EQ(m_rm->maxNetImage(), 60);
    m_rm->SetMaxNetImage(10);
    EXPECT_EQ(m_rm->maxNetImage(), 10);

    // Handles, not raw pointers, so that an evicted texture can be asked whether it is missing.
    // Entry i belongs to image i, which is why the repeated load of image 0 below is not added.
    std::vector<scene::Handle<Texture>> shown;
    for (int i = 0; i < 10; ++i)
        shown.emplace_back(load("/img/e/" + std::to_string(i) + ".png"));
    m_rm->ClearNetHeadDataByNum();  // at the limit: nothing goes
    EXPECT_EQ(m_rm->netImageCount(), 10u);

    // Using image 0 again makes it the newest; the 11th goes over the limit.
    EXPECT_NE(load("/img/e/0.png"), nullptr);
    shown.emplace_back(load("/img/e/10.png"));
    ASSERT_EQ(m_rm->netImageCount(), 11u);
    m_rm->ClearNetHeadDataByNum();
    // From oldest to newest the order is 1 to 9, then 0, then 10. Half of 11 rounds down to 5, so
    // 1 to 5 go and six stay.
    EXPECT_EQ(m_rm->netImageCount(), 6u);
    for (int i = 0; i <= 10; ++i) {
        const bool kept = i == 0 || i >= 6;
        const std::string key = "e_" + std::to_string(i) + ".png";
        EXPECT_EQ(m_rm->netImage(key) != nullptr, kept) << key;
        // Something still showing an evicted texture sees it missing.
        EXPECT_EQ(shown[static_cast<size_t>(i)].missing(), !kept) << key;
    }

    // Clearing by address goes through the key too: x/e/7.png?q names the same entry e_7.png as
    // the address it was loaded from.
    m_rm->ClearNetHeadDataByUrl(url("/img/x/e/7.png?q"));
    EXPECT_EQ(m_rm->netImage("e_7.png"), nullptr);
    m_rm->ClearNetHeadData();
    EXPECT_EQ(m_rm->netImageCount(), 0u);
    EXPECT_TRUE(shown[0].missing());
}

TEST_F(NetServices, DiskCopiesStayInsideTheirFolder) {
    const Texture t("t", pixels(2, 2));
    // Older copies of the image under other queries are replaced.
    ASSERT_TRUE(m_rm->saveToLocalFile("http://h/p/img.png?v=1", &t, true));
    // Saving under a new query first empties the image's folder p_img, which is how v=1.png
    // disappears.
    ASSERT_TRUE(m_rm->saveToLocalFile("http://h/p/img.png?v=2", &t, true));
    EXPECT_FALSE(fs::exists(head() / "p_img" / "v=1.png"));
    EXPECT_TRUE(fs::exists(head() / "p_img" / "v=2.png"));

    // Without a query the image lies in head/ itself, which is never emptied.
    ASSERT_TRUE(m_rm->saveToLocalFile("http://h/a/b.png", &t, true));
    EXPECT_TRUE(fs::exists(head() / "a_b.png"));
    EXPECT_TRUE(fs::exists(head() / "p_img" / "v=2.png"));

    // Unsafe queries land as one file in the image's folder.
    const fs::path outside = m_dir / "data" / "b.png";
    // The slashes of the query turn into underscores, so "../../b" becomes one plain file name and
    // can't climb out of the folder.
    ASSERT_TRUE(m_rm->saveToLocalFile("http://h/p/img.png?../../b", &t, true));
    EXPECT_TRUE(fs::exists(head() / "p_img" / ".._.._b.png"));
    EXPECT_FALSE(fs::exists(outside));

    // Nothing for no texture or no place.
    EXPECT_TRUE(m_rm->saveToLocalFile("img.png?x", &t, true));
    // Having nothing to save counts as success, both for an address without a place and for a null
    // texture.
    EXPECT_TRUE(m_rm->saveToLocalFile("http://h/p/q.png", nullptr, true));
    // Walks the whole temporary folder, so a file written anywhere else in it would raise the
    // count. The two expected are a_b.png and the one in p_img.
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(m_dir.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 2u);  // the last save emptied the image folder first
}

TEST_F(NetServices, UploadSendsTheImageThenTheFieldsInOrder) {
    // Neither the insertion order zeta, alpha, mid nor the parts expected later are sorted, so a
    // container that sorts its keys would fail here.
    OrderedDict<std::string> fields;
    fields.set("zeta", "1");
    fields.set("alpha", "2");
    fields.set("mid", "3");
    struct Case {
        const char* name;
        std::optional<std::pair<int, int>> size;
        const OrderedDict<std::string>* fields;
        int status;
        // Code passed to the callback: 1 for stored, 0 for a server error, 2 for no image and 3
        // for a side above 512.
        int code;
        std::string body;
        std::vector<std::string> parts;
    } cases[] = {
        {"no image", std::nullopt, &fields, 200, 2, "", {}},
        {"too wide", std::pair(513, 10), &fields, 200, 3, "", {}},
        {"too tall", std::pair(10, 513), &fields, 200, 3, "", {}},
        {"largest",
         std::pair(512, 512),
         &fields,
         200,
         1,
         "stored",
         {"imageData", "zeta", "alpha", "mid"}},
        {"no fields", std::pair(4, 4), nullptr, 200, 1, "stored", {"imageData"}},
        {"server error",
         std::pair(4, 4),
         &fields,
         500,
         0,
         "",
         {"imageData", "zeta", "alpha", "mid"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Clears what the previous case sent. Without this a refused upload would appear to
            // have sent the earlier parts.
            std::lock_guard lock(m_mutex);
            m_parts.clear();
            m_uploadStatus = c.status;
        }
        // Lives until the end of the iteration, so the pointer handed to the upload stays valid
        // while the transfer runs.
        std::optional<Texture> image;
        if (c.size)
            image.emplace("up", pixels(c.size->first, c.size->second));
        std::optional<std::pair<std::string, int>> got;
        m_rm->UpLoadImageToServer(
            image ? &*image : nullptr, url("/up"), c.fields,
            [&](const std::string& body, int code) { got.emplace(body, code); });
        if (c.code == 2 || c.code == 3) {
            ASSERT_TRUE(got);  // refused inside the call, nothing sent
        } else {
            ASSERT_TRUE(runUntil([&] { return got.has_value(); }));
        }
        EXPECT_EQ(got->second, c.code);
        EXPECT_EQ(got->first, c.body);
        std::lock_guard lock(m_mutex);
        std::vector<std::string> names;
        for (const auto& [name, value] : m_parts)
            names.push_back(name);
        EXPECT_EQ(names, c.parts);
        if (!m_parts.empty()) {
            int w = 0, h = 0, n = 0;
            const std::string& png = m_parts.front().second;
            // Reads just the PNG header, which is enough to prove that the part is an image of the
            // right size.
            ASSERT_TRUE(stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                              static_cast<int>(png.size()), &w, &h, &n));
            EXPECT_EQ(std::pair(w, h), *c.size);
            if (c.fields) {
                // Part 0 is the image and part 1 is zeta, so index 2 is alpha with the value "2";
                // this ties values to names as well as checking the order.
                EXPECT_EQ(m_parts[2].second, "2");
            }
        }
    }
    // The log is not cleared between cases, so this is the total over all six.
    EXPECT_EQ(m_log.sink().count(LogLevel::Error, "UpLoadImageToServer"), 1u);
    EXPECT_EQ(ResourceManager::UpLoadLocalImage(), "");
}

}  // namespace
}  // namespace pc::resources
