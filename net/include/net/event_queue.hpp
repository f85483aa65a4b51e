#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
/// Each direction has one lock guarding its subscription table and its fired
/// list. A delivery takes it once, to move the fired entries into its own
/// list, never while a handler runs, so handlers may fire, subscribe,
/// unsubscribe or drop; a drop on any thread counts up a drop counter under
/// the lock, which the delivery reads before each entry and then stops. The
/// two directions never take each other's lock. The storage of entries and
/// of the server's replies goes back from each delivery to the next firings.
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

    /// Firings of (16-bit event, 32-bit call id, byte body) that a producer
    /// fills outside the queue's lock and fires together with
    /// fireOutPackets: the server's replies of one read. Copied bodies lie
    /// back to back in one buffer, and a batch's storage circulates through
    /// the queue for reuse. Used by one thread at a time.
    class PacketBatch {
      public:
        /// Appends a firing whose body is a copy of `body`.
        void add(std::int16_t event, std::int32_t call, std::span<const std::uint8_t> body) {
            // Once per reply on the receive path: inline, and the bodies'
            // buffer only grows (zero-filled once), so a copy is a memcpy.
            const std::size_t at = m_bodiesSize;
            if (m_bodies.size() - at < body.size())
                m_bodies.resize(std::max(m_bodies.size() * 2, at + body.size()));
            if (!body.empty())
                std::memcpy(m_bodies.data() + at, body.data(), body.size());
            m_bodiesSize = at + body.size();
            m_packets.push_back(Packet{event, false, call, at, body.size()});
        }
        /// Appends a firing that takes `body` over.
        void add(std::int16_t event, std::int32_t call, Bytes&& body);
        std::size_t size() const { return m_packets.size(); }
        bool empty() const { return m_packets.empty(); }
        /// Forgets the firings added; the storage stays for reuse.
        void clear();

      private:
        friend class EventQueue;
        // Written once per reply by the reading thread: kept to 24 bytes.
        struct Packet {
            std::int16_t event;
            bool owned;
            std::int32_t call;
            std::size_t offset;  // in m_bodies, or the index in m_owned
            std::size_t size;
        };
        // The body of packet `i`, valid until the batch changes.
        ByteView body(std::size_t i) const;
        // Moves every firing of `from` behind this batch's, leaving `from` empty.
        void append(PacketBatch& from);
        // Clears, and lets go of storage over the kept budget.
        void recycle();

        std::vector<Packet> m_packets;
        Bytes m_bodies;  // the first m_bodiesSize bytes are in use
        std::size_t m_bodiesSize = 0;
        std::vector<Bytes> m_owned;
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
    /// Any thread. fireOut of each firing of the batch in order, under one
    /// lock (a read that cut many frames queues them in one go), and one
    /// warning at most. Handlers receive the body as a view that is valid
    /// while they run. The batch is left empty; its storage may be
    /// exchanged with the queue's, so that both are reused.
    void fireOutPackets(std::string_view eventname, PacketBatch& batch);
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
    // One queued delivery: a subscription, and a firing's arguments (an
    // argument array or a packet), each by its index in the batch.
    struct Entry {
        std::size_t pair;
        std::size_t firing;
        bool packet;
    };
    // Queued deliveries with what they refer to. Batches are swapped whole
    // between the producers and the delivering thread, so their storage
    // circulates instead of being allocated per delivery.
    struct Queued {
        // The subscriptions as they were at firing; each firing adds the
        // event's list once (or finds it already at the end).
        std::vector<std::shared_ptr<const Pair>> pairs;
        // Argument arrays, one per firing, shared by its deliveries.
        std::vector<EventArgs> args;
        PacketBatch packets;
        std::vector<Entry> entries;
        // In delivery: the first entry not yet delivered, and the drop count
        // when the entries were taken (a later drop discards them).
        std::size_t next = 0;
        std::uint64_t drops = 0;
        // Where the last firing's list starts in `pairs`.
        std::size_t lastList = 0;
        // In delivery: the argument array of the packet `viewOf`, shared by
        // its deliveries.
        EventArgs view;
        std::size_t viewOf = 0;
        bool viewSet = false;

        bool pending() const { return next < entries.size(); }
        // The argument array of an entry's firing.
        const EventArgs& argsOf(const Entry& e);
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
        // Set under the lock when `fired` gains entries, cleared when a
        // delivery takes them: a delivery with nothing to do skips the
        // lock, so a main loop asking every step does not contend with the
        // firing threads (and put them or itself to sleep on the lock).
        std::atomic<bool> hasFired{false};
    };

    bool registerTo(Direction& d, std::string_view eventname, std::shared_ptr<EventSubscriber> obj,
                    std::string_view funcname);
    bool deregister(Direction& d, std::string_view eventname, const void* identity,
                    std::string_view funcname);
    bool deregisterAll(Direction& d, const void* identity);
    void fire(Direction& d, std::string_view operation, std::string_view eventname, EventArgs args);
    // Under one lock: `take(into)` appends firings to the fired batch
    // `into` (argument arrays, or packets when `packets`) and returns how
    // many; each gets one entry per current subscriber, in order. `take`
    // runs only when the event has subscribers; without a table entry for
    // it, the warning.
    template <class Take>
    void enqueue(Direction& d, std::string_view operation, std::string_view eventname, bool packets,
                 Take take);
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
