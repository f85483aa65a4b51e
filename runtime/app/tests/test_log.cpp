/*
 * Checks the log's level filtering, its parsing of level names and its use from several threads. A
 * LogCapture collects what reaches the sinks, and the tests read its entries back after the calls.
 */
#include "runtime/app/log.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace pc::app;

TEST(Log, LevelFiltersLinesBeforeTheyReachSinks) {
    LogCapture capture;
    // The level is shared by the whole process, so it is put back before the assertions, where a
    // failure could leave the test early.
    LogLevel old = Log::level();
    Log::setLevel(LogLevel::Warning);
    Log::info("hidden {}", 1);
    Log::warning("shown {}", 2);
    Log::error("shown {}", 3);
    Log::setLevel(old);
    auto entries = capture.sink().entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, LogLevel::Warning);
    EXPECT_EQ(entries[0].message, "shown 2");
    EXPECT_EQ(entries[1].message, "shown 3");
}

// Names match in lower case exactly, so "Info" and the empty text are refused.
TEST(Log, ParsesLevelNames) {
    struct Case {
        const char* text;
        bool ok;
        LogLevel level;
    } cases[] = {
        {"debug", true, LogLevel::Debug},   {"info", true, LogLevel::Info},
        {"warning", true, LogLevel::Warning}, {"error", true, LogLevel::Error},
        {"Info", false, LogLevel::Info},    {"", false, LogLevel::Info},
    };
    for (const Case& c : cases) {
        LogLevel out = LogLevel::Info;
        EXPECT_EQ(parseLogLevel(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.level) << c.text;
        }
    }
}

TEST(Log, LinesFromManyThreadsArriveWhole) {
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) Log::info("thread {} line {} ünïcödé", t, i);
        });
    }
    for (auto& th : threads) th.join();
    auto entries = capture.sink().entries();
    // 8 threads times 200 lines: none may be lost or split.
    ASSERT_EQ(entries.size(), 1600u);
    for (const auto& e : entries) EXPECT_NE(e.message.find("ünïcödé"), std::string::npos);
}
