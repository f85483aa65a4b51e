// The resumable download against the curl command-line program.
//
// download_200mb: one 200 MB file over loopback from the same in-process
// server, into the same folder, in alternation: first curl (its own
// "time_total", so its process start is not counted against it), then a
// download component on a scene object with the frame loop running frames
// back to back (uncapped), from the DownLoad call to the final callback, its
// length request included. A warm-up round of each runs first, so both meet
// a warm page cache.
//   "throughput_ratio" = curl's time / our time; "limit" is the lowest it
//   may be.
//   "frame_us" is the main thread's time per frame during the transfer (the
//   whole frame: loop phases, the take-over of the transfer's state and the
//   routine's poll); "idle_frame_us" the same loop's frame with nothing to
//   do, for comparison.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "range_server.hpp"
#include "resources/util.hpp"
#include "resources/web_request_download.hpp"
#include "runtime/app/log.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"
#include "runtime/web/web_request.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using pc::resources::WebRequestDownLoad;

constexpr size_t kFileSize = 200u << 20;
constexpr double kThroughputLimit = 0.9;

std::string fileBytes(size_t n) {
    std::string s(n, '\0');
    std::mt19937_64 rng(7);
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const uint64_t v = rng();
        std::memcpy(s.data() + i, &v, 8);
    }
    return s;
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

class Rig {
  public:
    Rig()
        : m_server(fileBytes(kFileSize)),
          m_dir(fs::temp_directory_path() / ("pc-bench-download-" + std::to_string(::getpid()))),
          m_scene(pc::scene::Scene::resetCurrent()),
          m_loop(m_scene, m_clock),
          m_web(std::make_shared<pc::web::WebClient>()) {
        fs::create_directories(m_dir / "data");
        pc::resources::Util::setContext(
            {m_dir / "data", m_dir / "pkg", pc::app::Platform::Android, {}});
        WebRequestDownLoad::setWebClient(m_web);
    }
    ~Rig() {
        WebRequestDownLoad::setWebClient(nullptr);
        pc::resources::Util::clearContext();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    std::string url() const { return m_server.url("/file"); }

    /// curl's own transfer time in seconds; throws when it fails.
    double curl() {
        const fs::path out = m_dir / "curl.bin";
        const fs::path timing = m_dir / "curl-time.txt";
        fs::remove(out);
        const std::string outArg = out.string();
        const std::string target = url();
        std::vector<const char*> argv = {
            "curl",          "-s",           "-f",   "-o", outArg.c_str(), "-w",
            "%{time_total}", target.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, timing.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr,
                                         const_cast<char* const*>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("the curl program cannot be run (Debian package \"curl\"): " +
                                     std::string(std::strerror(spawned)));
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::file_size(out) != kFileSize)
            throw std::runtime_error("curl failed");
        std::ifstream in(timing);
        double t = 0;
        in >> t;
        if (t <= 0)
            throw std::runtime_error("curl reported no time");
        return t;
    }

    /// Our time in seconds from DownLoad to the final callback; `frames` gets
    /// the frames run meanwhile.
    double ours(uint64_t& frames) {
        const fs::path out = m_dir / "data" / "ours.bin";
        fs::remove(out);
        auto* d = m_scene.createObject("download").addComponent<WebRequestDownLoad>();
        int code = -1;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        frames = 0;
        const auto t0 = Clock::now();
        d->DownLoad(url(), out.string(), [&code](int c) { code = c; });
        while (code != WebRequestDownLoad::kComplete && code != WebRequestDownLoad::kIncomplete) {
            m_loop.frame();
            ++frames;
            if (Clock::now() > deadline)
                throw std::runtime_error("the download did not end in time");
        }
        const auto t1 = Clock::now();
        m_scene.destroy(d->sceneObject());
        m_loop.frame();
        if (code != WebRequestDownLoad::kComplete || fs::file_size(out) != kFileSize)
            throw std::runtime_error("the download did not complete");
        return seconds(t0, t1);
    }

    /// The loop's frame with nothing to do, in seconds.
    double idleFrame() {
        constexpr int kFrames = 200000;
        const auto t0 = Clock::now();
        for (int i = 0; i < kFrames; ++i)
            m_loop.frame();
        return seconds(t0, Clock::now()) / kFrames;
    }

  private:
    pc::resources::testing::RangeServer m_server;
    fs::path m_dir;
    pc::scene::Scene& m_scene;
    pc::loop::SteadyClock m_clock;
    pc::loop::FrameLoop m_loop;
    std::shared_ptr<pc::web::WebClient> m_web;
};

void BM_Download200MB(benchmark::State& st) {
    pc::app::Log::setLevel(pc::app::LogLevel::Error);  // no "isDone" line per round
    Rig rig;
    double rawS = 0, oursS = 0, frameS = 0;
    uint64_t frames = 0;
    try {
        rig.curl();
        rig.ours(frames);
        for (auto _ : st) {
            rawS += rig.curl();
            const double t = rig.ours(frames);
            oursS += t;
            frameS += t / static_cast<double>(frames);
        }
    } catch (const std::exception& e) {
        st.SkipWithError(e.what());
        return;
    }
    const auto n = static_cast<double>(st.iterations());
    const double mb = static_cast<double>(kFileSize) / (1 << 20);
    st.counters["raw_ms"] = rawS / n * 1000;
    st.counters["ours_ms"] = oursS / n * 1000;
    st.counters["raw_MBps"] = mb * n / rawS;
    st.counters["ours_MBps"] = mb * n / oursS;
    st.counters["throughput_ratio"] = rawS / oursS;
    st.counters["limit"] = kThroughputLimit;
    st.counters["frames"] = static_cast<double>(frames);
    st.counters["frame_us"] = frameS / n * 1e6;
    st.counters["idle_frame_us"] = rig.idleFrame() * 1e6;
}

}  // namespace

BENCHMARK(BM_Download200MB)
    ->Name("download_200mb")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
