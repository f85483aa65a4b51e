/*
 * Runs coroutines on behalf of scene components and resumes each at the point of the frame it
 * waits for. start() makes the first step at once; an awaiter then records what is awaited in the
 * routine's shared state, and the resume passes step those whose wait is over. While the scheduler
 * lives, routines finish in end(), which frees the coroutine frame and then resumes or fails the
 * routine waiting for it. A frame must not be freed while it executes, so end() and stop() only
 * leave a flag then, and step() acts on it afterwards.
 */
#include "runtime/loop/routine.hpp"

#include <algorithm>

#include "runtime/app/log.hpp"
#include "runtime/loop/time.hpp"

namespace pc::loop {

using app::Log;
using detail::Wait;

void RoutineRef::stop() {
    if (m_state && !m_state->ended && m_state->scheduler)
        m_state->scheduler->stop(m_state);
}

void Routine::WaitAwaiter::await_suspend(Handle h) {
    detail::RoutineState& s = *h.promise().state;
    const Routines& r = *s.scheduler;
    s.wait = kind;
    // These stamps tell a wait begun in the current frame or pass from an older one. resumeFrame()
    // compares the frame number; the fixed-step and end-of-frame passes compare the epoch, as one
    // frame can hold several fixed steps.
    s.frame = r.m_time.frameCount();
    s.epoch = r.m_epoch;
    if (kind == Wait::Time)
        s.until = r.m_time.time() + amount;
    if (kind == Wait::RealTime)
        s.until = r.m_time.realtimeSinceStartup() + amount;
    s.poll = std::move(poll);
}

bool Routine::ChildAwaiter::await_suspend(Handle h) {
    detail::RoutineState& parent = *h.promise().state;
    if (child->ended) {
        // Only a failed child gets here: the parent ends with it, unlogged.
        parent.abortedByChild = true;
        return true;
    }
    auto& all = parent.scheduler->m_all;
    // The promise has only a raw pointer, so the owning pointer is looked up here. It keeps the
    // parent's state alive for as long as the child may have to wake it.
    auto it =
        std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.get() == &parent; });
    child->waiter = it != all.end() ? *it : nullptr;
    parent.wait = Wait::Child;
    return true;
}

Routine::ChildAwaiter Routine::promise_type::await_transform(Routine&& child) {
    scene::Component* owner = state->owner.get();
    if (!owner)
        return {nullptr};
    // The child gets the parent's owner and makes its first step right here, inside the parent's
    // step.
    return {state->scheduler->start(*owner, std::move(child)).state()};
}

Routines::Routines(scene::Scene& scene, const Time& time) : m_scene(scene), m_time(time) {
    m_scene.addObserver(this);
}

Routines::~Routines() {
    m_scene.removeObserver(this);
    for (auto& s : m_all) {
        if (s->handle)
            s->handle.destroy();
        s->handle = nullptr;
        // A RoutineRef may outlive the scheduler; with ended set, its stop() returns before it
        // reaches for it.
        s->ended = true;
        s->waiter.reset();
    }
}

RoutineRef Routines::start(scene::Component& owner, Routine routine) {
    m_scene.assertMainThread();
    auto s = std::make_shared<detail::RoutineState>();
    // Counts as ended until really started, so a refused start returns a ref that is already done.
    s->ended = true;
    if (!routine.m_handle)
        return RoutineRef(s);
    if (!owner.alive() || !owner.sceneObject().activeInHierarchy()) {
        Log::warning("routine of {} on \"{}\" not started: the object is inactive or destroyed",
                     owner.type().name, owner.objectName());
        return RoutineRef(s);
    }
    s->ended = false;
    s->owner = scene::Handle<scene::Component>(owner);
    s->ownerKey = &owner;
    s->scheduler = this;
    // Takes the frame away from the passed Routine; from here on the scheduler frees it.
    Routine::Handle h = std::exchange(routine.m_handle, nullptr);
    h.promise().state = s.get();
    s->handle = h;
    // Listed before the first step, because a child awaited in that step looks its parent up in
    // m_all.
    m_all.push_back(s);
    step(s);
    return RoutineRef(s);
}

void Routines::step(const StatePtr& s) {
    if (s->ended || s->running)
        return;
    scene::Component* owner = s->owner.get();
    if (!owner) {
        end(s, false);
        return;
    }
    // A dying owner's routines wait for its destruction, which stops them.
    if (owner->pendingDestroy() || owner->sceneObject().pendingDestroy())
        return;
    s->wait = Wait::None;
    s->poll = nullptr;
    s->running = true;
    {
        scene::Scene::DispatchScope scope(m_scene);
        s->handle.resume();  // exceptions land in the promise, never here
    }
    s->running = false;
    // The order of these cases matters: an exception outranks a stop requested in the same step,
    // so it is still reported. A parent ended by its child is not logged again.
    if (s->handle.done() && s->error) {
        std::exception_ptr error = s->error;
        if (scene::Component* o = s->owner.get()) {
            m_scene.guarded(*o, "routine", [&] { std::rethrow_exception(error); });
        } else {
            Log::error("routine failed after its owner was destroyed");
        }
        s->stopRequested = false;
        end(s, true);
    } else if (s->stopRequested) {
        s->stopRequested = false;
        end(s, s->failPending);
    } else if (s->abortedByChild) {
        end(s, true);
    } else if (s->handle.done()) {
        end(s, false);
    }
}

void Routines::end(const StatePtr& s, bool failed) {
    if (s->ended)
        return;
    if (s->running) {
        // Asked to end while its own step runs: the frame is freed when the
        // step returns.
        s->stopRequested = true;
        s->failPending = s->failPending || failed;
        return;
    }
    // Set before the frame is destroyed: destructors of its locals may call back in, and must find
    // the routine already ended.
    s->ended = true;
    s->failed = failed;
    if (s->handle)
        s->handle.destroy();
    s->handle = nullptr;
    s->poll = nullptr;
    StatePtr waiter = std::move(s->waiter);
    s->waiter.reset();
    if (!waiter || waiter->ended)
        return;
    // A failure climbs through the chain of waiting parents. A child ended by stop() has not
    // failed, so its parent goes on.
    if (failed) {
        end(waiter, true);
    } else if (!waiter->running) {
        // The parent goes on in the same frame as the child ends.
        step(waiter);
    }
}

void Routines::stop(const StatePtr& s) {
    if (s->ended)
        return;
    if (s->running) {
        s->stopRequested = true;
        return;
    }
    end(s, false);
}

void Routines::stopAll(scene::Component& owner) {
    // A copy, since freeing a frame runs destructors that may start routines and grow m_all. A
    // parent is listed before a child it started with co_await, so it is stopped first and the
    // child's end does not resume it.
    std::vector<StatePtr> all = m_all;
    for (const auto& s : all) {
        if (s->ownerKey == &owner && !s->ended)
            stop(s);
    }
}

// Ignores the flag: routines end on deactivation as well as on destruction, unlike timed calls.
void Routines::componentStopped(scene::Component& component, bool) {
    stopAll(component);
}

size_t Routines::running() const {
    return static_cast<size_t>(
        std::count_if(m_all.begin(), m_all.end(), [](const auto& s) { return !s->ended; }));
}

size_t Routines::running(const scene::Component& owner) const {
    return static_cast<size_t>(std::count_if(m_all.begin(), m_all.end(), [&](const auto& s) {
        return !s->ended && s->ownerKey == &owner;
    }));
}

void Routines::compact() {
    std::erase_if(m_all, [](const auto& s) { return s->ended; });
}

void Routines::resumeFixedStep() {
    compact();
    uint64_t epoch = ++m_epoch;
    for (size_t i = 0, n = m_all.size(); i < n; ++i) {
        StatePtr s = m_all[i];  // a step may append to m_all and move its storage
        // Waits begun during this pass carry the new epoch and fail the < test, so they are left
        // for the next fixed step.
        if (!s->ended && s->wait == Wait::FixedStep && s->epoch < epoch)
            step(s);
    }
}

void Routines::resumeFrame() {
    compact();
    ++m_epoch;
    uint64_t frame = m_time.frameCount();
    // By index over the routines present when the pass began: steps may start
    // routines (appended), and nothing is removed before the next compact().
    // Copying the list every pass cost more than the waits themselves.
    for (size_t i = 0, n = m_all.size(); i < n; ++i) {
        StatePtr s = m_all[i];
        // A wait begun in this frame is first looked at in the next one, so even a wait of 0
        // seconds lasts until then.
        if (s->ended || s->frame >= frame)
            continue;
        bool due = false;
        switch (s->wait) {
            case Wait::NextFrame:
                due = true;
                break;
            case Wait::Time:
                due = m_time.time() >= s->until;
                break;
            case Wait::RealTime:
                due = m_time.realtimeSinceStartup() >= s->until;
                break;
            case Wait::Poll: {
                scene::Component* o = s->owner.get();
                if (!o)
                    break;
                // An empty predicate counts as met. One that throws ends the routine as failed, so
                // it is not asked again every frame.
                bool threw =
                    !m_scene.guarded(*o, "routine wait", [&] { due = !s->poll || s->poll(); });
                if (threw) {
                    end(s, true);
                    continue;
                }
                break;
            }
            // Child waits are ended by end(), fixed-step and end-of-frame waits by their own
            // passes.
            default:
                break;
        }
        if (due)
            step(s);
    }
}

void Routines::resumeEndOfFrame() {
    compact();
    uint64_t epoch = ++m_epoch;
    for (size_t i = 0, n = m_all.size(); i < n; ++i) {
        StatePtr s = m_all[i];
        // A wait begun earlier in this frame, before this pass, has an older epoch and so ends in
        // the same frame.
        if (!s->ended && s->wait == Wait::EndOfFrame && s->epoch < epoch)
            step(s);
    }
}

}  // namespace pc::loop
