#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace pc::net {

/// The connection log's levels: a message is written when the log's level is
/// at most the message's.
enum class DEBUGLEVEL : int { DEBUG = 0, INFO = 1, WARNING = 2, ERROR = 3, NOLOG = 4 };

/// The connection's leveled log: each line is a local time stamp followed by
/// the text, written to the program log (debug and info messages at info
/// level, warnings at warning, errors at error). Any thread.
class Dbg {
  public:
    using TimePoint = std::chrono::system_clock::time_point;
    /// Source of the current time; a plain function so swapping it is atomic.
    using Clock = TimePoint (*)();

    /// Any thread. The level; DEBUG at start, so every message is written.
    static DEBUGLEVEL debugLevel();
    static void setDebugLevel(DEBUGLEVEL level);
    /// Any thread. Replaces the clock (tests); nullptr restores the system clock.
    static void setClock(Clock clock);

    /// Any thread. "[yyyy-MM-dd HH:mm:ss fff] " for the clock's current time,
    /// in local time.
    static std::string getHead();
    /// Any thread. The same head for a given time.
    static std::string formatHead(TimePoint time);

    /// Any thread. Writes getHead() + `s` when the level allows it.
    static void DEBUG_MSG(std::string_view s);
    static void INFO_MSG(std::string_view s);
    static void WARNING_MSG(std::string_view s);
    static void ERROR_MSG(std::string_view s);
};

}  // namespace pc::net
