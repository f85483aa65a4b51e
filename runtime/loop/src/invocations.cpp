/*
 * Keeps a list of delayed and repeating calls tied to scene components, and makes the due ones
 * when run() is called. invoke() appends entries, cancelling only flags them, and run() erases the
 * flagged ones once its sweep is over. Entries therefore do not shift during a sweep, and a timed
 * call may itself add or cancel calls.
 */
#include "runtime/loop/invocations.hpp"

#include <algorithm>

#include "runtime/loop/time.hpp"

namespace pc::loop {

Invocations::Invocations(scene::Scene& scene, const Time& time) : m_scene(scene), m_time(time) {
    m_scene.addObserver(this);
}

Invocations::~Invocations() {
    m_scene.removeObserver(this);
}

uint64_t Invocations::invoke(scene::Component& owner, double delay, double period,
                             std::function<void()> fn) {
    m_scene.assertMainThread();
    uint64_t id = m_nextId++;
    // A negative delay counts as 0. The raw pointer next to the handle is a key to compare, not a
    // way to reach the owner.
    m_entries.push_back(Entry{id, scene::Handle<scene::Component>(owner), &owner,
                              m_time.time() + std::max(0.0, delay), period, std::move(fn)});
    return id;
}

void Invocations::cancel(uint64_t id) {
    for (auto& e : m_entries) {
        if (e.id == id)
            e.cancelled = true;
    }
}

void Invocations::cancelAll(const scene::Component& owner) {
    for (auto& e : m_entries) {
        if (e.key == &owner)
            e.cancelled = true;
    }
}

size_t Invocations::pending() const {
    return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(),
                                             [](const Entry& e) { return !e.cancelled; }));
}

size_t Invocations::pending(const scene::Component& owner) const {
    return static_cast<size_t>(
        std::count_if(m_entries.begin(), m_entries.end(),
                      [&](const Entry& e) { return !e.cancelled && e.key == &owner; }));
}

// A component that stops without being destroyed keeps its timed calls.
void Invocations::componentStopped(scene::Component& component, bool destroyed) {
    if (destroyed)
        cancelAll(component);
}

void Invocations::run() {
    double now = m_time.time();
    // Calls added while running wait for the next run; indexes stay valid
    // because entries are only appended here.
    size_t count = m_entries.size();
    for (size_t i = 0; i < count; ++i) {
        Entry& e = m_entries[i];
        if (e.cancelled || e.due > now)
            continue;
        scene::Component* owner = e.owner.get();
        if (!owner) {
            e.cancelled = true;
            continue;
        }
        if (owner->pendingDestroy())
            continue;  // cancelled for good at its destruction
        if (e.period > 0) {
            // Rescheduled before the call, because e may dangle after it. With due 0, period 0.05
            // and now 0.125, the sum 0.05 is already past, so the next call is due at 0.175.
            e.due += e.period;
            if (e.due <= now)
                e.due = now + e.period;  // fell behind: no burst of calls
        } else {
            // A period of 0 or less means a single call, flagged first so that pending() no longer
            // counts it while it is made.
            e.cancelled = true;
        }
        std::function<void()> fn = m_entries[i].fn;  // the vector may grow in the call
        m_scene.guarded(*owner, "timed call", fn);
    }
    std::erase_if(m_entries, [](const Entry& e) { return e.cancelled; });
}

}  // namespace pc::loop
