#include "net/io_thread.hpp"

#include "runtime/app/log.hpp"

namespace pc::net {

IoThread::IoThread() : m_guard(asio::make_work_guard(m_context)) {
    m_thread = std::thread([this] {
        // A completion handler that throws must not end the thread silently:
        // log it and go on serving the remaining completions.
        for (;;) {
            try {
                m_context.run();
                return;
            } catch (const std::exception& e) {
                app::Log::error("net I/O thread: completion failed: {}", e.what());
            }
        }
    });
}

IoThread::~IoThread() {
    stop();
}

void IoThread::stop() {
    std::lock_guard lock(m_stopLock);
    if (!m_thread.joinable())
        return;
    m_guard.reset();
    m_context.stop();
    m_thread.join();
}

IoThread& IoThread::process() {
    // Never destroyed: a late completion or a static client must not meet a
    // dead context during exit.
    static IoThread* instance = new IoThread();
    return *instance;
}

}  // namespace pc::net
