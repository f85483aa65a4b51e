#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace pc::render::detail {

/// Rows of pixels are drawn here: the calling thread and a few helpers take
/// bands of rows (numbered 0 to count - 1) until none is left. Each band is
/// drawn whole by one thread, so what a band holds never depends on the
/// thread count. Only the main thread starts work; it returns when every
/// band is done, without waiting for helpers that woke too late to take one.
class RowPool {
  public:
    /// A job: `run(context, band, worker)` for each band; `worker` is the
    /// index of the running thread (for its scratch memory): 0 for the
    /// calling thread, below kMax for the helpers.
    using Job = void (*)(void* context, int band, int worker);

    static RowPool& instance();
    ~RowPool();

    /// Main thread. Threads in use from the next run (clamped to 1..kMax).
    void setThreads(int count);
    int threads() const { return m_wanted; }

    /// Main thread. Runs the job for every band and returns when all are done.
    void run(int bands, Job job, void* context);

    static constexpr int kMax = 8;

  private:
    RowPool();
    void start(int count);
    void stop();
    void loop(int worker, uint32_t seen);
    // Takes and runs bands of generation `gen` until none is left.
    void takeBands(uint32_t gen, int worker);

    int m_wanted = 1;
    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // The current run: the job is written before the claim word moves to
    // its generation, and read only by a thread that claimed one of its
    // bands (the run cannot end before that band does).
    Job m_job = nullptr;
    void* m_context = nullptr;
    std::atomic<int> m_bands{0};
    std::atomic<int> m_active{0};  // the highest helper index taking part
    // The generation (high half) and the next unclaimed band (low half).
    std::atomic<uint64_t> m_claim{0};
    std::atomic<int> m_finished{0};  // bands of the current run done
    bool m_quit = false;
};

/// Main thread. Calls `rows(context, y0, y1)` for bands of rows covering
/// [rowBegin, rowEnd) on the row threads; returns when all are done.
void runRows(int rowBegin, int rowEnd, void (*rows)(void*, int, int), void* context);

}  // namespace pc::render::detail
