#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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
/// Each direction has one lock guarding its subscription table and its fired
/// list. A delivery takes it once, to move the fired entries into its own
/// list, never while a handler runs, so handlers may fire, subscribe,
/// unsubscribe or drop; a drop on any thread counts up a drop counter under
/// the lock, which the delivery reads before each entry and then stops. The
/// two directions never take each other's lock. Entries, argument arrays and
/// their buffers are recycled from one delivery to the next firings.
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

    /// Argument arrays that a producer fills outside the queue's lock and
    /// fires together with fireOutBatch. The arrays are recycled: `add`
    /// hands out an array as some earlier firing left it (buffers and all),
    /// so the producer sets every value it fires, and buffers it assigns to
    /// reuse their storage. Used by one thread at a time.
    class FireBatch {
      public:
        /// The next argument array, holding whatever it held last.
        EventArgs& add();
        /// Takes back the array `add` handed out last (a firing given up).
        void removeLast();
        std::size_t size() const { return m_used; }
        bool empty() const { return m_used == 0; }
        /// Forgets the arrays added; their storage stays for reuse.
        void clear() { m_used = 0; }

      private:
        friend class EventQueue;
        // Lets go of what is over the kept budget (see the source).
        void trim();

        std::vector<EventArgs> m_slots;
        std::size_t m_used = 0;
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
    /// Any thread. fireOut of each argument array of the batch in order,
    /// under one lock (a read that cut many frames queues them in one go),
    /// and one warning at most. The batch is left empty; its storage may be
    /// exchanged with the queue's, so that both are reused.
    void fireOutBatch(std::string_view eventname, FireBatch& batch);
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
    // One queued delivery: a subscription and an argument array, both by
    // their index in the batch that holds them.
    struct Entry {
        std::size_t pair;
        std::size_t args;
    };
    // Queued deliveries with what they refer to. Batches are swapped whole
    // between the producers and the delivering thread, so their storage
    // circulates instead of being allocated per delivery.
    struct Queued {
        // The subscriptions as they were at firing; each firing adds the
        // event's list once (or finds it already at the end).
        std::vector<std::shared_ptr<const Pair>> pairs;
        // Argument arrays, one per firing, shared by its deliveries.
        FireBatch args;
        std::vector<Entry> entries;
        // In delivery: the first entry not yet delivered, and the drop count
        // when the entries were taken (a later drop discards them).
        std::size_t next = 0;
        std::uint64_t drops = 0;
        // Where the last firing's list starts in `pairs`.
        std::size_t lastList = 0;

        bool pending() const { return next < entries.size(); }
        // Forgets every entry and releases the subscriptions; keeps storage.
        void recycle();
        // Moves every entry of `from` behind this batch's, leaving `from` empty.
        void append(Queued& from);
    };
    struct Direction {
        mutable std::mutex lock;
        std::map<std::string, std::vector<std::shared_ptr<const Pair>>, std::less<>> events;
        Queued fired;  // guarded by lock
        // Owned by the delivering call; a drop only counts up `drops` (under
        // the lock), which the delivering call reads before each entry.
        Queued doing;
        std::atomic<std::uint64_t> drops{0};
        std::atomic<bool> delivering{false};
    };

    bool registerTo(Direction& d, std::string_view eventname, std::shared_ptr<EventSubscriber> obj,
                    std::string_view funcname);
    bool deregister(Direction& d, std::string_view eventname, const void* identity,
                    std::string_view funcname);
    bool deregisterAll(Direction& d, const void* identity);
    void fire(Direction& d, std::string_view operation, std::string_view eventname, EventArgs args);
    // Under one lock: `take(into)` appends this firing's argument arrays to
    // `into` and returns how many; each gets one entry per current
    // subscriber, in order. `take` runs only when the event has subscribers;
    // without a table entry for it, the warning.
    template <class Take>
    void enqueue(Direction& d, std::string_view operation, std::string_view eventname, Take take);
    // Removes every subscription of the direction that `drop` picks, and
    // releases them after the lock.
    template <class Drop>
    void removeWhere(Direction& d, Drop drop);
    void process(Direction& d, bool out, std::string_view operation);
    void dropDead(Direction& d, const void* identity);

    Direction m_out;
    Direction m_in;
    // Written under m_out.lock; read by the delivering call without it.
    std::atomic<bool> m_isPauseOut{false};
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
