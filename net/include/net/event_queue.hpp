#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/event_args.hpp"
#include "net/event_subscriber.hpp"

namespace pc::net {

/// The two-way event queue of the server connection. The out-direction carries
/// results of the I/O threads to the main thread (connection status, server
/// messages); the in-direction carries main-thread notices to the connection
/// side. Firing may happen on any thread and only queues; delivery runs on the
/// main thread when it asks, in firing order per direction.
///
/// Each direction has one lock guarding its subscription table and both of its
/// lists (fired, in delivery); delivery holds it only to move, read or remove
/// entries, never while a handler runs, so handlers may fire, subscribe,
/// unsubscribe or drop. The two directions never take each other's lock.
///
/// The program uses one process-wide queue through `Event`; tests make their own.
class EventQueue {
  public:
    /// One subscription.
    struct Pair {
        std::shared_ptr<EventSubscriber> obj;
        std::string funcname;
        EventMethod method;
    };
    /// One queued delivery: the subscription as it was when fired, and the
    /// argument array shared by every delivery of that firing.
    struct EventObj {
        std::shared_ptr<const Pair> info;
        SharedEventArgs args;
    };

    EventQueue();
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    /// Main thread. Subscribes `obj.funcname` to `eventname`; a repeated
    /// subscription is replaced (moved to the end). False, with an error
    /// line, when the object's class has no method of that name.
    bool registerOut(std::string_view eventname, std::shared_ptr<EventSubscriber> obj,
                     std::string_view funcname);
    bool registerIn(std::string_view eventname, std::shared_ptr<EventSubscriber> obj,
                    std::string_view funcname);
    /// Main thread. The same for a scene object (held by handle) or a shared
    /// plain object (held weakly).
    template <HostSubscriber O>
    bool registerOut(std::string_view eventname, O& obj, std::string_view funcname) {
        return registerOut(eventname, subscriberOf(obj), funcname);
    }
    template <HostSubscriber O>
    bool registerIn(std::string_view eventname, O& obj, std::string_view funcname) {
        return registerIn(eventname, subscriberOf(obj), funcname);
    }

    /// Any thread. Removes the first subscription of the event with this
    /// object and method name; true when one was removed.
    bool deregisterOut(std::string_view eventname, const EventSubscriber& obj,
                       std::string_view funcname);
    bool deregisterIn(std::string_view eventname, const EventSubscriber& obj,
                      std::string_view funcname);
    template <HostSubscriber O>
    bool deregisterOut(std::string_view eventname, const O& obj, std::string_view funcname) {
        return deregister(m_out, eventname, subscriberIdentity(obj), funcname);
    }
    template <HostSubscriber O>
    bool deregisterIn(std::string_view eventname, const O& obj, std::string_view funcname) {
        return deregister(m_in, eventname, subscriberIdentity(obj), funcname);
    }
    /// Any thread. Removes every subscription of the object in the direction;
    /// always true.
    bool deregisterOut(const EventSubscriber& obj);
    bool deregisterIn(const EventSubscriber& obj);
    template <HostSubscriber O>
    bool deregisterOut(const O& obj) {
        return deregisterAll(m_out, subscriberIdentity(obj));
    }
    template <HostSubscriber O>
    bool deregisterIn(const O& obj) {
        return deregisterAll(m_in, subscriberIdentity(obj));
    }

    /// Any thread. Queues one delivery per current subscriber, all sharing
    /// `args`; warns when the event was never subscribed in the direction.
    void fireOut(std::string_view eventname, EventArgs args = {});
    void fireIn(std::string_view eventname, EventArgs args = {});
    /// Any thread. fireOut of each argument list in order, under one lock
    /// (a read that cut many frames queues them in one go).
    void fireOutMany(std::string_view eventname, std::vector<EventArgs> argsList);
    /// Any thread. fireIn, then fireOut, with the same arguments.
    void fireAll(std::string_view eventname, EventArgs args = {});

    /// Main thread. Delivers everything fired so far in the direction, in
    /// order; entries fired meanwhile wait for the next call. A handler that
    /// throws is logged and delivery goes on; a destroyed subscriber is
    /// skipped and its subscriptions dropped. The out-direction stops while
    /// paused. A call from inside a handler of the same direction returns at
    /// once (the running call delivers the rest).
    void processOutEvents();
    void processInEvents();

    /// Any thread. The event has a table entry (true also when its list has
    /// become empty).
    bool hasRegisterOut(std::string_view eventname) const;
    bool hasRegisterIn(std::string_view eventname) const;

    /// Any thread. Drops every queued and in-delivery entry of both
    /// directions and clears the pause. A running handler finishes normally.
    void clearFiredEvents();
    /// Any thread. Empties both subscription tables, then clearFiredEvents.
    void clear();

    /// Any thread. Stops / resumes out-direction delivery.
    void pause();
    void resume();
    bool isPause() const;

  private:
    struct Direction {
        mutable std::mutex lock;
        std::map<std::string, std::vector<std::shared_ptr<const Pair>>, std::less<>> events;
        std::deque<EventObj> fired;
        std::deque<EventObj> doing;
        bool delivering = false;
    };

    bool registerTo(Direction& d, std::string_view eventname, std::shared_ptr<EventSubscriber> obj,
                    std::string_view funcname);
    bool deregister(Direction& d, std::string_view eventname, const void* identity,
                    std::string_view funcname);
    bool deregisterAll(Direction& d, const void* identity);
    void fire(Direction& d, std::string_view operation, std::string_view eventname, EventArgs args);
    // Queues each firing for every current subscriber, in order, under one lock.
    void enqueue(Direction& d, std::string_view operation, std::string_view eventname,
                 std::span<const SharedEventArgs> argsList);
    // Removes every subscription of the direction that `drop` picks, and
    // releases them after the lock.
    template <class Drop>
    void removeWhere(Direction& d, Drop drop);
    void process(Direction& d, bool out, std::string_view operation);
    void dropDead(Direction& d, const void* identity);

    Direction m_out;
    Direction m_in;
    bool m_isPauseOut = false;  // guarded by m_out.lock
};

/// The process-wide event queue, by the names the connection code uses. It
/// lives until the process ends, so a late completion of an I/O thread never
/// meets a destroyed queue; shutdown calls `clear()` to release subscribers.
class Event {
  public:
    /// Any thread. The one queue, created on first use.
    static EventQueue& queue();

    /// See EventQueue for each operation's contract.
    template <class... A>
    static bool registerOut(A&&... a) {
        return queue().registerOut(std::forward<A>(a)...);
    }
    template <class... A>
    static bool registerIn(A&&... a) {
        return queue().registerIn(std::forward<A>(a)...);
    }
    template <class... A>
    static bool deregisterOut(A&&... a) {
        return queue().deregisterOut(std::forward<A>(a)...);
    }
    template <class... A>
    static bool deregisterIn(A&&... a) {
        return queue().deregisterIn(std::forward<A>(a)...);
    }
    static void fireOut(std::string_view eventname, EventArgs args = {}) {
        queue().fireOut(eventname, std::move(args));
    }
    static void fireIn(std::string_view eventname, EventArgs args = {}) {
        queue().fireIn(eventname, std::move(args));
    }
    static void fireAll(std::string_view eventname, EventArgs args = {}) {
        queue().fireAll(eventname, std::move(args));
    }
    static void processOutEvents() { queue().processOutEvents(); }
    static void processInEvents() { queue().processInEvents(); }
    static bool hasRegisterOut(std::string_view eventname) {
        return queue().hasRegisterOut(eventname);
    }
    static bool hasRegisterIn(std::string_view eventname) {
        return queue().hasRegisterIn(eventname);
    }
    static void clearFiredEvents() { queue().clearFiredEvents(); }
    static void clear() { queue().clear(); }
    static void pause() { queue().pause(); }
    static void resume() { queue().resume(); }
    static bool isPause() { return queue().isPause(); }
};

}  // namespace pc::net
