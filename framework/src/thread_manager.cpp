/*
 * Runs queued jobs on one worker thread and reports their outcome as notices. AddEvent queues a
 * job, workerLoop takes jobs in order, and a download job starts a transfer whose callbacks write
 * the file, report speed and settle the result. Notices go through m_notices to deliver, which
 * calls the job's callback and then sends a facade message. m_lockObject guards the job queue, the
 * settings and the prune flag, while m_downloadsLock guards the list of downloads. Shutdown must
 * end the worker first, then the transfers, then the notices.
 */
#include "framework/thread_manager.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "runtime/app/application.hpp"
#include "runtime/app/log.hpp"

namespace pc::framework {

using app::Log;
namespace fs = std::filesystem;

// For example, 1536 bytes in 0.5 seconds is 1.5 / 0.5, giving "3.00 kb/s". A time of zero or less
// gives "0.00 kb/s" instead of a division by zero.
std::string downloadSpeedText(uint64_t bytes, double seconds) {
    const double speed = seconds > 0 ? static_cast<double>(bytes) / 1024.0 / seconds : 0.0;
    return fmt::format("{:.2f} kb/s", speed);
}

// The state one download keeps for itself, so two downloads never share a
// callback, a file or a stopwatch.
struct ThreadManager::Download {
    ThreadSyncEvent func;
    std::string url;
    std::string file;
    fs::path target;
    // Receives the bytes while the transfer runs; only a complete download is renamed to target,
    // so target never holds half a file.
    fs::path partial;
    std::ofstream out;
    std::chrono::steady_clock::time_point started;
    bool writeFailed = false;
    // Set once by the finished callback and read by other threads, hence atomic. It marks the
    // download as ready for pruneFinished.
    std::atomic<bool> finished{false};
    // Set and reset by the worker (or by the manager's destruction after the
    // worker has ended); never touched by the transfer's callbacks.
    std::unique_ptr<HttpTransfer> transfer;
};

ThreadManager::ThreadManager() : m_notices([this](Notice& n) { deliver(n); }) {}

// onDestroy may have stopped the worker already; a repeated stop finds nothing to join and an
// empty download list. Destroying a thread that is still joinable would end the process.
ThreadManager::~ThreadManager() {
    stopWorker();
}

void ThreadManager::setHttpFetcher(std::shared_ptr<HttpFetcher> fetcher) {
    std::lock_guard lock(m_lockObject);
    m_fetcher = std::move(fetcher);
}

void ThreadManager::setDataFolder(fs::path folder) {
    std::lock_guard lock(m_lockObject);
    m_dataFolder = std::move(folder);
}

void ThreadManager::onCreate() {
    std::lock_guard lock(m_lockObject);
    // A folder given earlier through setDataFolder takes precedence over the application's own.
    if (m_dataFolder.empty()) {
        if (const app::Application* application = app::Application::current())
            m_dataFolder = application->dataDir();
    }
}

void ThreadManager::onFirstFrame() {
    startWorker();
}

void ThreadManager::onDestroy() {
    stopWorker();
}

// The job is copied, so the caller may free ev as soon as this returns. Jobs added before the
// worker starts wait in the queue.
void ThreadManager::AddEvent(const ThreadEvent* ev, ThreadSyncEvent func) {
    if (!ev)
        throw std::invalid_argument("AddEvent: no job given");
    {
        std::lock_guard lock(m_lockObject);
        m_events.push_back(Job{*ev, std::move(func)});
    }
    m_wake.notify_one();
}

// Counts waiting jobs only; the one being run has already left the queue.
size_t ThreadManager::pendingJobs() const {
    std::lock_guard lock(m_lockObject);
    return m_events.size();
}

size_t ThreadManager::activeDownloads() const {
    std::lock_guard lock(m_downloadsLock);
    size_t n = 0;
    for (const auto& d : m_downloads) {
        // A finished download can stay listed until the worker prunes it, so it is left out of the
        // count.
        if (!d->finished.load())
            ++n;
    }
    return n;
}

void ThreadManager::startWorker() {
    // m_stopping is not reset here, so a stopped manager does not start its worker again.
    if (m_thread.joinable() || m_stopping.load())
        return;
    m_running = true;
    m_thread = std::thread([this] { workerLoop(); });
}

void ThreadManager::stopWorker() {
    {
        // Set under the queue lock so the worker cannot miss the wake-up.
        std::lock_guard lock(m_lockObject);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;

    // The worker has ended, so no transfer starts any more: cancel the
    // running ones and wait for their threads before the queue goes away.
    std::vector<std::shared_ptr<Download>> downloads;
    {
        std::lock_guard lock(m_downloadsLock);
        downloads.swap(m_downloads);
    }
    // Every transfer is cancelled before the first wait, so they wind down together instead of one
    // after another.
    for (auto& d : downloads) {
        if (d->transfer)
            d->transfer->cancel();
    }
    for (auto& d : downloads)
        d->transfer.reset();
    // Comes last, because transfer callbacks could post notices until their threads had ended.
    m_notices.clear();
}

void ThreadManager::workerLoop() {
    for (;;) {
        std::optional<Job> job;
        {
            std::unique_lock lock(m_lockObject);
            // Three things end the wait: a stop, a new job, or a finished download to clear away.
            // A stop wins, and jobs still queued are then not run.
            m_wake.wait(lock,
                        [this] { return m_stopping.load() || !m_events.empty() || m_pruneNeeded; });
            if (m_stopping.load())
                return;
            // Cleared under the lock and before pruning, so a download that finishes later sets it
            // again and causes another round.
            m_pruneNeeded = false;
            if (!m_events.empty()) {
                job.emplace(std::move(m_events.front()));
                m_events.pop_front();
            }
        }
        // Must run without m_lockObject. Pruning waits for the transfer's thread, and the finished
        // callback on that thread takes this lock after marking itself finished; holding it here
        // could deadlock.
        pruneFinished();
        if (!job)
            continue;
        // The job runs outside the queue lock, so AddEvent never waits for it.
        try {
            runJob(*job);
        } catch (const std::exception& e) {
            Log::error("ThreadManager: job {} failed: {}", job->event.Key, e.what());
        } catch (...) {
            Log::error("ThreadManager: job {} failed: unknown exception", job->event.Key);
        }
    }
}

void ThreadManager::runJob(Job& job) {
    if (job.event.Key == NotiConst::UPDATE_EXTRACT) {
        runExtract(job);
    } else if (job.event.Key == NotiConst::UPDATE_DOWNLOAD) {
        runDownload(job);
    } else {
        Log::warning("ThreadManager: job of unknown kind '{}' dropped", job.event.Key);
    }
}

void ThreadManager::runExtract(Job& job) {
    Log::warning("Thread evParams: >>{}", job.event.evParams.size());
    post(NotiData(std::string(NotiConst::UPDATE_DOWNLOAD), MessageBody()), job.func);
}

// Returns the full path of file, or nothing if it would lie outside folder. With folder /data,
// "a/../b.txt" becomes /data/b.txt and is accepted, while "../x" becomes /x and is refused. The
// file need not exist yet.
std::optional<fs::path> ThreadManager::resolveInside(const fs::path& folder,
                                                     const std::string& file) {
    if (folder.empty() || file.empty())
        return std::nullopt;
    std::error_code ec;
    // The folder is resolved too; otherwise a symbolic link in its own path would make files
    // inside it look as if they were outside.
    const fs::path base = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec)
        return std::nullopt;
    const fs::path given(file);
    // An absolute path is accepted as given, but must still pass the same test as a relative one.
    const fs::path candidate = given.is_absolute() ? given : base / given;
    // Resolving symbolic links of the parts that exist catches a link that
    // leads out as surely as "..".
    const fs::path resolved = fs::weakly_canonical(candidate, ec);
    if (ec)
        return std::nullopt;
    const fs::path rel = resolved.lexically_relative(base);
    // "." is the folder itself and not a file in it. Comparing the first path element, rather than
    // the first characters, still allows a name such as "..x".
    if (rel.empty() || rel == "." || *rel.begin() == "..")
        return std::nullopt;
    return resolved;
}

// Expects the address in evParams[0] and the file in evParams[1]. It checks the job, opens the
// partial file and starts the transfer; the callbacks do the rest. Each failed check reports a
// failure notice and ends the job.
void ThreadManager::runDownload(Job& job) {
    const auto& params = job.event.evParams;
    auto d = std::make_shared<Download>();
    d->func = job.func;
    d->url = params.size() > 0 ? params[0].toString() : std::string();
    d->file = params.size() > 1 ? params[1].toString() : std::string();

    if (d->url.empty() || d->file.empty())
        return reportFailure(*d, "the job needs an address and a file");

    std::shared_ptr<HttpFetcher> fetcher;
    fs::path folder;
    {
        // Copies are taken so that the lock is not held during disk and network work, and a later
        // setter call affects only later jobs.
        std::lock_guard lock(m_lockObject);
        fetcher = m_fetcher;
        folder = m_dataFolder;
    }
    if (folder.empty())
        return reportFailure(*d, "no persistent data folder is set");
    std::optional<fs::path> target = resolveInside(folder, d->file);
    if (!target)
        return reportFailure(
            *d, fmt::format("the file is outside the data folder {}", folder.string()));
    if (!fetcher)
        return reportFailure(*d, "no HTTP transport is available");

    d->target = *target;
    d->partial = d->target;
    // Appends to the file name itself, which keeps the partial file beside its target and the
    // final rename within one directory.
    d->partial += kPartialSuffix;
    std::error_code ec;
    fs::create_directories(d->target.parent_path(), ec);
    if (ec)
        return reportFailure(*d, fmt::format("cannot create {}: {}",
                                             d->target.parent_path().string(), ec.message()));
    // Truncating discards whatever an interrupted attempt left behind.
    d->out.open(d->partial, std::ios::binary | std::ios::trunc);
    if (!d->out)
        return reportFailure(*d, fmt::format("cannot write {}", d->partial.string()));
    d->started = std::chrono::steady_clock::now();

    // The callbacks hold the state weakly: it owns the transfer, and the
    // transfer owns the callbacks.
    std::weak_ptr<Download> weak = d;
    HttpCallbacks callbacks;
    callbacks.write = [weak](std::string_view bytes) {
        auto self = weak.lock();
        if (!self)
            return false;
        // A failed write is remembered for the rest of the download, so the finished callback
        // rejects the file even if the transfer itself reports success.
        self->out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!self->out)
            self->writeFailed = true;
        return !self->writeFailed;
    };
    callbacks.progress = [this, weak](uint64_t received, uint64_t /*total*/) {
        auto self = weak.lock();
        if (!self || m_stopping.load())
            return;
        // Measured from the start of the download, so the speed shown is an average and not the
        // current rate.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - self->started).count();
        post(NotiData(std::string(NotiConst::UPDATE_PROGRESS),
                      MessageBody(downloadSpeedText(received, seconds))),
             self->func);
    };
    callbacks.finished = [this, weak](int status, const std::string& error, bool cancelled) {
        auto self = weak.lock();
        // The exchange lets only the first call through, so the file is settled and reported once.
        if (!self || self->finished.exchange(true))
            return;
        // Closing flushes the last bytes, so it must come before the check of out.fail(), which
        // then sees a full disk, and before the rename.
        self->out.close();
        std::string why;
        // The first matching reason is reported. A 404 without a transport error reaches the last
        // test and gives "HTTP status 404"; 200 to 299 leaves why empty, which means success.
        if (cancelled)
            why = "cancelled";
        else if (!error.empty())
            why = error;
        else if (self->writeFailed || self->out.fail())
            why = fmt::format("cannot write {}", self->partial.string());
        else if (status < 200 || status > 299)
            why = fmt::format("HTTP status {}", status);
        std::error_code ec;
        if (why.empty()) {
            fs::rename(self->partial, self->target, ec);
            if (ec)
                why = fmt::format("cannot rename {} to {}: {}", self->partial.string(),
                                  self->target.string(), ec.message());
        }
        // Also covers a failed rename. The error code can be reused because its message is already
        // in why.
        if (!why.empty())
            fs::remove(self->partial, ec);

        // During shutdown the file is still renamed or removed, but nothing is posted and the
        // worker is not woken.
        if (!m_stopping.load()) {
            if (why.empty()) {
                post(NotiData(std::string(NotiConst::UPDATE_DOWNLOAD), MessageBody(self->file)),
                     self->func);
            } else {
                reportFailure(*self, why);
            }
            {
                // Set under the queue lock so that the worker cannot test the flag and fall asleep
                // between the change and the wake-up.
                std::lock_guard lock(m_lockObject);
                m_pruneNeeded = true;
            }
            m_wake.notify_one();
        }
    };

    {
        // Listed before the start, because the callbacks hold it only weakly and the list keeps it
        // alive after this method returns. If the transfer finishes at once, it is not pruned too
        // early: pruning happens on this same worker thread.
        std::lock_guard lock(m_downloadsLock);
        m_downloads.push_back(d);
    }
    std::unique_ptr<HttpTransfer> transfer;
    try {
        transfer = fetcher->start(d->url, std::move(callbacks));
    } catch (...) {
        {
            // The transfer never started, so its list entry and partial file are undone here; the
            // rethrow lets workerLoop log the reason.
            std::lock_guard lock(m_downloadsLock);
            std::erase(m_downloads, d);
        }
        d->out.close();
        fs::remove(d->partial, ec);
        throw;
    }
    {
        std::lock_guard lock(m_downloadsLock);
        d->transfer = std::move(transfer);
    }
}

// The log gets the full reason, while the notice carries only kUpdateFailed and the file name.
void ThreadManager::reportFailure(const Download& d, const std::string& why) {
    Log::error("ThreadManager: download of '{}' into '{}' failed: {}", d.url, d.file, why);
    post(NotiData(std::string(NotiConst::UPDATE_MESSAGE),
                  MessageBody(std::string(kUpdateFailed) + d.file)),
         d.func);
}

void ThreadManager::pruneFinished() {
    // Finished entries are moved out under the lock and released after it, so activeDownloads is
    // not blocked while a transfer's thread winds down.
    std::vector<std::shared_ptr<Download>> done;
    {
        std::lock_guard lock(m_downloadsLock);
        for (auto it = m_downloads.begin(); it != m_downloads.end();) {
            if ((*it)->finished.load()) {
                done.push_back(std::move(*it));
                it = m_downloads.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Waits for each finished transfer's thread here, never on that thread itself.
    for (auto& d : done)
        d->transfer.reset();
}

void ThreadManager::post(NotiData data, const ThreadSyncEvent& func) {
    m_notices.push(Notice{std::move(data), func});
}

void ThreadManager::deliver(Notice& notice) {
    // The job's own callback comes first. If it throws a standard exception, that is logged and
    // the facade message is still sent.
    if (notice.func) {
        try {
            notice.func(notice.data);
        } catch (const std::exception& e) {
            Log::error("ThreadManager: notice {} callback failed: {}", notice.data.evName,
                       e.what());
        }
    }
    facade().SendMessageCommand(notice.data.evName, notice.data.evParam);
}

}  // namespace pc::framework
