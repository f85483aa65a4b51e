#pragma once

// A standard header must come before the first asio header: asio picks its
// handler allocator from a library macro, and a translation unit that sees
// asio first would free with a different function than another allocated with.
#include <cstdlib>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <mutex>
#include <optional>
#include <thread>

namespace pc::net {

/// One thread running an io_context kept alive by a work guard, so that the
/// socket completions of the game-server client run off the main thread. The
/// program uses the one process-wide instance; tests make their own.
class IoThread {
  public:
    /// Any thread. Starts the thread at once.
    IoThread();
    /// Stops and joins (see stop()).
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    /// Any thread. The context whose completions run on the thread; lives as
    /// long as this object.
    asio::io_context& context() { return m_context; }

    /// Main thread, at shutdown, after every client using the context has
    /// been destroyed. Drops the guard, stops the context and joins the thread;
    /// later calls do nothing. Not callable from the I/O thread itself.
    void stop();

    /// Any thread. The process-wide instance, created on first use; it lives
    /// until the process ends, so its context outlives every socket.
    static IoThread& process();

  private:
    asio::io_context m_context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_guard;
    std::mutex m_stopLock;
    std::thread m_thread;
};

}  // namespace pc::net
