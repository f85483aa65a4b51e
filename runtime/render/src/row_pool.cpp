#include "row_pool.hpp"

#include <algorithm>

namespace pc::render::detail {

RowPool& RowPool::instance() {
    static RowPool pool;
    return pool;
}

RowPool::RowPool() {
    const unsigned cores = std::thread::hardware_concurrency();
    m_wanted = std::clamp(static_cast<int>(cores == 0 ? 1 : cores), 1, kMax);
}

RowPool::~RowPool() {
    stop();
}

void RowPool::setThreads(int count) {
    m_wanted = std::clamp(count, 1, kMax);
}

void RowPool::start(int count) {
    stop();
    m_quit = false;
    m_threads.reserve(static_cast<size_t>(count));
    // New threads wait for the next run, not the one last started.
    const auto current = static_cast<uint32_t>(m_claim.load(std::memory_order_relaxed) >> 32);
    for (int i = 1; i <= count; ++i)
        m_threads.emplace_back([this, i, current] { loop(i, current); });
}

void RowPool::stop() {
    {
        std::lock_guard guard(m_lock);
        m_quit = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads)
        t.join();
    m_threads.clear();
}

namespace {

// Waits a little on the processor before sleeping: draws come back to back
// within a frame, and a sleeping thread's wake-up costs more than a
// full-screen copy. Helpers wait longer (about a third of a millisecond),
// so that the main thread's work between two draws does not put them to
// sleep.
constexpr int kSpins = 1000;
constexpr int kHelperSpins = 12000;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

void RowPool::takeBands(uint32_t gen, int worker) {
    uint64_t claim = m_claim.load(std::memory_order_acquire);
    for (;;) {
        if (static_cast<uint32_t>(claim >> 32) != gen)
            return;
        const auto band = static_cast<int>(static_cast<uint32_t>(claim));
        if (band >= m_bands.load(std::memory_order_relaxed))
            return;
        if (!m_claim.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel,
                                           std::memory_order_acquire))
            continue;
        m_job(m_context, band, worker);
        // The last band done wakes the main thread (under the lock, so the
        // wake cannot fall between its test and its sleep).
        if (m_finished.fetch_add(1, std::memory_order_acq_rel) + 1 ==
            m_bands.load(std::memory_order_relaxed)) {
            std::lock_guard guard(m_lock);
            m_done.notify_one();
        }
        claim = m_claim.load(std::memory_order_acquire);
    }
}

void RowPool::run(int bands, Job job, void* context) {
    if (bands <= 0)
        return;
    const int helpers = std::min(m_wanted, bands) - 1;
    if (helpers == 0) {
        // Alone: nothing to hand over.
        for (int band = 0; band < bands; ++band)
            job(context, band, 0);
        return;
    }
    // Threads only ever grow: a smaller count leaves the others asleep, so
    // changing it at run time starts nothing once the largest count ran.
    if (static_cast<int>(m_threads.size()) < m_wanted - 1)
        start(m_wanted - 1);
    m_job = job;
    m_context = context;
    m_bands.store(bands, std::memory_order_relaxed);
    m_active.store(helpers, std::memory_order_relaxed);
    m_finished.store(0, std::memory_order_relaxed);
    const auto gen = static_cast<uint32_t>(m_claim.load(std::memory_order_relaxed) >> 32) + 1;
    m_claim.store(static_cast<uint64_t>(gen) << 32, std::memory_order_release);
    {
        // Sleepers test the claim word under the lock: taking it here means
        // none can miss the wake.
        std::lock_guard guard(m_lock);
    }
    m_wake.notify_all();
    takeBands(gen, 0);
    for (int i = 0; i < kSpins; ++i) {
        if (m_finished.load(std::memory_order_acquire) == bands)
            return;
        relax();
    }
    std::unique_lock lock(m_lock);
    m_done.wait(lock, [&] { return m_finished.load(std::memory_order_acquire) == bands; });
}

void RowPool::loop(int worker, uint32_t seen) {
    auto generation = [this] {
        return static_cast<uint32_t>(m_claim.load(std::memory_order_acquire) >> 32);
    };
    for (;;) {
        for (int i = 0; i < kHelperSpins && generation() == seen; ++i)
            relax();
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [&] { return m_quit || generation() != seen; });
            if (m_quit)
                return;
        }
        seen = generation();
        if (worker <= m_active.load(std::memory_order_relaxed))
            takeBands(seen, worker);
    }
}

}  // namespace pc::render::detail
