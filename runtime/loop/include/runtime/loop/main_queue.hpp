#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace pc::loop {

/// Something the frame loop drains on the main thread once per frame.
class Drainable {
  public:
    virtual ~Drainable() = default;
    /// Main thread. Hands every queued item to its consumer; returns how many.
    virtual size_t drain() = 0;

  protected:
    /// Logs a consumer that threw; the queue goes on with the next item.
    static void reportFailure(const char* what);
};

/// The process-wide list of queues the frame loop drains at its drain point
/// (after late-frame hooks, before end-of-frame routines).
class MainQueues {
  public:
    /// Main thread. A registered queue must unregister before it dies.
    static void add(Drainable* queue);
    static void remove(Drainable* queue);
    /// Main thread. Drains every registered queue once, in registration order.
    static size_t drainAll();
};

/// Values posted from any thread, consumed in order on the main thread.
/// The lock is held only to move items, never while the consumer runs.
template <class T>
class MainQueue : public Drainable {
  public:
    using Consumer = std::function<void(T&)>;

    /// Main thread. With `autoDrain`, the frame loop drains it every frame.
    explicit MainQueue(Consumer consumer, bool autoDrain = true)
        : m_consumer(std::move(consumer)), m_registered(autoDrain) {
        if (m_registered)
            MainQueues::add(this);
    }
    ~MainQueue() override {
        if (m_registered)
            MainQueues::remove(this);
    }
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    /// Any thread.
    void push(T value) {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(value));
    }

    /// Any thread. Queued and not yet drained.
    size_t pending() const {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

    /// Any thread. Drops every queued item without consuming it.
    void clear() {
        std::lock_guard lock(m_mutex);
        m_items.clear();
    }

    /// Main thread. Items pushed while the consumer runs wait for the next
    /// drain. A consumer that throws is logged and the rest are still consumed.
    size_t drain() override {
        std::vector<T> batch;
        {
            std::lock_guard lock(m_mutex);
            batch.swap(m_items);
        }
        for (T& item : batch) {
            try {
                m_consumer(item);
            } catch (const std::exception& e) {
                reportFailure(e.what());
            } catch (...) {
                reportFailure("unknown exception");
            }
        }
        return batch.size();
    }

  private:
    Consumer m_consumer;
    bool m_registered;
    mutable std::mutex m_mutex;
    std::vector<T> m_items;
};

/// A queue of closures: the general way for another thread to hand work to
/// the main thread.
class MainTasks {
  public:
    /// Any thread. The task runs on the main thread at the next drain point
    /// (after every registered queue).
    static void post(std::function<void()> task);
    /// Any thread. Posted and not yet run.
    static size_t pending();
};

}  // namespace pc::loop
