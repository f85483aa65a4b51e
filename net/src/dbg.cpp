/*
 * Writes log lines that carry a local timestamp and pass two filters: this module's own level and
 * the app logger's. The four message functions differ only in the pair of levels they hand to
 * writeAt. Level and clock are atomics because several threads log at once.
 */
#include "net/dbg.hpp"

#include <fmt/format.h>

#include <ctime>

#include "runtime/app/log.hpp"

namespace pc::net {

namespace {

std::atomic<DEBUGLEVEL> g_level{DEBUGLEVEL::DEBUG};
std::atomic<Dbg::Clock> g_clock{nullptr};

void writeAt(DEBUGLEVEL messageLevel, app::LogLevel logLevel, std::string_view s) {
    // A message passes when its level is numerically at least the current one. Both filters run
    // before getHead, so a dropped message costs no time formatting.
    if (static_cast<int>(g_level.load(std::memory_order_relaxed)) >
        static_cast<int>(messageLevel)) {
        return;
    }
    if (!app::Log::enabled(logLevel))
        return;
    std::string line = Dbg::getHead();
    line.append(s);
    app::Log::write(logLevel, line);
}

}  // namespace

DEBUGLEVEL Dbg::debugLevel() {
    return g_level.load(std::memory_order_relaxed);
}

void Dbg::setDebugLevel(DEBUGLEVEL level) {
    g_level.store(level, std::memory_order_relaxed);
}

// A null clock brings back the system clock. The release store pairs with the acquire load in
// getHead, so data set up before this call is visible to the clock when it runs.
void Dbg::setClock(Clock clock) {
    g_clock.store(clock, std::memory_order_release);
}

std::string Dbg::getHead() {
    Clock clock = g_clock.load(std::memory_order_acquire);
    return formatHead(clock ? clock() : std::chrono::system_clock::now());
}

std::string Dbg::formatHead(TimePoint time) {
    // floor, not a cast, so a time just before a whole second keeps its
    // second and shows 999 ms.
    auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    // Stays within 0..999 because of the floor: 1 ms before the epoch gives second -1 and 999 ms.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time - seconds).count();
    std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm local{};
    // localtime_r: I/O threads log at the same time as the main thread.
    if (!localtime_r(&t, &local))
        return fmt::format("[{}] ", t);
    // tm_year counts from 1900 and tm_mon from 0.
    return fmt::format("[{:04}-{:02}-{:02} {:02}:{:02}:{:02} {:03}] ", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       millis);
}

// Goes to the logger as Info, like INFO_MSG; only g_level tells the two apart.
void Dbg::DEBUG_MSG(std::string_view s) {
    writeAt(DEBUGLEVEL::DEBUG, app::LogLevel::Info, s);
}

void Dbg::INFO_MSG(std::string_view s) {
    writeAt(DEBUGLEVEL::INFO, app::LogLevel::Info, s);
}

void Dbg::WARNING_MSG(std::string_view s) {
    writeAt(DEBUGLEVEL::WARNING, app::LogLevel::Warning, s);
}

void Dbg::ERROR_MSG(std::string_view s) {
    writeAt(DEBUGLEVEL::ERROR, app::LogLevel::Error, s);
}

}  // namespace pc::net
