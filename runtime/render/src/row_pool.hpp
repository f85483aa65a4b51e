#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace pc::render::detail {

/// Rows of pixels are drawn here: a few threads that take bands of rows
/// (numbered 0 to count - 1) until none is left. Each band is drawn whole by
/// one thread, so what a band holds never depends on the thread count. Only
/// the main thread starts work; it waits until every band is done.
class RowPool {
  public:
    /// A job: `run(context, band, worker)` for each band; `worker` is the
    /// index of the running thread (for its scratch memory).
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
    void loop(int worker, unsigned seen);

    int m_wanted = 1;
    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // The current run; written under the lock before the generation moves.
    Job m_job = nullptr;
    void* m_context = nullptr;
    int m_bands = 0;
    int m_active = 0;  // threads taking part in the current run
    std::atomic<int> m_next{0};
    int m_running = 0;
    unsigned m_generation = 0;
    bool m_quit = false;
};

/// Main thread. Calls `rows(context, y0, y1)` for bands of rows covering
/// [rowBegin, rowEnd) on the row threads; returns when all are done.
void runRows(int rowBegin, int rowEnd, void (*rows)(void*, int, int), void* context);

}  // namespace pc::render::detail
