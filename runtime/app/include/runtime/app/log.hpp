#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pc::app {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

/// Text name of a level as it appears in log lines ("debug", "info", ...).
std::string_view logLevelName(LogLevel level);
/// Parses "debug", "info", "warning" or "error"; false for anything else.
bool parseLogLevel(std::string_view text, LogLevel& out);

/// Receives every line at or above the log's level. Called with the log's lock
/// held, from whatever thread logged: implementations must not log themselves.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(LogLevel level, std::string_view message) = 0;
};

/// The program's log: thread-safe, UTF-8, to stderr and optionally to a file.
class Log {
public:
    /// Any thread. Lines below the level are dropped before formatting.
    static void setLevel(LogLevel level);
    static LogLevel level();
    static bool enabled(LogLevel level) { return level >= Log::level(); }

    /// Any thread. Stderr output is on by default; tests may turn it off.
    static void setStderr(bool on);
    /// Any thread. Appends to the file (created with its folders); empty path
    /// closes it. Returns false with a logged error when it cannot be opened.
    static bool setFile(const std::filesystem::path& file);

    /// Any thread. The sink receives lines until removed.
    static void addSink(std::shared_ptr<LogSink> sink);
    static void removeSink(const std::shared_ptr<LogSink>& sink);

    /// Any thread. Writes one line (a trailing newline is added).
    static void write(LogLevel level, std::string_view message);

    template <class... Args>
    static void debug(fmt::format_string<Args...> f, Args&&... args) {
        if (enabled(LogLevel::Debug)) write(LogLevel::Debug, fmt::format(f, std::forward<Args>(args)...));
    }
    template <class... Args>
    static void info(fmt::format_string<Args...> f, Args&&... args) {
        if (enabled(LogLevel::Info)) write(LogLevel::Info, fmt::format(f, std::forward<Args>(args)...));
    }
    template <class... Args>
    static void warning(fmt::format_string<Args...> f, Args&&... args) {
        if (enabled(LogLevel::Warning)) write(LogLevel::Warning, fmt::format(f, std::forward<Args>(args)...));
    }
    template <class... Args>
    static void error(fmt::format_string<Args...> f, Args&&... args) {
        if (enabled(LogLevel::Error)) write(LogLevel::Error, fmt::format(f, std::forward<Args>(args)...));
    }
};

/// A sink that keeps every line, for tests.
class RecordingSink : public LogSink {
public:
    struct Entry {
        LogLevel level;
        std::string message;
    };
    void write(LogLevel level, std::string_view message) override;
    /// Any thread. A copy of the lines so far.
    std::vector<Entry> entries() const;
    /// Any thread. Lines of the level (or any level when none is given) holding the text.
    size_t count(std::string_view text) const;
    size_t count(LogLevel level, std::string_view text) const;
    bool contains(std::string_view text) const { return count(text) > 0; }
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

/// Records the log for its lifetime (tests): adds a RecordingSink, removes it on destruction.
class LogCapture {
public:
    explicit LogCapture(bool quietStderr = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    RecordingSink& sink() { return *m_sink; }
    const RecordingSink* operator->() const { return m_sink.get(); }

private:
    std::shared_ptr<RecordingSink> m_sink;
    bool m_restoreStderr;
};

}  // namespace pc::app
