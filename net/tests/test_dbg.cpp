/*
 * Checks how a debug message becomes a log line: the time head in front of the text, the level
 * that lets it through and the log level it arrives at. The fixture swaps in a clock that returns
 * one settable local time and captures the log, so whole lines can be compared as text. Clock and
 * level are static state of the logger, so the fixture puts both back after a test. The last test
 * runs without the fixture and counts on that.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "net/dbg.hpp"
#include "runtime/app/log.hpp"

namespace pc::net {
namespace {

using app::LogCapture;
using app::LogLevel;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// A local wall-clock time, so the expected heads hold in any time zone.
system_clock::time_point localTime(int y, int mo, int d, int h, int mi, int s, int ms) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative flag makes mktime work out whether daylight saving applies on that date; a fixed
    // 0 would shift the hour in zones where it does.
    tm.tm_isdst = -1;
    // mktime counts whole seconds, so the milliseconds are added afterwards.
    return system_clock::from_time_t(std::mktime(&tm)) + milliseconds(ms);
}

// The clock is a plain function without captures, so the time it hands out has to live outside it.
system_clock::time_point g_now;
system_clock::time_point fixedClock() {
    return g_now;
}

class DbgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_now = localTime(2024, 3, 5, 17, 4, 9, 7);
        Dbg::setClock(&fixedClock);
        app::Log::setLevel(LogLevel::Debug);
    }
    void TearDown() override {
        // Later tests in this process would otherwise still read the frozen time.
        Dbg::setClock(nullptr);
        Dbg::setDebugLevel(DEBUGLEVEL::DEBUG);
    }
    LogCapture capture;
};

TEST_F(DbgTest, HeadIsLocalTimeWithMillisecondsAfterABlank) {
    struct Case {
        system_clock::time_point time;
        const char* head;
    };
    const Case cases[] = {
        {localTime(2024, 3, 5, 17, 4, 9, 7), "[2024-03-05 17:04:09 007] "},
        {localTime(2024, 12, 31, 23, 59, 59, 999), "[2024-12-31 23:59:59 999] "},
        {localTime(2025, 1, 1, 0, 0, 0, 0), "[2025-01-01 00:00:00 000] "},
        {localTime(2024, 2, 29, 9, 5, 3, 250), "[2024-02-29 09:05:03 250] "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Dbg::formatHead(c.time), c.head);
    // Sub-millisecond parts are cut, never rounded up into the next second.
    EXPECT_EQ(
        Dbg::formatHead(localTime(2024, 3, 5, 17, 4, 9, 999) + std::chrono::microseconds(900)),
        "[2024-03-05 17:04:09 999] ");
}

TEST_F(DbgTest, MessageIsHeadThenTextFromTheInjectedClock) {
    EXPECT_EQ(Dbg::getHead(), "[2024-03-05 17:04:09 007] ");
    Dbg::WARNING_MSG("abc");
    auto lines = capture.sink().entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Warning);
    EXPECT_EQ(lines[0].message, "[2024-03-05 17:04:09 007] abc");
}

TEST_F(DbgTest, LevelDecidesWhatIsWrittenAndAtWhichLogLevel) {
    using Op = void (*)(std::string_view);
    struct Msg {
        Op op;
        const char* text;
        // Debug and info messages both arrive as Info; the text after the head tells them apart.
        LogLevel logLevel;
        int level;
    };
    const Msg msgs[] = {
        {&Dbg::DEBUG_MSG, "d", LogLevel::Info, 0},
        {&Dbg::INFO_MSG, "i", LogLevel::Info, 1},
        {&Dbg::WARNING_MSG, "w", LogLevel::Warning, 2},
        {&Dbg::ERROR_MSG, "e", LogLevel::Error, 3},
    };
    for (DEBUGLEVEL level : {DEBUGLEVEL::DEBUG, DEBUGLEVEL::INFO, DEBUGLEVEL::WARNING,
                             DEBUGLEVEL::ERROR, DEBUGLEVEL::NOLOG}) {
        SCOPED_TRACE(static_cast<int>(level));
        capture.sink().clear();
        Dbg::setDebugLevel(level);
        for (const Msg& m : msgs)
            m.op(m.text);
        for (const Msg& m : msgs) {
            // A message passes when the set level is not above its own. With level 2 set, "d" (0)
            // and "i" (1) expect no line, "w" (2) and "e" (3) expect one.
            const size_t expected = static_cast<int>(level) <= m.level ? 1 : 0;
            EXPECT_EQ(capture.sink().count(m.logLevel, std::string("] ") + m.text), expected)
                << m.text;
        }
    }
}

TEST(DbgDefaults, StartsAtDebugSoEverythingIsWritten) {
    EXPECT_EQ(Dbg::debugLevel(), DEBUGLEVEL::DEBUG);
}

}  // namespace
}  // namespace pc::net
