// The update and main phases on bundles written by the packer from a small
// content tree: the host's support scripts, the system's socket and JIT
// scripts, a patcher and a main script.

#include <gtest/gtest.h>

#include <chrono>

#include "framework/facade.hpp"
#include "host_fixture.hpp"
#include "pack/packer.hpp"
#include "resources/resource_manager.hpp"
#include "runtime/content/asset.hpp"

namespace pc::scripting::test {
namespace {

using app::LogLevel;

// Creates missing folders first, since opening a stream does not. Binary mode keeps line ends as
// given, so file contents are the same on every platform.
void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Each test gets its own source tree, packed into the package folder during setup, so the host
// reads real packer output instead of bundles from the fixture's `writeBundle`.
class PackedUpdatePhase : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        const fs::path src = m_root / "src";
        // "ui/icons" depends on "ui/common" so that loading the first leaves a dependency record,
        // which the unloading test reads.
        writeText(src / "bundles.json", R"({
            "scripts": [{"folder": "lua", "prefix": "lua"}],
            "bundles": [{"folder": "ui/icons", "bundle": "ui/icons",
                         "dependencies": ["ui/common"]},
                        {"folder": "ui/common", "bundle": "ui/common"}]})");
        // The recursive copy creates the last folder of its target but not the parents, so "lua"
        // must exist beforehand.
        fs::create_directories(src / "lua");
        fs::copy(fs::path(PC_SOURCE_DIR) / "content/demo/src/lua/support", src / "lua/support",
                 fs::copy_options::recursive);
        // Requires one module each from the socket, JIT and MIME scripts, so a script left out by
        // the packer makes `Main` fail. Tests watch `patcherLanguage` to learn that `Main` has
        // run.
        writeText(src / "lua/Update/Patcher.lua", R"(
            function Main(lang)
                patcherLanguage = lang
                local socket = require 'socket'
                socketVersion = socket._VERSION
                jitTools = type(require('jit.bc').dump)
                mimeOk = type(require('mime').b64)
            end)");
        // `mainRuns` counts instead of setting a flag, so a second run of `Main` would show up as
        // 2.
        writeText(src / "lua/Main.lua", R"(
            function Main()
                mainRuns = (mainRuns or 0) + 1
                escaped = require('socket.url').escape('a b')
            end)");
        writeText(src / "ui/icons/hello.txt", "hello");
        writeText(src / "ui/common/shared.txt", "shared");
        // The base setup has already created a package folder; removing it leaves only what the
        // packer writes.
        fs::remove_all(m_root / "pkg");
        packTree();
    }

    /// Packs m_root/src, with the system's support scripts, into the package.
    void packTree() {
        // Can be called again after a test has changed the source tree. A fatal assertion in here
        // ends only this helper, so a test that repacks has to check for it itself.
        pack::PackOptions options;
        options.source = m_root / "src";
        options.output = m_root / "pkg";
        options.extraScripts =
            pack::systemSupportScripts(PC_LUASOCKET_SCRIPT_DIR, PC_LUAJIT_SCRIPT_DIR);
        const pack::PackResult packed = pack::pack(options);
        ASSERT_TRUE(packed.ok) << packed.error;
    }

    // Call after `makeHost`, which creates the "GameManager" object found here. Registering under
    // "ResourceManager" makes the service reachable through the facade as well.
    resources::ResourceManager& addAssetService() {
        scene::SceneObject* gm = scene::Scene::current().find("GameManager");
        auto* service = gm->addComponent<resources::ResourceManager>();
        framework::AppFacade::Instance().AddManager("ResourceManager", *service);
        return *service;
    }

    /// Frames until `done` holds (bundles open off the main thread); false
    /// once the deadline has passed.
    bool framesUntil(const std::function<bool()>& done) {
        // Real time, not the manual clock: that one advances only with frames, while the loading
        // work runs on other threads at its own speed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            frames(1);
        }
        return true;
    }

    // Numbers are cut to whole ones and returned as text, so a count of 1 compares equal to "1".
    std::string global(const char* name) {
        bind::Value v = m_host->lua()->globals().get(name);
        return v.kind() == bind::ValueKind::Number ? std::to_string(int(v.asNumber()))
                                                   : std::string(v.asString());
    }
};

// Follows one host through both phases: the update phase frame by frame, then the manifest and a
// full unload, then the main phase on newly opened bundles.
TEST_F(PackedUpdatePhase, RunsFrameByFrameOnPackedBundles) {
    LuaManager& host = makeHost(false);
    resources::ResourceManager& service = addAssetService();
    StepProbe steps;
    // The probes have to be in the binder before the phase starts, or the first steps would run
    // unrecorded.
    probeSteps(host, steps);
    // Starts capturing before the phase does, so the error counts below cover everything from
    // frame 0 on.
    app::LogCapture capture;
    startUpdatePhase();
    ASSERT_NE(host.lua(), nullptr) << "the state exists at frame 0";
    EXPECT_EQ(host.loader()->keys().size(), 0u);
    uint64_t mainFrame = 0;
    // Looks after each single frame, so `mainFrame` is the first frame after which `Main` had run.
    // The limit of 20 ends the loop if it never does, and `mainFrame` then stays 0 and fails the
    // check below.
    for (int i = 0; i < 20 && !mainFrame; ++i) {
        frames(1);
        if (!host.lua()->globals().get("patcherLanguage").isNil())
            mainFrame = frameCount();
    }
    EXPECT_EQ(steps.frames, oneStepPerFrame());
    EXPECT_TRUE(steps.modulesOpenAtStep0) << "modules opened by the frame of step 0";
    EXPECT_EQ(mainFrame, 17u);
    EXPECT_NE(host.loop(), nullptr);
    EXPECT_EQ(global("patcherLanguage"), "en");
    // `rfind` from position 0 is a prefix test, so any version number after the name is accepted.
    EXPECT_EQ(global("socketVersion").rfind("LuaSocket", 0), 0u)
        << "the socket library's root script came from the root support bundle";
    EXPECT_EQ(global("jitTools"), "function");
    EXPECT_EQ(global("mimeOk"), "function");
    // Seven support bundles and the update bundle ("lua/lua_info" is absent).
    EXPECT_EQ(host.loader()->keys(),
              (std::vector<std::string>{"lua_support", "lua_support_base", "lua_support_jit",
                                        "lua_support_json", "lua_support_misc",
                                        "lua_support_reflect", "lua_support_types", "lua_update"}));
    EXPECT_EQ(capture.sink().count(LogLevel::Error, ""), 0u);

    // Between the phases: the manifest, then every bundle unloaded.
    bool manifestLoaded = false;
    // Comes before the unload because the main phase finds its script bundles through the
    // manifest. It completes over later frames, hence the wait.
    service.Initialize("StreamingAssets", [&] { manifestLoaded = true; });
    ASSERT_TRUE(framesUntil([&] { return manifestLoaded; }));
    host.UnloadAllAssetBundles();
    EXPECT_TRUE(host.loader()->keys().empty());

    // No frame is run after the start: the main phase has to finish within `startRoutine` itself,
    // and `done` is checked straight away.
    loop::RoutineRef phase = loop::startRoutine(*m_driver, host.InitStart());
    EXPECT_TRUE(phase.done());
    EXPECT_FALSE(phase.failed());
    EXPECT_EQ(global("mainRuns"), "1");
    EXPECT_EQ(global("escaped"), "a%20b") << "socket/ modules come from the manifest's bundle";
    const std::vector<std::string> keys = host.loader()->keys();
    // The loader should hold script bundles only: "ui/icons" is packed beside them but must not
    // appear among its keys.
    EXPECT_NE(std::find(keys.begin(), keys.end(), "lua_support_socket"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "lua"), keys.end());
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "ui/icons"), keys.end());
    EXPECT_EQ(capture.sink().count(LogLevel::Error, ""), 0u);
}

// Checks that chunk names and line numbers survive packing, so an error in a packaged script still
// leads back to its source.
TEST_F(PackedUpdatePhase, AScriptErrorNamesThePackedFileAndLine) {
    // Repacked with a patcher whose helper fails on line 4 of its file.
    const fs::path src = m_root / "src";
    writeText(src / "lua/Update/Patcher.lua",
              "local function sink()\n"
              "    local depth = 2\n"
              "    -- the failing line follows\n"
              "    error('the ship sank at depth ' .. depth)\n"
              "end\n"
              "function Main(lang)\n"
              "    local ok, message = xpcall(sink, debug.traceback)\n"
              "    failure = message\n"
              "    patcherLanguage = lang\n"
              "end\n");
    ASSERT_NO_FATAL_FAILURE(packTree());

    LuaManager& host = makeHost(false);
    startUpdatePhase();
    for (int i = 0; i < 20 && host.lua()->globals().get("patcherLanguage").isNil(); ++i)
        frames(1);
    const std::string failure = global("failure");
    EXPECT_NE(failure.find("Update/Patcher.lua:4: the ship sank at depth 2"), std::string::npos)
        << failure;
    EXPECT_NE(failure.find("Update/Patcher.lua:7:"), std::string::npos)
        << "the traceback names the calling line too:\n"
        << failure;
}

// Checks that the host's unload also reaches bundles opened by the asset service, and that the
// service then opens them anew instead of handing out a dead pointer.
TEST_F(PackedUpdatePhase, UnloadingEverythingLetsTheAssetServiceReopen) {
    makeHost(false);
    resources::ResourceManager& service = addAssetService();
    startUpdatePhase();
    // One frame for each registration step and one more, enough to complete the update phase.
    frames(LuaBinder::kStepCount + 1);
    // Turns the callback-style load into a waiting call: it runs frames until the callback has
    // filled both references, and returns false on timeout. An empty asset list gives a null
    // asset.
    auto load = [&](content::Bundle*& bundle, content::Asset*& asset) {
        bool done = false;
        service.LoadAsset<content::TextAsset>(
            "ui/icons", {"hello.txt"}, "",
            [&](content::Bundle* b, const resources::AssetList& objects, const std::string&) {
                bundle = b;
                asset = objects.empty() ? nullptr : objects.front();
                done = true;
            });
        return framesUntil([&] { return done; });
    };
    bool manifestLoaded = false;
    service.Initialize("StreamingAssets", [&] { manifestLoaded = true; });
    ASSERT_TRUE(framesUntil([&] { return manifestLoaded; }));
    content::Bundle* first = nullptr;
    content::Asset* asset = nullptr;
    ASSERT_TRUE(load(first, asset));
    ASSERT_EQ(service.dependencyRecord("ui/icons"), std::vector<std::string>{"ui/common"});
    ASSERT_NE(first, nullptr);
    // Handles rather than raw pointers, because they read as null once their object is destroyed;
    // a raw pointer would keep its old value and tell nothing.
    const scene::Handle<content::Bundle> firstHandle(first);
    const scene::Handle<content::Asset> kept(asset);

    m_host->UnloadAllAssetBundles();
    EXPECT_EQ(firstHandle.get(), nullptr) << "every bundle of the process is unloaded";
    EXPECT_NE(kept.get(), nullptr) << "objects taken from it stay";
    EXPECT_TRUE(service.dependencyRecord("ui/icons").empty()) << "its records are forgotten";
    EXPECT_EQ(service.GetLoadedAssetBundle("ui/icons"), nullptr);

    content::Bundle* second = nullptr;
    // Overwrites `asset` but not `kept`, which still refers to the object from the first load.
    ASSERT_TRUE(load(second, asset));
    ASSERT_NE(second, nullptr) << "the service forgot its record and opened the bundle again";
    EXPECT_TRUE(second->alive());
    EXPECT_NE(asset, nullptr);
}

}  // namespace
}  // namespace pc::scripting::test
