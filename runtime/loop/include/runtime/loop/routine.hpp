#pragma once

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/scene/component.hpp"
#include "runtime/scene/scene.hpp"

namespace pc::loop {

class Routines;
class Time;

// What a routine can wait for (use with co_await inside a Routine):
//   co_await NextFrame{};            resumed in the next frame, after onFrame
//   co_await WaitSeconds{1.5};       scaled time, checked after onFrame
//   co_await WaitRealSeconds{1.5};   real time, checked after onFrame
//   co_await NextFixedStep{};        after the next fixed step's physics
//   co_await EndOfFrame{};           after the main-thread queues are drained
//   co_await WaitUntil{pred};        pred() polled once per frame, after onFrame
//   co_await operation;              a std::shared_ptr<AsyncOperation>
//   co_await child();                starts a Routine on the same owner and
//                                    waits for its end
//   co_await ref;                    waits for a started routine (RoutineRef)
struct NextFrame {};
struct WaitSeconds {
    double seconds;
};
struct WaitRealSeconds {
    double seconds;
};
struct NextFixedStep {};
struct EndOfFrame {};
struct WaitUntil {
    std::function<bool()> done;
};

/// Something that finishes later, on any thread: whoever does the work calls
/// complete(); waiting routines see it at their next poll (once per frame).
class AsyncOperation {
  public:
    /// Any thread.
    void complete() { m_done.store(true, std::memory_order_release); }
    /// Any thread.
    bool done() const { return m_done.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> m_done{false};
};

namespace detail {
enum class Wait { None, NextFrame, Time, RealTime, FixedStep, EndOfFrame, Poll, Child };

struct RoutineState {
    std::coroutine_handle<> handle;  // owned; null once ended
    scene::Handle<scene::Component> owner;
    scene::Component* ownerKey = nullptr;  // identity for stop lookups
    Routines* scheduler = nullptr;
    Wait wait = Wait::None;
    double until = 0;
    uint64_t frame = 0;  // frame count when the wait began
    uint64_t epoch = 0;  // scheduler phase counter when the wait began
    std::function<bool()> poll;
    std::shared_ptr<RoutineState> waiter;  // the parent waiting for this one
    std::exception_ptr error;
    bool running = false;
    bool stopRequested = false;
    bool failPending = false;
    bool abortedByChild = false;
    bool ended = false;
    bool failed = false;
};
}  // namespace detail

/// A started routine: tells whether it has ended and lets it be awaited or
/// stopped. Copyable; main thread only.
class RoutineRef {
  public:
    RoutineRef() = default;
    explicit RoutineRef(std::shared_ptr<detail::RoutineState> s) : m_state(std::move(s)) {}
    /// Ended: finished, failed or stopped (an empty ref counts as ended).
    bool done() const { return !m_state || m_state->ended; }
    /// Ended by an exception (its own or a child's).
    bool failed() const { return m_state && m_state->failed; }
    /// Main thread. Ends it without resuming it again; no-op when ended.
    void stop();
    const std::shared_ptr<detail::RoutineState>& state() const { return m_state; }

  private:
    std::shared_ptr<detail::RoutineState> m_state;
};

/// A C++20 coroutine run by the frame loop on behalf of a component. Made by
/// calling a coroutine function returning Routine; nothing runs until it is
/// started (Routines::start), whose call runs its first step. Move-only.
class Routine {
  public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    Routine(Routine&& o) noexcept : m_handle(std::exchange(o.m_handle, nullptr)) {}
    Routine& operator=(Routine&& o) noexcept {
        if (this != &o) {
            if (m_handle)
                m_handle.destroy();
            m_handle = std::exchange(o.m_handle, nullptr);
        }
        return *this;
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    /// Frees a routine that was never started.
    ~Routine() {
        if (m_handle)
            m_handle.destroy();
    }

    struct WaitAwaiter {
        detail::Wait kind;
        double amount = 0;
        std::function<bool()> poll;
        bool await_ready() const noexcept { return false; }
        void await_suspend(Handle h);
        void await_resume() const noexcept {}
    };
    struct ChildAwaiter {
        std::shared_ptr<detail::RoutineState> child;
        bool await_ready() const noexcept { return !child || (child->ended && !child->failed); }
        bool await_suspend(Handle h);
        void await_resume() const noexcept {}
    };
    struct ReadyAwaiter {
        bool await_ready() const noexcept { return true; }
        void await_suspend(std::coroutine_handle<>) const noexcept {}
        void await_resume() const noexcept {}
    };

    struct promise_type {
        detail::RoutineState* state = nullptr;

        Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { state->error = std::current_exception(); }

        WaitAwaiter await_transform(NextFrame) { return {detail::Wait::NextFrame}; }
        WaitAwaiter await_transform(WaitSeconds w) { return {detail::Wait::Time, w.seconds}; }
        WaitAwaiter await_transform(WaitRealSeconds w) {
            return {detail::Wait::RealTime, w.seconds};
        }
        WaitAwaiter await_transform(NextFixedStep) { return {detail::Wait::FixedStep}; }
        WaitAwaiter await_transform(EndOfFrame) { return {detail::Wait::EndOfFrame}; }
        WaitAwaiter await_transform(WaitUntil w) {
            return {detail::Wait::Poll, 0, std::move(w.done)};
        }
        WaitAwaiter await_transform(std::shared_ptr<AsyncOperation> op) {
            return {detail::Wait::Poll, 0, [op = std::move(op)] { return !op || op->done(); }};
        }
        ChildAwaiter await_transform(Routine&& child);
        ChildAwaiter await_transform(const RoutineRef& ref) { return {ref.state()}; }
    };

  private:
    friend class Routines;
    explicit Routine(Handle h) : m_handle(h) {}
    Handle m_handle;
};

/// Runs the routines of one frame loop. Each routine belongs to a component:
/// it stops when the component is destroyed or its object becomes inactive.
/// Every step runs behind the hook boundary (an exception is logged once with
/// the owner's object name and type and ends the routine and every parent
/// waiting on it). Main thread only.
class Routines final : public scene::SceneObserver {
  public:
    Routines(scene::Scene& scene, const Time& time);
    ~Routines() override;
    Routines(const Routines&) = delete;
    Routines& operator=(const Routines&) = delete;

    /// Main thread. Runs the routine's first step inside this call. An owner
    /// that is dead or inactive gets nothing started (a warning is logged)
    /// and an ended ref comes back.
    RoutineRef start(scene::Component& owner, Routine routine);
    /// Main thread. Stops every routine of the component.
    void stopAll(scene::Component& owner);
    /// Routines not yet ended (all, or of one component).
    size_t running() const;
    size_t running(const scene::Component& owner) const;

    /// Frame-loop phases.
    void resumeFixedStep();
    void resumeFrame();
    void resumeEndOfFrame();

    void componentStopped(scene::Component& component, bool destroyed) override;

  private:
    friend class RoutineRef;
    friend struct Routine::ChildAwaiter;
    friend struct Routine::WaitAwaiter;
    friend struct Routine::promise_type;
    using StatePtr = std::shared_ptr<detail::RoutineState>;

    void step(const StatePtr& s);
    void end(const StatePtr& s, bool failed);
    void stop(const StatePtr& s);
    void compact();

    scene::Scene& m_scene;
    const Time& m_time;
    std::vector<StatePtr> m_all;
    uint64_t m_epoch = 0;
};

}  // namespace pc::loop
