/*
 * Drives ThreadManager with a fake transport and a hand-run frame loop, so downloads cross real
 * threads without touching a network. A test stores a Plan for an address, queues a job with
 * AddEvent, and runs frames until the final notice reaches the recorder. Notices are gathered
 * twice, by the job's own callback and by a command registered on the facade. The checks then
 * cover files on disk, logs, thread ids and counters. Plans must be set before the job is queued,
 * because the fetcher reads them at start.
 */
#include "framework/thread_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "framework/controller_command.hpp"
#include "framework/facade.hpp"
#include "runtime/app/log.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "temp_dir.hpp"

using namespace pc::framework;
using pc::app::LogCapture;
using pc::app::LogLevel;
using pc::loop::FrameLoop;
using pc::loop::ManualClock;
using pc::scene::Scene;
namespace fs = std::filesystem;

namespace {

// How the fake transport behaves for one address.
struct Plan {
    // Pieces handed to the write callback in order. Left empty, the transfer finishes with no
    // data.
    std::vector<std::string> chunks;
    int status = 200;
    std::string error;
    // Repeats the completion callback, to show that the manager passes on just one final notice.
    bool finishTwice = false;
    bool throwOnStart = false;
    // Sends nothing and blocks until cancel() is called, then finishes as cancelled. The chunks
    // and status of such a plan are ignored.
    bool waitForCancel = false;
};

// Plays one transfer on a thread of its own, which begins in the constructor, so callbacks can
// arrive before start() has even returned to its caller.
class FakeTransfer : public HttpTransfer {
  public:
    FakeTransfer(Plan plan, HttpCallbacks cb, std::atomic<int>& cancels)
        : m_cancels(cancels),
          m_thread([this, plan = std::move(plan), cb = std::move(cb)] { run(plan, cb); }) {}
    // Joining keeps the thread from using members that are gone. A plan with waitForCancel must be
    // cancelled before this point, or the join would wait forever.
    ~FakeTransfer() override { m_thread.join(); }
    void cancel() override {
        {
            // The flag changes under the mutex that the waiting thread holds while testing it;
            // otherwise the notify could fall between its test and its sleep and be lost.
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        ++m_cancels;
        m_cv.notify_all();
    }

  private:
    void run(const Plan& plan, const HttpCallbacks& cb) {
        if (plan.waitForCancel) {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_cancelled; });
            // Released before the callback, so that a receiver calling cancel() in response does
            // not block on a mutex this thread still holds.
            lock.unlock();
            cb.finished(0, "", true);
            return;
        }
        // The total is summed up front so that progress can report it from the first chunk: "ab"
        // and "cd" give 2 of 4, then 4 of 4.
        uint64_t total = 0, received = 0;
        for (const auto& c : plan.chunks)
            total += c.size();
        for (const auto& c : plan.chunks) {
            // A refused write ends the sending but still falls through to finished, so the
            // receiver gets its completion either way.
            if (!cb.write(c))
                break;
            received += c.size();
            cb.progress(received, total);
        }
        cb.finished(plan.status, plan.error, false);
        if (plan.finishTwice)
            cb.finished(plan.status, plan.error, false);
    }

    std::atomic<int>& m_cancels;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_cancelled = false;
    std::thread m_thread;  // last: starts once the rest exists
};

class FakeFetcher : public HttpFetcher {
  public:
    // An address without a plan gets a default one, status 200 and no data, because the map lookup
    // creates it. The lock covers just the copy, which lets plan() be called from the test thread
    // while a job starts elsewhere.
    std::unique_ptr<HttpTransfer> start(const std::string& url, HttpCallbacks callbacks) override {
        Plan plan;
        {
            std::lock_guard lock(m_mutex);
            plan = m_plans[url];
        }
        // Throws before the counter goes up, so started counts transfers that really began.
        if (plan.throwOnStart)
            throw std::runtime_error("transport refused " + url);
        ++started;
        // The transfer keeps a reference to cancels, so this fetcher has to outlive the transfers
        // it hands out.
        return std::make_unique<FakeTransfer>(plan, std::move(callbacks), cancels);
    }
    void plan(const std::string& url, Plan p) {
        std::lock_guard lock(m_mutex);
        m_plans[url] = std::move(p);
    }
    std::atomic<int> started{0};
    std::atomic<int> cancels{0};

  private:
    std::mutex m_mutex;
    std::map<std::string, Plan> m_plans;
};

struct Seen {
    std::string name;
    std::string param;
    // Thread on which the callback ran, compared with the test's own thread to show that notices
    // are delivered from the frame loop.
    std::thread::id thread;
};

// What reaches the facade as a message.
std::vector<std::string> g_facadeSeen;
// Commands are registered by type and have no link to the fixture, so they write to a global list.
// That list has to be cleared between tests and between table cases.
class RecordCommand : public ControllerCommand {
  public:
    void Execute(IMessage& message) override {
        g_facadeSeen.push_back(message.Name() + ":" + message.Body().toString());
    }
};

class ThreadManagerTest : public ::testing::Test {
  protected:
    // The data folder and fetcher are set before the first frame, because that frame starts the
    // worker that uses them.
    void SetUp() override {
        Facade::resetManagersForTests();
        g_facadeSeen.clear();
        m_scene = &Scene::resetCurrent();
        m_loop = std::make_unique<FrameLoop>(*m_scene, m_clock);
        m_threads = m_scene->createObject("GameManager").addComponent<ThreadManager>();
        m_threads->setDataFolder(m_data.path());
        m_threads->setHttpFetcher(m_fetcher);
        for (auto name : {NotiConst::UPDATE_DOWNLOAD, NotiConst::UPDATE_MESSAGE})
            AppFacade::Instance().RegisterCommand<RecordCommand>(name);
        m_loop->frame();  // the worker starts at the first frame
    }
    void TearDown() override {
        for (auto name : {NotiConst::UPDATE_DOWNLOAD, NotiConst::UPDATE_MESSAGE})
            AppFacade::Instance().RemoveCommand(name);
        // The loop was built on a reference to the current scene, so it goes before the scene is
        // replaced.
        m_loop.reset();
        Facade::resetManagersForTests();
        Scene::resetCurrent();
    }

    // Appends to m_seen without a lock, which holds as long as notices arrive on the thread that
    // runs the frames. The callback captures the fixture, so it must not outlive it.
    ThreadSyncEvent recorder() {
        return [this](const NotiData& d) {
            m_seen.push_back({d.evName, d.evParam.toString(), std::this_thread::get_id()});
        };
    }
    // Runs frames until `done` holds or a generous deadline passes.
    bool frameUntil(const std::function<bool()>& done) {
        // The limit turns a lost notice into a failed assertion in place of a hang. It uses the
        // real clock, since m_clock is manual and worker threads run in real time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Notices are delivered by frames, so waiting without running them would not make
            // progress. The yield gives the worker and transfer threads a chance to run.
            m_loop->frame();
            std::this_thread::yield();
        }
        return true;
    }
    // True once a job has ended, well or badly; progress notices do not count.
    bool finalNotice() const {
        for (const Seen& s : m_seen) {
            if (s.name == NotiConst::UPDATE_DOWNLOAD || s.name == NotiConst::UPDATE_MESSAGE)
                return true;
        }
        return false;
    }
    std::vector<Seen> finals() const {
        std::vector<Seen> out;
        for (const Seen& s : m_seen) {
            if (s.name != NotiConst::UPDATE_PROGRESS)
                out.push_back(s);
        }
        return out;
    }
    // The argument order is part of the job's contract: address first, target file second.
    static ThreadEvent download(std::string url, std::string file) {
        return ThreadEvent{std::string(NotiConst::UPDATE_DOWNLOAD),
                           {MessageBody(url), MessageBody(file)}};
    }

    // Declared ahead of the loop and fetcher, and members are destroyed in reverse order, so the
    // folders are removed after those are gone.
    TempDir m_data;
    TempDir m_outside;
    std::shared_ptr<FakeFetcher> m_fetcher = std::make_shared<FakeFetcher>();
    ManualClock m_clock;
    Scene* m_scene = nullptr;
    std::unique_ptr<FrameLoop> m_loop;
    ThreadManager* m_threads = nullptr;
    std::vector<Seen> m_seen;
};

}  // namespace

// A kilobyte is 1024 bytes here: 1536 bytes in 2 seconds is 1.5 / 2 = 0.75. Zero seconds must give
// 0.00 and not a division by zero.
TEST(DownloadSpeedText, FormatsKilobytesPerSecond) {
    struct Case {
        uint64_t bytes;
        double seconds;
        const char* text;
    } cases[] = {
        {0, 0, "0.00 kb/s"},    {4096, 0, "0.00 kb/s"},  {2048, 1, "2.00 kb/s"},
        {1536, 2, "0.75 kb/s"}, {10240, 4, "2.50 kb/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(downloadSpeedText(c.bytes, c.seconds), c.text) << c.bytes << " / " << c.seconds;
}

// Runs one download per row and checks the notice, the facade message, the file and the leftovers.
// Failures split in two: targets outside the data folder are refused before the transport starts,
// while a bad status or transport error comes after it has.
TEST_F(ThreadManagerTest, DownloadOutcomes) {
    const fs::path data = fs::weakly_canonical(m_data.path());
    // By its text link/i.bin lies inside the data folder, but the link leads outside, so a check
    // on the text alone would let it through.
    fs::create_directory_symlink(m_outside.path(), data / "link");
    struct Case {
        const char* name;
        std::string file;
        Plan plan;
        bool succeeds;
        bool transportStarted;
    };
    const std::string failed(ThreadManager::kUpdateFailed);
    // In dl/../../g.bin the first dot-dot cancels dl and the second leaves the data folder, so the
    // target would land beside it.
    const Case cases[] = {
        {"2xx: renamed into place", "dl/a.bin", Plan{{"ab", "cd"}, 200}, true, true},
        {"other 2xx", "b.bin", Plan{{"xy"}, 206}, true, true},
        {"404", "dl/c.bin", Plan{{"not found"}, 404}, false, true},
        {"transport error", "d.bin", Plan{{"ab"}, 200, "connection reset"}, false, true},
        {"completion reported once", "e.bin", Plan{{"ab"}, 200, "", true}, true, true},
        {"absolute inside", (data / "f.bin").string(), Plan{{"zz"}, 200}, true, true},
        {"dot-dot out", "dl/../../g.bin", Plan{{"ab"}, 200}, false, false},
        {"absolute outside", (m_outside.path() / "h.bin").string(), Plan{{"ab"}, 200}, false,
         false},
        {"symbolic link out", "link/i.bin", Plan{{"ab"}, 200}, false, false},
        {"the folder itself", ".", Plan{{"ab"}, 200}, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        m_seen.clear();
        g_facadeSeen.clear();
        const std::string url = "http://example.test/" + std::to_string(++n);
        m_fetcher->plan(url, c.plan);
        // The fetcher's counter runs on across the rows, so a row is judged by the difference.
        const int startedBefore = m_fetcher->started;
        m_threads->AddEvent(download(url, c.file), recorder());
        // Waits for both conditions, since the notice and the end of the transfer's bookkeeping
        // are separate events and the file checks need the download finished.
        ASSERT_TRUE(frameUntil([&] { return finalNotice() && m_threads->activeDownloads() == 0; }));
        m_loop->frame();  // a second notice would have arrived by now

        EXPECT_EQ(m_fetcher->started - startedBefore, c.transportStarted ? 1 : 0);
        const fs::path target = fs::path(c.file).is_absolute() ? fs::path(c.file) : data / c.file;
        std::string body;
        for (const auto& chunk : c.plan.chunks)
            body += chunk;
        const std::vector<Seen> got = finals();
        ASSERT_EQ(got.size(), 1u);
        if (c.succeeds) {
            EXPECT_EQ(got[0].name, "UpdateDownload");
            EXPECT_EQ(got[0].param, c.file);
            EXPECT_EQ(readText(target), body);
            EXPECT_EQ(g_facadeSeen, std::vector<std::string>{"UpdateDownload:" + c.file});
        } else {
            EXPECT_EQ(got[0].name, "UpdateMessage");
            EXPECT_EQ(got[0].param, failed + c.file);
            EXPECT_EQ(g_facadeSeen, std::vector<std::string>{"UpdateMessage:" + failed + c.file});
            EXPECT_GE(capture.sink().count(LogLevel::Error, "download of"), 1u);
            // The folder itself does exist, so the absence check would fail for that row through
            // no fault of the download.
            if (c.file != ".") {
                EXPECT_FALSE(fs::exists(target));
            }
        }
        fs::path partial = target;
        // Appends to the whole file name and does not replace the extension, so a.bin becomes
        // a.bin plus the suffix.
        partial += ThreadManager::kPartialSuffix;
        EXPECT_FALSE(fs::exists(partial)) << "no partial file is left";
        EXPECT_TRUE(fs::is_empty(m_outside.path())) << "nothing written outside the folder";
        for (const Seen& s : m_seen)
            EXPECT_EQ(s.thread, std::this_thread::get_id()) << s.name << " off the main thread";
    }
}

// Three chunks must give three progress notices, so they may not be merged when several arrive
// between two frames.
TEST_F(ThreadManagerTest, ProgressNoticesCarryTheSpeed) {
    m_fetcher->plan("http://p", Plan{{"a", "b", "c"}, 200});
    m_threads->AddEvent(download("http://p", "p.bin"), recorder());
    ASSERT_TRUE(frameUntil([&] { return finalNotice(); }));
    int progress = 0;
    for (const Seen& s : m_seen) {
        if (s.name != NotiConst::UPDATE_PROGRESS)
            continue;
        ++progress;
        EXPECT_TRUE(s.param.ends_with(" kb/s")) << s.param;
    }
    EXPECT_EQ(progress, 3);
    EXPECT_EQ(m_seen.back().name, "UpdateDownload") << "completion comes after the progress";
}

// Queues a job whose transport throws, one of an unknown kind and one extract job. The throw must
// be caught inside the worker, or it would end the thread and the later jobs with it.
TEST_F(ThreadManagerTest, AThrowingJobIsLoggedAndTheWorkerGoesOn) {
    LogCapture capture;
    m_fetcher->plan("http://bad", Plan{.throwOnStart = true});
    m_threads->AddEvent(download("http://bad", "bad.bin"), recorder());
    m_threads->AddEvent(ThreadEvent{"SomethingElse", {}}, recorder());
    m_threads->AddEvent(
        ThreadEvent{std::string(NotiConst::UPDATE_EXTRACT), {MessageBody(1), MessageBody(2)}},
        recorder());
    ASSERT_TRUE(frameUntil([&] { return finalNotice(); }));
    EXPECT_EQ(capture.sink().count(LogLevel::Error, "job UpdateDownload failed: transport refused"),
              1u);
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "Thread evParams: >>2"), 1u);
    ASSERT_EQ(m_seen.size(), 1u) << "the unknown kind is dropped";
    EXPECT_EQ(m_seen[0].name, "UpdateDownload");
    // A thrown job still reports UpdateDownload, but with empty text. This differs from a failed
    // transfer, which sends UpdateMessage, so a listener tells the two apart by name and
    // parameter.
    EXPECT_EQ(m_seen[0].param, "");
    EXPECT_FALSE(fs::exists(m_data.path() / "bad.bin.part"));
    EXPECT_EQ(m_threads->activeDownloads(), 0u);
}

// The planned transfer ends on cancel alone, so destruction can return only if the manager cancels
// it before joining. Waiting for started first makes sure there is a transfer to interrupt.
TEST_F(ThreadManagerTest, DestroyingTheManagerDuringATransferJoinsPromptly) {
    m_fetcher->plan("http://slow", Plan{.waitForCancel = true});
    m_threads->AddEvent(download("http://slow", "slow.bin"), recorder());
    ASSERT_TRUE(frameUntil([&] { return m_fetcher->started == 1; }));
    ASSERT_TRUE(m_threads->workerRunning());

    m_scene->destroy(m_threads->sceneObject());
    m_scene->processDestroyed();  // returns only once the worker and the transfer have ended

    EXPECT_EQ(m_fetcher->cancels, 1);
    EXPECT_FALSE(fs::exists(m_data.path() / "slow.bin"));
    EXPECT_FALSE(fs::exists(m_data.path() / "slow.bin.part"));
    // One more frame gives a notice queued before the destruction its chance to be delivered, so
    // the empty list means something.
    m_loop->frame();
    EXPECT_TRUE(m_seen.empty()) << "a dying manager sends nothing";
}

// The null job is rejected in the caller's thread by an exception, and the queue stays empty, so
// the worker does not meet it.
TEST_F(ThreadManagerTest, AddEventWithoutAJobIsAnError) {
    EXPECT_THROW(m_threads->AddEvent(nullptr, recorder()), std::invalid_argument);
    EXPECT_EQ(m_threads->pendingJobs(), 0u);
}

TEST(ThreadManagerPaths, ResolveInside) {
    TempDir dir;
    // The temporary folder may itself be reached through a symbolic link, so expected paths are
    // built from its resolved form to match what resolveInside returns.
    const fs::path base = fs::weakly_canonical(dir.path());
    struct Case {
        std::string file;
        bool inside;
    } cases[] = {
        {"a.bin", true},       {"a/b/../c.bin", true}, {(base / "x/y").string(), true},
        {"", false},           {".", false},           {"a/../..", false},
        {"../sibling", false}, {"/etc/passwd", false},
    };
    for (const Case& c : cases) {
        auto got = ThreadManager::resolveInside(dir.path(), c.file);
        // An empty result means refused. Paths are judged after dot-dot is resolved: a/b/../c.bin
        // becomes a/c.bin and passes, a/../.. climbs above the base and fails. The files need not
        // exist.
        EXPECT_EQ(got.has_value(), c.inside) << c.file;
    }
    EXPECT_EQ(*ThreadManager::resolveInside(dir.path(), "a/b/../c.bin"), base / "a/c.bin");
}
