#pragma once

// What the ratio benchmarks share: a count of host heap allocations, and a
// loop that times a raw baseline and our path alternately in the same run.
// Include it from exactly one source file of a benchmark binary: it replaces
// the global operator new and delete.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

namespace pc::bench {
inline std::atomic<long> g_allocations{0};
}

// Counts host heap allocations, to show which calls allocate none.
void* operator new(std::size_t n) {
    pc::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace pc::bench {

inline constexpr int kBatch = 256;

/// Times `raw` and `ours` alternately in batches of `batch` calls and
/// reports both, their ratio against `limit`, and our allocations per call.
template <class Raw, class Ours>
void compare(benchmark::State& st, double limit, Raw raw, Ours ours, int batch = kBatch) {
    using Clock = std::chrono::steady_clock;
    double rawNs = 0;
    double oursNs = 0;
    long calls = 0;
    long allocs = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i)
            raw();
        auto t1 = Clock::now();
        const long before = g_allocations.load(std::memory_order_relaxed);
        for (int i = 0; i < batch; ++i)
            ours();
        auto t2 = Clock::now();
        allocs += g_allocations.load(std::memory_order_relaxed) - before;
        rawNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        calls += batch;
    }
    st.counters["raw_ns"] = rawNs / static_cast<double>(calls);
    st.counters["ours_ns"] = oursNs / static_cast<double>(calls);
    st.counters["ratio"] = oursNs / rawNs;
    st.counters["limit"] = limit;
    st.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(calls);
}

}  // namespace pc::bench
