#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/base.hpp"
#include "framework/http_fetcher.hpp"
#include "framework/message.hpp"
#include "framework/noti_const.hpp"
#include "runtime/loop/main_queue.hpp"

namespace pc::framework {

/// A job for the worker thread: its kind ("UpdateExtract" or
/// "UpdateDownload") and parameters. A value; any thread.
struct ThreadEvent {
    std::string Key;
    std::vector<MessageBody> evParams;
};

/// The notice callback of a job.
using ThreadSyncEvent = std::function<void(const NotiData&)>;

/// The text of a download speed: bytes / 1024 / seconds with two decimals and
/// " kb/s"; "0.00 kb/s" while no time has passed. Any thread.
std::string downloadSpeedText(uint64_t bytes, double seconds);

/// Registered as "ThreadManager". One worker thread, started at the first
/// frame and joined when the manager is destroyed, runs the queued jobs in
/// order: extraction notices and HTTP downloads into the persistent data
/// folder. Each job's notices are handed to the main thread, where the frame
/// loop's queue drain gives them to the job's callback and then to the facade
/// as a message. Jobs, callbacks and notices never touch the scene or Lua off
/// the main thread.
class ThreadManager : public Manager {
  public:
    PC_OBJECT_TYPE(ThreadManager, Manager)

    /// The suffix of a download's file while it is being written.
    static constexpr std::string_view kPartialSuffix = ".part";
    /// The body of the failure notice, followed by the file.
    static constexpr std::string_view kUpdateFailed = "更新失败!>";

    ThreadManager();
    ~ThreadManager() override;

    /// Any thread. Queues `ev`; `func` gets every notice of that job, on the
    /// main thread (it is released when the manager dies). Throws
    /// std::invalid_argument when `ev` is missing.
    void AddEvent(const ThreadEvent* ev, ThreadSyncEvent func);
    void AddEvent(const ThreadEvent& ev, ThreadSyncEvent func) { AddEvent(&ev, std::move(func)); }

    /// Main thread, before jobs are queued. The transport of downloads (none:
    /// every download fails with a logged error).
    void setHttpFetcher(std::shared_ptr<HttpFetcher> fetcher);
    /// Main thread, before jobs are queued. The folder downloads must stay
    /// inside; by default the current application's persistent data folder.
    void setDataFolder(std::filesystem::path folder);

    /// Any thread. Jobs queued and not yet taken by the worker.
    size_t pendingJobs() const;
    /// Any thread. Downloads started and not yet finished.
    size_t activeDownloads() const;
    /// Any thread. Whether the worker thread runs.
    bool workerRunning() const { return m_running.load(); }

    /// Any thread. `file` resolved under `folder` (relative, or absolute inside
    /// it), or nothing when it leads outside it or names the folder itself.
    static std::optional<std::filesystem::path> resolveInside(const std::filesystem::path& folder,
                                                              const std::string& file);

    void onCreate() override;
    void onFirstFrame() override;
    void onDestroy() override;

  private:
    struct Job {
        ThreadEvent event;
        ThreadSyncEvent func;
    };
    struct Notice {
        NotiData data;
        ThreadSyncEvent func;
    };
    struct Download;

    void startWorker();
    void stopWorker();
    void workerLoop();
    void runJob(Job& job);
    void runExtract(Job& job);
    void runDownload(Job& job);
    void post(NotiData data, const ThreadSyncEvent& func);
    /// Logs why a download failed and posts its failure notice.
    void reportFailure(const Download& d, const std::string& why);
    void deliver(Notice& notice);
    void pruneFinished();

    std::shared_ptr<HttpFetcher> m_fetcher;
    std::filesystem::path m_dataFolder;

    mutable std::mutex m_lockObject;
    std::condition_variable m_wake;
    std::deque<Job> m_events;
    bool m_pruneNeeded = false;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;

    mutable std::mutex m_downloadsLock;
    std::vector<std::shared_ptr<Download>> m_downloads;

    loop::MainQueue<Notice> m_notices;
};

}  // namespace pc::framework
