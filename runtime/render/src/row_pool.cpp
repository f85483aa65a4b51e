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
    const unsigned current = m_generation;
    for (int i = 0; i < count; ++i)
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

void RowPool::run(int bands, Job job, void* context) {
    if (bands <= 0)
        return;
    // Threads only ever grow: a smaller count leaves the others asleep, so
    // changing it at run time starts nothing once the largest count ran.
    if (static_cast<int>(m_threads.size()) < m_wanted)
        start(m_wanted);
    {
        std::lock_guard guard(m_lock);
        m_job = job;
        m_context = context;
        m_bands = bands;
        m_active = m_wanted;
        m_next.store(0, std::memory_order_relaxed);
        m_running = m_wanted;
        ++m_generation;
    }
    m_wake.notify_all();
    std::unique_lock lock(m_lock);
    m_done.wait(lock, [this] { return m_running == 0; });
}

void RowPool::loop(int worker, unsigned seen) {
    for (;;) {
        Job job = nullptr;
        void* context = nullptr;
        int bands = 0;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [&] { return m_quit || m_generation != seen; });
            if (m_quit)
                return;
            seen = m_generation;
            if (worker >= m_active)
                continue;
            job = m_job;
            context = m_context;
            bands = m_bands;
        }
        for (int band = m_next.fetch_add(1, std::memory_order_relaxed); band < bands;
             band = m_next.fetch_add(1, std::memory_order_relaxed))
            job(context, band, worker);
        {
            std::lock_guard guard(m_lock);
            if (--m_running == 0)
                m_done.notify_one();
        }
    }
}

}  // namespace pc::render::detail
