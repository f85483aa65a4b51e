// Extracting a downloaded archive through Zipper (pool thread, the 4096-byte
// copy buffer, per-entry checks) against the unzip program on the same
// archive, into an empty folder each time, in the same run and alternately.
//
// large_entries: 100 MB in four 25 MB entries, half text-like, half random
// (already-compressed assets). small_entries: 10,000 entries of 1-4 KB in
// 100 folders, the folders listed before their files.
//
// "speed_ratio" is unzip's time / our time; "limit" is the lowest it may be.
// Our time runs from UnZipFile to the frame that sees isDone, unzip's from the
// spawn to its exit (its start-up is a millisecond or two). Archives are
// made once, copied into place and the target emptied outside the timed part,
// and the disk is synced before each timed run so neither side pays for the
// other's write-back.
//
// Beside our extraction the main thread runs frames back to back, each
// polling isDone as the scripts do: "frame_mean_us" and "frame_max_ms" are
// their times, against "frame_budget_ms" (one frame at 60 fps).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "resources/util.hpp"
#include "resources/zipper.hpp"
#include "runtime/app/log.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace pc;
using Clock = std::chrono::steady_clock;

constexpr double kSpeedLimit = 0.8;
constexpr double kFrameBudgetMs = 1000.0 / 60.0;

/// Text-like bytes (words and numbers) that deflate about as scripts and
/// JSON do.
std::string textLike(std::mt19937& rng, size_t n) {
    static const char* words[] = {"local", "function", "return", "end",  "then",   "harbor",
                                  "ship",  "gold",     "level",  "city", "player", "="};
    std::string out;
    out.reserve(n + 16);
    while (out.size() < n) {
        if (rng() % 4 == 0) {
            out += std::to_string(rng() % 100000);
        } else {
            out += words[rng() % 12];
        }
        out.push_back(rng() % 9 == 0 ? '\n' : ' ');
    }
    out.resize(n);
    return out;
}

std::string randomBytes(std::mt19937& rng, size_t n) {
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(rng());
    return out;
}

struct Entry {
    std::string name;
    std::string data;
    bool folder = false;
};

void writeZip(const fs::path& file, const std::vector<Entry>& entries) {
    int err = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) {
        std::fprintf(stderr, "bench_zip: cannot create %s\n", file.c_str());
        std::exit(1);
    }
    for (const Entry& e : entries) {
        if (e.folder) {
            zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* s = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
            zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
        }
    }
    if (zip_close(za) != 0) {
        std::fprintf(stderr, "bench_zip: cannot write %s\n", file.c_str());
        std::exit(1);
    }
}

struct Fixture {
    fs::path root;
    fs::path data;
    fs::path large;
    fs::path small;
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture n;
        std::string pattern = (fs::temp_directory_path() / "pc_bench_zip_XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::exit(1);
        n.root = pattern;
        n.data = n.root / "data";
        fs::create_directories(n.data);
        std::mt19937 rng(7);
        {
            std::vector<Entry> entries;
            for (int i = 0; i < 4; ++i) {
                const size_t size = 25u << 20;
                entries.push_back({"asset" + std::to_string(i) + ".bin",
                                   i % 2 ? randomBytes(rng, size) : textLike(rng, size)});
            }
            n.large = n.root / "large.zip";
            writeZip(n.large, entries);
        }
        {
            std::vector<Entry> entries;
            for (int d = 0; d < 100; ++d) {
                const std::string folder = "lua/part" + std::to_string(d) + "/";
                entries.push_back({folder, {}, true});
                for (int i = 0; i < 100; ++i) {
                    entries.push_back({folder + "script" + std::to_string(i) + ".lua",
                                       textLike(rng, 1024 + rng() % 3072)});
                }
            }
            entries.insert(entries.begin(), {"lua/", {}, true});
            n.small = n.root / "small.zip";
            writeZip(n.small, entries);
        }
        resources::Util::setContext({n.data, n.root / "package", app::Platform::Android, {}});
        // Kept apart from the statics that exit destroys before the handler runs.
        static const std::string* root = new std::string(n.root.string());
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(*root, ec);
        });
        return n;
    }();
    return f;
}

bool runUnzip(const fs::path& archive, const fs::path& out) {
    const std::string a = archive.string();
    const std::string o = out.string();
    std::vector<char*> argv = {const_cast<char*>("unzip"),
                               const_cast<char*>("-q"),
                               const_cast<char*>("-o"),
                               const_cast<char*>(a.c_str()),
                               const_cast<char*>("-d"),
                               const_cast<char*>(o.c_str()),
                               nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "unzip", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void resetFolder(const fs::path& p) {
    fs::remove_all(p);
    fs::create_directories(p);
}

void BM_Extract(benchmark::State& st, fs::path Fixture::*which) {
    Fixture& f = fixture();
    const fs::path master = f.*which;
    const fs::path ours = f.data / "ours";
    const fs::path theirs = f.root / "theirs";
    const fs::path placed = f.data / "in.zip";

    scene::Scene& scene = scene::Scene::resetCurrent();
    loop::SteadyClock clock;
    loop::FrameLoop frames(scene, clock);

    double oursNs = 0;
    double theirsNs = 0;
    double frameNsSum = 0;
    double frameNsMax = 0;
    uint64_t frameCount = 0;
    int runs = 0;
    for (auto _ : st) {
        st.PauseTiming();
        resetFolder(ours);
        fs::copy_file(master, placed, fs::copy_options::overwrite_existing);
        ::sync();
        st.ResumeTiming();

        const auto t0 = Clock::now();
        resources::Zipper zipper(placed.string(), ours.string());
        const auto op = zipper.UnZipFile();
        while (!zipper.isDone()) {
            const auto f0 = Clock::now();
            frames.frame();
            const double ns = std::chrono::duration<double, std::nano>(Clock::now() - f0).count();
            frameNsSum += ns;
            frameNsMax = std::max(frameNsMax, ns);
            ++frameCount;
        }
        const auto t1 = Clock::now();
        op->EndInvode();
        if (zipper.isError()) {
            st.SkipWithError(("extraction failed: " + zipper.error()).c_str());
            return;
        }

        st.PauseTiming();
        resetFolder(theirs);
        ::sync();
        const auto t2 = Clock::now();
        if (!runUnzip(master, theirs)) {
            st.SkipWithError("unzip failed or is not installed (Debian package \"unzip\")");
            return;
        }
        const auto t3 = Clock::now();
        st.ResumeTiming();

        oursNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        theirsNs += std::chrono::duration<double, std::nano>(t3 - t2).count();
        ++runs;
    }
    st.counters["ours_ms"] = oursNs / runs / 1e6;
    st.counters["unzip_ms"] = theirsNs / runs / 1e6;
    st.counters["speed_ratio"] = theirsNs / oursNs;
    st.counters["limit"] = kSpeedLimit;
    st.counters["frames_per_run"] = static_cast<double>(frameCount) / runs;
    st.counters["frame_mean_us"] =
        frameCount ? frameNsSum / static_cast<double>(frameCount) / 1e3 : 0;
    st.counters["frame_max_ms"] = frameNsMax / 1e6;
    st.counters["frame_budget_ms"] = kFrameBudgetMs;
    resetFolder(ours);
    resetFolder(theirs);
}

BENCHMARK_CAPTURE(BM_Extract, large_entries, &Fixture::large)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Extract, small_entries, &Fixture::small)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
