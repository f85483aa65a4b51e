// Start-up benchmarks.
//  - The demo's start in this process, from the first scene to the
//    "onResourceInitFinish" announcement, uncapped, against the limit it
//    cannot beat: the sum of its parts measured alone (reading the bundles,
//    loading the scripts' bytecode, the 17 registration steps). Counters:
//    whole_ms, parts_ms and each part, "ratio" (whole over parts) and the
//    frame counts of the phases.
//  - Re-running "Main.lua" at focus: microseconds per forwarded notice
//    against one 60 Hz frame ("share_of_frame").
//  - Pool get/return round trips on a template of about 20 objects, against
//    instantiating the template each time (and destroying the copy).
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "framework/facade.hpp"
#include "framework/message.hpp"
#include "framework/object_pool_manager.hpp"
#include "net/event_queue.hpp"
#include "registry/lua_binder.hpp"
#include "runtime/app/application.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/lua_state.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"
#include "startup/game_manager.hpp"
#include "startup/lua/lua_startup.hpp"
#include "startup/startup.hpp"

namespace {

using namespace pc;

nlohmann::json coinNode() {
    nlohmann::json children = nlohmann::json::array();
    for (int i = 0; i < 4; ++i) {
        nlohmann::json part{{"name", "Part" + std::to_string(i)},
                            {"children", nlohmann::json::array()}};
        for (int j = 0; j < 4; ++j)
            part["children"].push_back({{"name", "Leaf" + std::to_string(j)}});
        children.push_back(part);
    }
    return {{"name", "Coin"}, {"children", children}};  // 1 + 4 + 16 = 21 objects
}

void BM_PoolRoundTrip(benchmark::State& state) {
    app::LogCapture quiet;
    scene::Scene& s = scene::Scene::resetCurrent();
    loop::ManualClock clock;
    loop::FrameLoop frames(s, clock);
    framework::Facade::resetManagersForTests();
    s.createObject("GameManager");
    auto* pools = framework::AppFacade::Instance().AddManager<framework::ObjectPoolManager>(
        "ObjectPoolManager");
    content::Template tpl("Coin", coinNode());
    framework::TemplatePool* pool = pools->CreatePool("coins", 1, 1, tpl);
    for (auto _ : state) {
        scene::SceneObject* go = pool->GetNextAvailableObject();
        benchmark::DoNotOptimize(go);
        pool->ReturnObjectToPool("coins", go);
    }
    state.SetItemsProcessed(state.iterations());
    frames.shutdown();
    framework::Facade::resetManagersForTests();
}

void BM_InstantiateEachTime(benchmark::State& state) {
    app::LogCapture quiet;
    scene::Scene& s = scene::Scene::resetCurrent();
    loop::ManualClock clock;
    loop::FrameLoop frames(s, clock);
    const nlohmann::json node = coinNode();
    uint64_t n = 0;
    for (auto _ : state) {
        scene::LoadResult made = s.instantiate(node, nullptr, "Coin");
        benchmark::DoNotOptimize(made.roots);
        s.destroy(*made.roots.front());
        // Deferred destruction runs at the end of a frame, as in the game.
        if (++n % 64 == 0)
            frames.frame();
    }
    frames.frame();
    state.SetItemsProcessed(state.iterations());
    frames.shutdown();
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

const fs::path kPackage = PC_PACKAGE_DIR;
constexpr const char* kPatcherMain = "Patcher: Main(";
constexpr const char* kManifestLoad = "GameManager: loading the content manifest";
constexpr const char* kManifestDone = "Initialize OK!!!";
constexpr const char* kFinished = "onResourceInitFinish";

/// The demo started in this process the way the runner starts it: the real
/// application over the packed package, the first scene, and an uncapped
/// frame loop on the steady clock. Frames are counted until each phase's
/// log line appears.
struct DemoStart {
    fs::path dataDir;
    app::LogCapture capture;
    std::unique_ptr<app::Application> application;
    loop::SteadyClock clock;
    std::unique_ptr<loop::FrameLoop> frames;
    uint64_t patcherFrame = 0;
    uint64_t manifestStartFrame = 0;
    uint64_t manifestDoneFrame = 0;
    uint64_t finishFrame = 0;
    bool firstOfProcess = false;
    std::string error;

    DemoStart() {
        std::random_device rd;
        dataDir = fs::temp_directory_path() / ("pc_bench_start_" + std::to_string(rd()));
        app::Log::setLevel(app::LogLevel::Info);  // the phases are seen in info lines
    }
    ~DemoStart() {
        if (frames)
            frames->shutdown();
        frames.reset();
        net::Event::clear();
        content::Bundle::unloadAll(true);
        framework::Facade::resetManagersForTests();
        startup::GameManager::resetStaticsForTests();
        scene::Scene::resetCurrent();
        app::Application::setCurrent(nullptr);
        std::error_code ec;
        fs::remove_all(dataDir, ec);
    }

    /// Main thread. Runs frames until "onResourceInitFinish" (false with
    /// `error` set when the start failed or took more than `maxFrames`).
    bool run(uint64_t maxFrames = 1'000'000) {
        app::Settings settings;
        if (app::SettingsResult r = app::Settings::load(kPackage / "settings.json", settings); !r) {
            error = r.error;
            return false;
        }
        app::ApplicationOptions options;
        options.packageDir = kPackage;
        options.dataDir = dataDir;
        app::ApplicationResult created = app::Application::create(options, std::move(settings));
        if (!created) {
            error = created.error;
            return false;
        }
        application = std::move(created.app);
        app::Application::setCurrent(application.get());
        startup::registerProgramComponents();
        framework::Facade::resetManagersForTests();
        startup::GameManager::resetStaticsForTests();
        scene::Scene& s = scene::Scene::resetCurrent();
        frames = std::make_unique<loop::FrameLoop>(s, clock);
        frames->setTargetFrameRate(loop::FrameLoop::kPlatformDefaultFrameRate);
        if (scene::LoadResult loaded = s.loadScene(kPackage / "scenes/first.scene.json"); !loaded) {
            error = loaded.error;
            return false;
        }
        // The facade starts once per process; later runs do what Main's first
        // frame does for it.
        const bool again = framework::AppFacade::Instance().started();
        if (again) {
            framework::Message message("StartUp");
            startup::StartUpCommand().Execute(message);
        }
        firstOfProcess = !again;
        const auto seen = [this](const char* text) { return capture.sink().count(text) > 0; };
        for (uint64_t i = 1; i <= maxFrames; ++i) {
            frames->frame();
            if (!patcherFrame && seen(kPatcherMain))
                patcherFrame = i;
            if (!manifestStartFrame && seen(kManifestLoad))
                manifestStartFrame = i;
            if (!manifestDoneFrame && seen(kManifestDone))
                manifestDoneFrame = i;
            if (seen(kFinished)) {
                finishFrame = i;
                return true;
            }
            if (capture.sink().count(app::LogLevel::Error, "") > 0)
                break;
        }
        const auto lines = capture.sink().entries();
        error = "no \"onResourceInitFinish\"; last line: " +
                (lines.empty() ? std::string("(none)") : lines.back().message);
        return false;
    }
};

/// Reading every bundle of the package and decoding its text assets (the
/// scripts); the script bytes are kept for the bytecode part.
double readBundles(std::vector<std::string>& scripts) {
    const auto t0 = Clock::now();
    for (const auto& entry : fs::recursive_directory_iterator(kPackage / "StreamingAssets")) {
        if (!entry.is_regular_file())
            continue;
        const fs::path rel = fs::relative(entry.path(), kPackage / "StreamingAssets");
        content::Bundle* bundle = content::Bundle::openFile(entry.path(), rel.generic_string());
        if (!bundle)
            continue;
        for (content::TextAsset* text : bundle->loadAllAssets<content::TextAsset>())
            if (rel.generic_string().starts_with("lua/"))
                scripts.push_back(text->bytes());
    }
    const double ms = msSince(t0);
    content::Bundle::unloadAll(true);
    return ms;
}

/// Loading (not running) every script's bytecode in a fresh state.
double loadBytecode(const std::vector<std::string>& scripts) {
    lua_State* L = luaL_newstate();
    const auto t0 = Clock::now();
    for (const std::string& code : scripts) {
        if (luaL_loadbuffer(L, code.data(), code.size(), "=bench") != 0)
            std::abort();
        lua_pop(L, 1);
    }
    const double ms = msSince(t0);
    lua_close(L);
    return ms;
}

/// The 17 registration steps back to back on a fresh state, with the game
/// and panel managers' types in their step as the start-up adds them.
double registerTypes() {
    bind::LuaState state;
    state.openStandardLibraries();
    const auto t0 = Clock::now();
    for (int step = 0; step < registry::LuaBinder::kStepCount; ++step) {
        registry::LuaBinder::registerStep(state, step);
        if (step == 15) {
            startup::lua::bindGameManager(state);
            startup::lua::bindPanelManager(state);
        }
    }
    return msSince(t0);
}

void BM_DemoStartAgainstParts(benchmark::State& st) {
    double whole = 0, bundles = 0, bytecode = 0, registration = 0;
    uint64_t patcher = 0, manifestFrames = 0, finish = 0;
    size_t scriptCount = 0;
    for (auto _ : st) {
        {
            DemoStart demo;
            const auto t0 = Clock::now();
            const bool ok = demo.run();
            whole += msSince(t0);
            if (!ok) {
                st.SkipWithError(demo.error.c_str());
                return;
            }
            // Frames are counted on the start that went through Main as the
            // program's does.
            if (demo.firstOfProcess) {
                patcher = demo.patcherFrame;
                manifestFrames = demo.manifestDoneFrame - demo.manifestStartFrame;
                finish = demo.finishFrame;
            }
        }
        {
            app::LogCapture quiet;
            std::vector<std::string> scripts;
            bundles += readBundles(scripts);
            bytecode += loadBytecode(scripts);
            registration += registerTypes();
            scriptCount = scripts.size();
        }
    }
    const double n = static_cast<double>(st.iterations());
    const double parts = (bundles + bytecode + registration) / n;
    st.counters["whole_ms"] = whole / n;
    st.counters["parts_ms"] = parts;
    st.counters["bundles_ms"] = bundles / n;
    st.counters["bytecode_ms"] = bytecode / n;
    st.counters["register_ms"] = registration / n;
    st.counters["scripts"] = static_cast<double>(scriptCount);
    st.counters["ratio"] = whole / n / parts;
    st.counters["frames_to_patcher_main"] = static_cast<double>(patcher);
    st.counters["frames_of_manifest_load"] = static_cast<double>(manifestFrames);
    st.counters["frames_to_finish"] = static_cast<double>(finish);
}

void BM_MainLuaAtFocus(benchmark::State& st) {
    DemoStart demo;
    if (!demo.run()) {
        st.SkipWithError(demo.error.c_str());
        return;
    }
    auto* gm = framework::AppFacade::Instance().GetManager<startup::GameManager>("GameManager");
    if (!gm || !startup::GameManager::initialize()) {
        st.SkipWithError("the game manager did not finish its start");
        return;
    }
    // Every notice logs one line from the scripts; only errors are kept here
    // so the recording does not grow with the run.
    app::Log::setLevel(app::LogLevel::Error);
    const auto t0 = Clock::now();
    for (auto _ : st)
        gm->onFocus(true);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                      static_cast<double>(st.iterations());
    app::Log::setLevel(app::LogLevel::Info);
    if (demo.capture.sink().count(app::LogLevel::Error, "") > 0)
        st.SkipWithError("a forwarded focus notice logged an error");
    constexpr double kFrameUs = 1e6 / 60.0;
    st.counters["us_per_call"] = us;
    st.counters["limit_us"] = kFrameUs;
    st.counters["share_of_frame"] = us / kFrameUs;
}

BENCHMARK(BM_DemoStartAgainstParts)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainLuaAtFocus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PoolRoundTrip);
BENCHMARK(BM_InstantiateEachTime);

}  // namespace

BENCHMARK_MAIN();
