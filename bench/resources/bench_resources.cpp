// Loading a whole package bundle through the asset service (worker-thread
// reads, main-thread objects, frames run back to back) against reading and
// decoding the same entries with libzip and the same decoders on one thread.
// "limit" is the ratio to stay under.
//
// How CPU is counted: the process CPU clock, so the loader's worker thread
// counts for the service in full ("worker_cpu_us_per_asset" is the part spent
// on threads other than the main one, kernel time of its wake-ups included).
//
// Frames run back to back, so while the worker decodes the main thread spins
// through frames; their number only follows the worker's wall time
// ("frames_per_load"). That spinning is the headless loop's idle time, not
// work of the service. Each iteration measures, right next to the load and so
// under the same machine load, the cost of a frame in which a routine waits
// the way the service's routine waits (a predicate polled once per frame),
// and takes frames x that cost out of "service_cpu_us_per_asset" and "ratio".
// The polling of that wait is thereby counted as idle time: at any real frame
// rate it runs once or twice per asset, not once per spun frame. For
// comparison, "ratio_vs_empty_frames" takes out only the cost of frames with
// no routine at all, and "service_gross_cpu_us_per_asset" takes out nothing.

#include <benchmark/benchmark.h>
#include <zip.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "resources/resource_manager.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/asset_store.hpp"
#include "runtime/content/bundle_writer.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pc;
using content::AssetKind;

constexpr double kLimit = 1.25;
constexpr int kTextures = 24;
constexpr int kTemplates = 24;
constexpr int kTexts = 16;
constexpr const char* kBundle = "bench/all";

double cpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string makePng(int w, int h, std::mt19937& rng) {
    std::vector<uint8_t> px(static_cast<size_t>(w * h * 4));
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>((i / 4 % static_cast<size_t>(w)) + (rng() % 16));
    return content::encodePng(w, h, px);
}

struct Entry {
    std::string name;
    AssetKind kind;
};

// The package folder with one bundle of textures, templates and texts.
struct Package {
    fs::path root = fs::temp_directory_path() / ("pc_bench_resources_" + std::to_string(getpid()));
    fs::path file;
    std::vector<Entry> entries;

    Package() {
        std::mt19937 rng(7);
        content::BundleWriter w;
        std::string e;
        for (int i = 0; i < kTextures; ++i) {
            entries.push_back({"tex" + std::to_string(i), AssetKind::Texture});
            w.add(entries.back().name, AssetKind::Texture, makePng(128, 128, rng), e);
        }
        for (int i = 0; i < kTemplates; ++i) {
            nlohmann::json node = {{"name", "obj" + std::to_string(i)},
                                   {"children", nlohmann::json::array()}};
            for (int c = 0; c < 20; ++c)
                node["children"].push_back({{"name", "child" + std::to_string(c)},
                                            {"position", {c, c * 2, 0}},
                                            {"active", true}});
            entries.push_back({"tpl" + std::to_string(i), AssetKind::Template});
            w.add(entries.back().name, AssetKind::Template, node.dump(), e);
        }
        for (int i = 0; i < kTexts; ++i) {
            entries.push_back({"txt" + std::to_string(i), AssetKind::Text});
            w.add(entries.back().name, AssetKind::Text, std::string(4096, char('a' + i)), e);
        }
        std::vector<uint8_t> bytes;
        if (!w.write(kBundle, nullptr, bytes, e))
            throw std::runtime_error(e);
        file = root / "pkg" / "StreamingAssets" / kBundle;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    ~Package() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

loop::WaitUntil until(const std::shared_ptr<bool>& flag) {
    return loop::WaitUntil{[flag] { return *flag; }};
}

// A routine that waits as the service's routine waits for a load.
loop::Routine waitFor(std::shared_ptr<bool> flag) {
    co_await until(flag);
}

// Reads and decodes every entry with libzip and the decoders alone.
void loadRaw(const Package& p) {
    int err = 0;
    zip_t* za = zip_open(p.file.c_str(), ZIP_RDONLY, &err);
    if (!za)
        throw std::runtime_error("zip_open failed");
    for (const Entry& e : p.entries) {
        zip_stat_t st;
        zip_stat(za, e.name.c_str(), ZIP_FL_NOCASE, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen(za, e.name.c_str(), ZIP_FL_NOCASE);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        if (e.kind == AssetKind::Texture) {
            content::TextureData tex;
            std::string why;
            content::decodeTexture(data, tex, why);
            benchmark::DoNotOptimize(tex.rgba.data());
        } else if (e.kind == AssetKind::Template) {
            auto node = nlohmann::json::parse(data);
            benchmark::DoNotOptimize(node);
        } else {
            benchmark::DoNotOptimize(data.data());
        }
    }
    zip_discard(za);
}

// CPU seconds of `frames` frames.
double frameCost(loop::FrameLoop& loop, int frames) {
    const double t0 = cpuSeconds();
    for (int i = 0; i < frames; ++i)
        loop.frame();
    return cpuSeconds() - t0;
}

void BM_LoadBundleThroughService(benchmark::State& st) {
    app::Log::setLevel(app::LogLevel::Warning);
    Package package;
    resources::Util::setContext(
        {package.root / "data", package.root / "pkg", app::Platform::Android, std::string()});
    scene::Scene& scene = scene::Scene::resetCurrent();
    auto* rm = scene.createObject("GameManager").addComponent<resources::ResourceManager>();
    loop::ManualClock clock;
    clock.setAdvancePerFrame(1.0 / 60);
    auto frames = std::make_unique<loop::FrameLoop>(scene, clock);
    std::vector<std::string> names;
    for (const Entry& e : package.entries)
        names.push_back(e.name);

    constexpr int kBaselineFrames = 20000;
    double rawCpu = 0;
    double serviceCpu = 0;
    double mainCpu = 0;
    double emptyFrameCpu = 0;
    double waitFrameCpu = 0;
    uint64_t baselineFrames = 0;
    uint64_t frameCount = 0;
    uint64_t loads = 0;
    for (auto _ : st) {
        double t0 = cpuSeconds();
        loadRaw(package);
        rawCpu += cpuSeconds() - t0;

        emptyFrameCpu += frameCost(*frames, kBaselineFrames);
        auto release = std::make_shared<bool>(false);
        loop::startRoutine(*rm, waitFor(release));
        waitFrameCpu += frameCost(*frames, kBaselineFrames);
        *release = true;
        frames->frame();
        baselineFrames += kBaselineFrames;

        bool done = false;
        size_t got = 0;
        const double m1 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double t1 = cpuSeconds();
        rm->LoadAsset(
            content::Asset::staticType(), kBundle, names, "",
            [&](content::Bundle*, const resources::AssetList& objects, const std::string&) {
                for (content::Asset* a : objects)
                    got += a != nullptr;
                done = true;
            });
        while (!done) {
            frames->frame();
            ++frameCount;
        }
        rm->UnloadAssetBundle(kBundle, true);
        serviceCpu += cpuSeconds() - t1;
        mainCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - m1;
        if (got != names.size())
            st.SkipWithError("the service did not deliver every asset");
        ++loads;
    }
    const double assets = static_cast<double>(loads * names.size());
    const double spun = static_cast<double>(frameCount);
    const double emptyFrame = emptyFrameCpu / static_cast<double>(baselineFrames);
    const double waitFrame = waitFrameCpu / static_cast<double>(baselineFrames);
    const double net = serviceCpu - waitFrame * spun;
    const double netOfEmpty = serviceCpu - emptyFrame * spun;
    auto perAsset = [&](double seconds) { return seconds / assets * 1e6; };
    st.counters["raw_cpu_us_per_asset"] = perAsset(rawCpu);
    st.counters["service_cpu_us_per_asset"] = perAsset(net);
    st.counters["service_gross_cpu_us_per_asset"] = perAsset(serviceCpu);
    st.counters["worker_cpu_us_per_asset"] = perAsset(serviceCpu - mainCpu);
    st.counters["main_cpu_us_per_asset"] = perAsset(mainCpu - waitFrame * spun);
    st.counters["empty_frame_ns"] = emptyFrame * 1e9;
    st.counters["wait_frame_ns"] = waitFrame * 1e9;
    st.counters["ratio"] = net / rawCpu;
    st.counters["ratio_vs_empty_frames"] = netOfEmpty / rawCpu;
    st.counters["limit"] = kLimit;
    st.counters["frames_per_load"] = spun / static_cast<double>(loads);
    frames.reset();
    scene::Scene::resetCurrent();
    content::AssetStore::unloadUnused();
    resources::Util::clearContext();
}
BENCHMARK(BM_LoadBundleThroughService)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
