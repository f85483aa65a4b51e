/*
 * Sends log lines to standard error, an optional file and registered sinks. Log::write drops
 * messages below the level, then delivers to the three in turn under one mutex, so lines from
 * different threads do not mix. The level and the standard error switch are atomics outside that
 * mutex. RecordingSink keeps messages in memory, and LogCapture installs one for as long as it
 * lives.
 */
#include "runtime/app/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace pc::app {
namespace {

struct LogState {
    std::mutex mutex;
    bool toStderr = true;
    std::ofstream file;
    std::vector<std::shared_ptr<LogSink>> sinks;
};

// The function-local static makes the state on first use, so logging works even during the
// start-up of other statics.
LogState& state() {
    // Never destroyed: threads that outlive main's statics may still log.
    static LogState* s = new LogState();
    return *s;
}

std::atomic<int> g_level{static_cast<int>(LogLevel::Info)};
std::atomic<bool> g_stderr{true};

}  // namespace

std::string_view logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "debug";
        case LogLevel::Info: return "info";
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
    }
    return "info";
}

// Matches the exact lower-case names from logLevelName, so "Info" is refused. On failure out keeps
// its old value.
bool parseLogLevel(std::string_view text, LogLevel& out) {
    for (LogLevel l : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error}) {
        if (text == logLevelName(l)) {
            out = l;
            return true;
        }
    }
    return false;
}

void Log::setLevel(LogLevel level) { g_level.store(static_cast<int>(level)); }
LogLevel Log::level() { return static_cast<LogLevel>(g_level.load(std::memory_order_relaxed)); }

void Log::setStderr(bool on) { g_stderr.store(on); }

bool Log::setFile(const std::filesystem::path& file) {
    // The failure is carried out of the locked block, because Log::write takes the same
    // non-recursive mutex and reporting inside would deadlock.
    std::string failure;
    {
        LogState& s = state();
        std::lock_guard lock(s.mutex);
        if (s.file.is_open()) s.file.close();
        // An empty path turns file logging off: the old file is already closed and no new one is
        // opened.
        if (file.empty()) return true;
        std::error_code ec;
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
        // Append mode keeps the lines of earlier runs.
        s.file.open(file, std::ios::app | std::ios::binary);
        if (!s.file.is_open()) failure = file.string();
    }
    if (!failure.empty()) {
        error("cannot open log file {}", failure);
        return false;
    }
    return true;
}

void Log::addSink(std::shared_ptr<LogSink> sink) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.sinks.push_back(std::move(sink));
}

void Log::removeSink(const std::shared_ptr<LogSink>& sink) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    // Removes every entry holding this pointer, so a sink added twice is gone after one call. An
    // unknown sink changes nothing.
    s.sinks.erase(std::remove(s.sinks.begin(), s.sinks.end(), sink), s.sinks.end());
}

void Log::write(LogLevel level, std::string_view message) {
    if (!enabled(level)) return;
    // Formatted before the lock is taken, to keep the locked part short.
    std::string line = fmt::format("[{}] {}\n", logLevelName(level), message);
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (g_stderr.load(std::memory_order_relaxed)) {
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    if (s.file.is_open()) {
        s.file.write(line.data(), static_cast<std::streamsize>(line.size()));
        // Flushed per line, so the last lines before a crash are not left in the stream's buffer.
        s.file.flush();
    }
    // Sinks get the bare message without the level prefix. They run with the mutex held, so a sink
    // that logs, or adds or removes sinks, would deadlock.
    for (auto& sink : s.sinks) sink->write(level, message);
}

void RecordingSink::write(LogLevel level, std::string_view message) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back({level, std::string(message)});
}

std::vector<RecordingSink::Entry> RecordingSink::entries() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can walk it while other threads go on logging.
    return m_entries;
}

size_t RecordingSink::count(std::string_view text) const {
    std::lock_guard lock(m_mutex);
    // Counts entries, not occurrences: a message holding the text twice counts once. Empty text
    // matches every entry.
    return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.message.find(text) != std::string::npos;
    }));
}

size_t RecordingSink::count(LogLevel level, std::string_view text) const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.level == level && e.message.find(text) != std::string::npos;
    }));
}

void RecordingSink::clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

// Saves the old standard error switch before changing it. The log level is left alone, so messages
// below it are not captured.
LogCapture::LogCapture(bool quietStderr)
    : m_sink(std::make_shared<RecordingSink>()), m_restoreStderr(g_stderr.load()) {
    if (quietStderr) Log::setStderr(false);
    Log::addSink(m_sink);
}

// Puts the saved switch back, so nested captures must end in reverse order or the wrong value
// stays.
LogCapture::~LogCapture() {
    Log::removeSink(m_sink);
    Log::setStderr(m_restoreStderr);
}

}  // namespace pc::app
