/*
 * Hands work to the thread that calls drainAll(), through a process-wide list of queues and one
 * extra queue of plain tasks. drainAll() visits the registered queues in the order they were
 * added, then runs the posted tasks, so a task posted by a queue's consumer still runs in the same
 * call. The mutex here guards the list and the cursor, not what the queues hold.
 */
#include "runtime/loop/main_queue.hpp"

#include <algorithm>

#include "runtime/app/log.hpp"

namespace pc::loop {

namespace {
struct Registry {
    std::mutex mutex;
    std::vector<Drainable*> queues;
    // Index of the queue being drained, kept right when queues are removed
    // meanwhile (a consumer may destroy another queue); -1 when not draining.
    long cursor = -1;
};

Registry& registry() {
    static Registry r;
    return r;
}

MainQueue<std::function<void()>>& tasks() {
    // Not registered: drained explicitly after the registered queues.
    static MainQueue<std::function<void()>> queue([](std::function<void()>& task) { task(); },
                                                  false);
    return queue;
}
}  // namespace

void Drainable::reportFailure(const char* what) {
    app::Log::error("main-thread queue consumer failed: {}", what);
}

void MainQueues::add(Drainable* queue) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (std::find(r.queues.begin(), r.queues.end(), queue) == r.queues.end())
        r.queues.push_back(queue);
}

void MainQueues::remove(Drainable* queue) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = std::find(r.queues.begin(), r.queues.end(), queue);
    if (it == r.queues.end())
        return;
    long index = static_cast<long>(it - r.queues.begin());
    r.queues.erase(it);
    // The queues after the removed one slide down a place. With A, B, C listed and B being
    // drained, removing A or B moves the cursor from 1 to 0, so the loop goes on with C at index
    // 1.
    if (r.cursor >= 0 && index <= r.cursor)
        --r.cursor;
}

size_t MainQueues::drainAll() {
    Registry& r = registry();
    size_t total = 0;
    for (long i = 0;; ++i) {
        Drainable* q = nullptr;
        {
            std::lock_guard lock(r.mutex);
            if (i < 0)
                i = 0;
            if (i >= static_cast<long>(r.queues.size())) {
                r.cursor = -1;
                break;
            }
            q = r.queues[static_cast<size_t>(i)];
            r.cursor = i;
        }
        // Called without the lock, since a consumer may add or remove queues and the mutex is not
        // recursive.
        total += q->drain();
        {
            std::lock_guard lock(r.mutex);
            i = r.cursor;
        }
    }
    total += tasks().drain();
    return total;
}

void MainTasks::post(std::function<void()> task) {
    tasks().push(std::move(task));
}

size_t MainTasks::pending() {
    return tasks().pending();
}

}  // namespace pc::loop
