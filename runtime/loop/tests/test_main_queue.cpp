/*
 * Checks that queued values reach their consumer on the draining thread and in order. In the first
 * test worker threads push and post while the test's own thread plays the main thread and drains.
 * The others make trouble from inside a consumer: it destroys another queue, throws, or pushes to
 * its own queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/app/log.hpp"
#include "runtime/loop/main_queue.hpp"

using namespace pc::loop;

namespace {

// Drains until `done()` or the deadline; false on the deadline.
template <class Done>
bool drainUntil(Done done) {
    // Bounds the wait, so that a lost value fails the test instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        MainQueues::drainAll();
        std::this_thread::yield();
    }
    return true;
}

TEST(MainQueue, ValuesFromSeveralThreadsArriveInEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<int>> seen(kThreads);
    // A plain counter is enough, because the consumer runs only on this thread, which does all the
    // draining.
    size_t total = 0;
    MainQueue<std::pair<int, int>> queue([&](std::pair<int, int>& v) {
        seen[static_cast<size_t>(v.first)].push_back(v.second);
        ++total;
    });
    std::atomic<int> tasksRun{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&queue, &tasksRun, t] {
            for (int i = 0; i < kPerThread; ++i) {
                queue.push({t, i});
                // True for i = 0, 100 and so on up to 1900, which makes 20 tasks per thread and 80
                // in all.
                if (i % 100 == 0)
                    MainTasks::post([&tasksRun] { ++tasksRun; });
            }
        });
    }
    bool finished =
        drainUntil([&] { return total == kThreads * kPerThread && tasksRun == kThreads * 20; });
    // Joined before the ASSERT, which returns from the test on failure; destroying a thread that
    // is still joinable would terminate the process.
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(finished) << "drained " << total;
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[static_cast<size_t>(t)].size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(seen[static_cast<size_t>(t)][static_cast<size_t>(i)], i);
    }
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(MainQueue, DrainsInRegistrationOrderAndSurvivesQueuesRemovedMeanwhile) {
    std::vector<std::string> order;
    auto later = std::make_unique<MainQueue<int>>([&](int&) { order.push_back("later"); });
    MainQueue<int> first([&](int&) {
        order.push_back("first");
        later.reset();  // a consumer may retire another queue
    });
    MainQueue<int> last([&](int&) { order.push_back("last"); });
    // `first` registered after `later`: move `later` to the end by re-making it.
    later = std::make_unique<MainQueue<int>>([&](int&) { order.push_back("later"); });
    // The list is now first, last, later. The removal thus happens beyond the queue being drained,
    // last must still get its turn, and the value pushed to later is dropped with it.
    first.push(1);
    later->push(1);
    last.push(1);
    MainQueues::drainAll();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "last"}));
}

TEST(MainQueue, AThrowingConsumerDoesNotLoseTheRest) {
    pc::app::LogCapture capture;
    std::vector<int> got;
    MainQueue<int> queue([&](int& v) {
        if (v == 2)
            throw std::runtime_error("bad item");
        got.push_back(v);
    });
    for (int i = 1; i <= 4; ++i)
        queue.push(i);
    queue.drain();
    EXPECT_EQ(got, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(capture.sink().count(pc::app::LogLevel::Error, "bad item"), 1u);
}

TEST(MainQueue, ItemsPushedByTheConsumerWaitForTheNextDrain) {
    int drained = 0;
    MainQueue<int>* self = nullptr;
    MainQueue<int> queue([&](int& v) {
        // 1 pushes 2 and 2 pushes 3, so three drains take one value each. Were new values taken in
        // the same drain, the first would return 3.
        ++drained;
        if (v < 3)
            self->push(v + 1);
    });
    self = &queue;
    queue.push(1);
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(queue.pending(), 1u);
    queue.drain();
    queue.drain();
    EXPECT_EQ(drained, 3);
}

}  // namespace
