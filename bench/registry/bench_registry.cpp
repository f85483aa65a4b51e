// The registration runs one step per frame so the start-up keeps drawing;
// each step must stay well inside one frame. Reports, per step, the time of
// one step as a fraction of the 16 ms frame budget ("of_frame").
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "registry/lua_binder.hpp"
#include "runtime/bind/bind.hpp"

namespace {

constexpr double kFrameSeconds = 0.016;

void BM_RegistrationStep(benchmark::State& st) {
    const int target = static_cast<int>(st.range(0));
    double total = 0;
    for (auto _ : st) {
        st.PauseTiming();
        auto state = std::make_unique<pc::bind::LuaState>();
        state->openStandardLibraries();
        for (int s = 0; s < target; ++s)
            pc::registry::LuaBinder::registerStep(*state, s);
        st.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        pc::registry::LuaBinder::registerStep(*state, target);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        st.PauseTiming();
        state.reset();
        st.ResumeTiming();
    }
    st.counters["of_frame"] = total / static_cast<double>(st.iterations()) / kFrameSeconds;
}
BENCHMARK(BM_RegistrationStep)->DenseRange(0, pc::registry::LuaBinder::kStepCount - 1);

}  // namespace

BENCHMARK_MAIN();
