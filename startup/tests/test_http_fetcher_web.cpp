// The worker-thread manager's downloads go through the web layer: what its
// callbacks see for a whole body, an error status, a refused address, a
// consumer that stops the transfer and a cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "runtime/app/settings.hpp"
#include "startup/http_fetcher_web.hpp"
#include "test_server.hpp"

namespace pc::startup {
namespace {

using web::testing::Plan;
using web::testing::Seen;
using web::testing::TestServer;

// What one transfer reported, filled on the web worker.
struct Outcome {
    std::mutex lock;
    std::condition_variable cv;
    std::string body;
    uint64_t lastReceived = 0;
    int status = -1;
    std::string error;
    bool cancelled = false;
    int finishedCalls = 0;

    framework::HttpCallbacks callbacks(bool acceptBytes = true) {
        framework::HttpCallbacks c;
        c.write = [this, acceptBytes](std::string_view bytes) {
            std::lock_guard g(lock);
            body.append(bytes);
            return acceptBytes;
        };
        c.progress = [this](uint64_t received, uint64_t) {
            std::lock_guard g(lock);
            lastReceived = received;
        };
        c.finished = [this](int s, const std::string& e, bool c2) {
            std::lock_guard g(lock);
            status = s;
            error = e;
            cancelled = c2;
            ++finishedCalls;
            cv.notify_all();
        };
        return c;
    }

    bool waitFinished() {
        std::unique_lock g(lock);
        return cv.wait_for(g, std::chrono::seconds(20), [this] { return finishedCalls > 0; });
    }
};

// A fetcher on a client of its own, with the default settings' limits.
std::shared_ptr<WebHttpFetcher> fetcher() {
    return std::make_shared<WebHttpFetcher>(
        std::make_shared<web::WebClient>(web::WebLimits::fromSettings(app::Settings()), false));
}

TEST(WebHttpFetcherTest, BodyAndStatusReachTheCallbacks) {
    const std::string payload(300000, 'p');
    TestServer server([&](const Seen& seen) {
        if (seen.target == "/missing")
            return Plan{404, {}, "not here"};
        return Plan{200, {}, payload};
    });
    auto web = fetcher();
    {
        Outcome got;
        auto transfer = web->start(server.url("/file.bin"), got.callbacks());
        ASSERT_TRUE(got.waitFinished());
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.error, "");
        EXPECT_FALSE(got.cancelled);
        EXPECT_EQ(got.body, payload);
        EXPECT_EQ(got.lastReceived, payload.size());
    }
    {
        // An error page is a reply: the transfer worked, the status says no.
        Outcome got;
        auto transfer = web->start(server.url("/missing"), got.callbacks());
        ASSERT_TRUE(got.waitFinished());
        EXPECT_EQ(got.status, 404);
        EXPECT_EQ(got.error, "");
    }
}

TEST(WebHttpFetcherTest, FailuresEndOnceWithAReason) {
    auto web = fetcher();
    {
        Outcome got;
        auto transfer = web->start("ftp://127.0.0.1/file", got.callbacks());
        ASSERT_TRUE(got.waitFinished());
        EXPECT_NE(got.error, "");
        EXPECT_FALSE(got.cancelled);
    }
    {
        // A consumer that refuses the bytes stops the transfer as a failure.
        TestServer server([](const Seen&) { return Plan{200, {}, std::string(100000, 'x')}; });
        Outcome got;
        auto transfer = web->start(server.url("/f"), got.callbacks(false));
        ASSERT_TRUE(got.waitFinished());
        EXPECT_NE(got.error, "");
    }
    {
        // A held reply is cancelled; destroying the transfer waits for the end.
        TestServer server([](const Seen&) {
            Plan plan{200, {}, std::string(100000, 'y')};
            plan.holdAfter = 10;
            return plan;
        });
        Outcome got;
        auto transfer = web->start(server.url("/slow"), got.callbacks());
        transfer->cancel();
        transfer.reset();
        server.release();
        std::lock_guard g(got.lock);
        EXPECT_EQ(got.finishedCalls, 1);
        EXPECT_TRUE(got.cancelled);
    }
}

}  // namespace
}  // namespace pc::startup
