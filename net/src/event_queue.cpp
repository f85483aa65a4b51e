#include "net/event_queue.hpp"

#include <algorithm>
#include <exception>
#include <typeinfo>
#include <utility>
#include <variant>

#include "net/dbg.hpp"

namespace pc::net {

namespace {

// The full text of a handler failure: its type and message. (C++ exceptions
// carry no stack; the method name in the line says where it came from.)
std::string failureText(const std::exception& e) {
    // typeid on the reference yields the thrown object's own type, not std::exception.
    return detail::demangledName(typeid(e)) + ": " + e.what();
}

}  // namespace

namespace {
// Storage a batch keeps for the next firings, so that one burst of large or
// many replies does not stay allocated for good.
constexpr std::size_t kKeptBodyBytes = 4 << 20;
constexpr std::size_t kKeptFirings = 4096;
}  // namespace

void EventQueue::PacketBatch::add(std::int16_t event, std::int32_t call, Bytes&& body) {
    m_packets.push_back(Packet{event, true, call, m_owned.size(), body.size()});
    m_owned.push_back(std::move(body));
}

void EventQueue::PacketBatch::clear() {
    m_packets.clear();
    m_bodiesSize = 0;
    m_owned.clear();
}

ByteView EventQueue::PacketBatch::body(std::size_t i) const {
    const Packet& p = m_packets[i];
    const std::uint8_t* base = p.owned ? m_owned[p.offset].data() : m_bodies.data() + p.offset;
    return ByteView{base, p.size};
}

void EventQueue::PacketBatch::append(PacketBatch& from) {
    const std::size_t bodiesBase = m_bodiesSize;
    const std::size_t ownedBase = m_owned.size();
    m_bodies.resize(std::max(m_bodies.size(), bodiesBase + from.m_bodiesSize));
    if (from.m_bodiesSize > 0)
        std::memcpy(m_bodies.data() + bodiesBase, from.m_bodies.data(), from.m_bodiesSize);
    m_bodiesSize = bodiesBase + from.m_bodiesSize;
    std::move(from.m_owned.begin(), from.m_owned.end(), std::back_inserter(m_owned));
    for (Packet p : from.m_packets) {
        p.offset += p.owned ? ownedBase : bodiesBase;
        m_packets.push_back(p);
    }
    from.clear();
}

void EventQueue::PacketBatch::recycle() {
    clear();
    if (m_bodies.size() > kKeptBodyBytes)
        Bytes().swap(m_bodies);
    if (m_packets.capacity() > kKeptFirings)
        std::vector<Packet>().swap(m_packets);
}

const EventArgs& EventQueue::Queued::argsOf(const Entry& e) {
    if (!e.packet)
        return args[e.firing];
    if (!viewSet || viewOf != e.firing) {
        const PacketBatch::Packet& p = packets.m_packets[e.firing];
        view.resize(3);
        view[0] = p.event;
        view[1] = p.call;
        view[2] = packets.body(e.firing);
        viewOf = e.firing;
        viewSet = true;
    }
    return view;
}

void EventQueue::Queued::recycle() {
    pairs.clear();
    args.clear();
    packets.recycle();
    entries.clear();
    if (entries.capacity() > kKeptFirings)
        std::vector<Entry>().swap(entries);
    next = 0;
    lastList = 0;
    viewSet = false;
}

void EventQueue::Queued::append(Queued& from) {
    const std::size_t pairBase = pairs.size();
    const std::size_t argsBase = args.size();
    const std::size_t packetBase = packets.size();
    std::move(from.pairs.begin(), from.pairs.end(), std::back_inserter(pairs));
    std::move(from.args.begin(), from.args.end(), std::back_inserter(args));
    packets.append(from.packets);
    for (Entry e : from.entries) {
        e.pair += pairBase;
        e.firing += e.packet ? packetBase : argsBase;
        entries.push_back(e);
    }
    lastList = pairBase + from.lastList;
    from.pairs.clear();
    from.args.clear();
    from.entries.clear();
    from.lastList = 0;
}

EventQueue::EventQueue() = default;
EventQueue::~EventQueue() = default;

bool EventQueue::registerOut(std::string_view eventname, std::shared_ptr<EventSubscriber> obj,
                             std::string_view funcname) {
    return registerTo(m_out, eventname, std::move(obj), funcname);
}

bool EventQueue::registerIn(std::string_view eventname, std::shared_ptr<EventSubscriber> obj,
                            std::string_view funcname) {
    return registerTo(m_in, eventname, std::move(obj), funcname);
}

// Subscribing the same object and method to an event again replaces the earlier entry and puts it
// last, so no event arrives twice.
bool EventQueue::registerTo(Direction& d, std::string_view eventname,
                            std::shared_ptr<EventSubscriber> obj, std::string_view funcname) {
    if (!obj) {
        Dbg::ERROR_MSG(fmt::format("Event::register:  not found method[{}]", funcname));
        return false;
    }
    deregister(d, eventname, obj->identity(), funcname);
    EventMethod method = obj->resolve(funcname);
    if (!method) {
        Dbg::ERROR_MSG(
            fmt::format("Event::register: {} not found method[{}]", obj->text(), funcname));
        return false;
    }
    // The pair is const and shared: queued entries hold it too, and deregistering does not pull it
    // from under them.
    auto pair = std::make_shared<const Pair>(
        Pair{std::move(obj), std::string(funcname), std::move(method)});
    // Taken only now, because deregister above locks the same mutex and resolve runs the
    // subscriber's code.
    std::lock_guard lock(d.lock);
    auto it = d.events.find(eventname);
    if (it == d.events.end())
        it = d.events.emplace(std::string(eventname), std::vector<std::shared_ptr<const Pair>>{})
                 .first;
    it->second.push_back(std::move(pair));
    return true;
}

bool EventQueue::deregisterOut(std::string_view eventname, const EventSubscriber& obj,
                               std::string_view funcname) {
    return deregister(m_out, eventname, obj.identity(), funcname);
}

bool EventQueue::deregisterIn(std::string_view eventname, const EventSubscriber& obj,
                              std::string_view funcname) {
    return deregister(m_in, eventname, obj.identity(), funcname);
}

bool EventQueue::deregisterOut(const EventSubscriber& obj) {
    return deregisterAll(m_out, obj.identity());
}

bool EventQueue::deregisterIn(const EventSubscriber& obj) {
    return deregisterAll(m_in, obj.identity());
}

// Stops future events only; entries already queued for this subscriber are still delivered. The
// event's name stays in the map even when its list becomes empty.
bool EventQueue::deregister(Direction& d, std::string_view eventname, const void* identity,
                            std::string_view funcname) {
    // Locals are destroyed in reverse order, so being declared before the guard makes this outlive
    // it.
    std::shared_ptr<const Pair> removed;  // released after the lock
    std::lock_guard lock(d.lock);
    auto it = d.events.find(eventname);
    if (it == d.events.end())
        return false;
    auto& list = it->second;
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& p) {
        return p->obj->identity() == identity && p->funcname == funcname;
    });
    if (found == list.end())
        return false;
    removed = std::move(*found);
    list.erase(found);
    return true;
}

template <class Drop>
void EventQueue::removeWhere(Direction& d, Drop drop) {
    std::vector<std::shared_ptr<const Pair>> removed;  // released after the lock
    std::lock_guard lock(d.lock);
    for (auto& [name, list] : d.events) {
        // Stable, so the remaining subscribers keep their delivery order.
        auto keep = std::stable_partition(list.begin(), list.end(),
                                          [&](const auto& p) { return !drop(*p); });
        std::move(keep, list.end(), std::back_inserter(removed));
        list.erase(keep, list.end());
    }
}

// Reports true even if nothing matched, unlike deregister.
bool EventQueue::deregisterAll(Direction& d, const void* identity) {
    removeWhere(d, [&](const Pair& p) { return p.obj->identity() == identity; });
    return true;
}

void EventQueue::fireOut(std::string_view eventname, EventArgs args) {
    fire(m_out, "fireOut", eventname, std::move(args));
}

void EventQueue::fireIn(std::string_view eventname, EventArgs args) {
    fire(m_in, "fireIn", eventname, std::move(args));
}

void EventQueue::fireAll(std::string_view eventname, EventArgs args) {
    // Both directions must see the same array, so the in-direction gets a copy.
    fireIn(eventname, args);
    fireOut(eventname, std::move(args));
}

void EventQueue::fire(Direction& d, std::string_view operation, std::string_view eventname,
                      EventArgs args) {
    enqueue(d, operation, eventname, false, [&](Queued& into) {
        into.args.push_back(std::move(args));
        return std::size_t{1};
    });
}

void EventQueue::fireOutPackets(std::string_view eventname, PacketBatch& batch) {
    if (batch.empty())
        return;
    enqueue(m_out, "fireOut", eventname, true, [&](Queued& into) {
        const std::size_t n = batch.size();
        if (into.packets.empty()) {
            // The usual case: delivery took the last batch, so the two swap
            // whole and the producer gets back the storage delivery finished.
            std::swap(into.packets, batch);
        } else {
            into.packets.append(batch);
        }
        return n;
    });
    batch.clear();
}

template <class Take>
void EventQueue::enqueue(Direction& d, std::string_view operation, std::string_view eventname,
                         bool packets, Take take) {
    {
        std::lock_guard lock(d.lock);
        auto it = d.events.find(eventname);
        if (it != d.events.end()) {
            const auto& list = it->second;
            if (list.empty())
                return;
            Queued& q = d.fired;
            // A firing of the same subscribers as the one before reuses its
            // copy of the list: no reference counting per firing.
            const bool same = q.pairs.size() - q.lastList == list.size() &&
                              std::equal(list.begin(), list.end(),
                                         q.pairs.begin() + static_cast<std::ptrdiff_t>(q.lastList));
            if (!same) {
                q.lastList = q.pairs.size();
                q.pairs.insert(q.pairs.end(), list.begin(), list.end());
            }
            const std::size_t first = packets ? q.packets.size() : q.args.size();
            const std::size_t n = take(q);
            // Grown by doubling: reads that queue behind each other while the
            // main thread is busy would otherwise reallocate for every one.
            const std::size_t needed = q.entries.size() + n * list.size();
            if (needed > q.entries.capacity())
                q.entries.reserve(std::max(needed, 2 * q.entries.capacity()));
            for (std::size_t f = first; f < first + n; ++f)
                for (std::size_t p = 0; p < list.size(); ++p)
                    q.entries.push_back(Entry{q.lastList + p, f, packets});
            d.hasFired.store(true, std::memory_order_release);
            return;
        }
    }
    Dbg::WARNING_MSG(fmt::format("Event::{}: event({}) not found!", operation, eventname));
}

void EventQueue::processOutEvents() {
    process(m_out, true, "processOutEvents");
}

void EventQueue::processInEvents() {
    process(m_in, false, "processInEvents");
}

void EventQueue::process(Direction& d, bool out, std::string_view operation) {
    // A handler that asks for delivery again would otherwise be handed the
    // entry it is running a second time.
    if (d.delivering.exchange(true, std::memory_order_acquire))
        return;
    struct Done {
        Direction& d;
        ~Done() { d.delivering.store(false, std::memory_order_release); }
    } done{d};

    Queued& doing = d.doing;
    // Nothing in delivery and nothing fired: no lock needed. An entry fired
    // while this reads waits for the next call, as one fired just after
    // the lock would.
    if (!doing.pending() && !d.hasFired.load(std::memory_order_acquire))
        return;
    std::vector<std::shared_ptr<const Pair>> dropped;  // released after the lock
    {
        // The one lock of a delivery: what was fired so far joins the
        // entries still in delivery (left by a pause), unless a drop came
        // since those were taken.
        std::lock_guard lock(d.lock);
        const std::uint64_t drops = d.drops.load(std::memory_order_relaxed);
        if (doing.pending() && doing.drops != drops) {
            dropped.swap(doing.pairs);
            doing.recycle();
        }
        if (!doing.pending()) {
            doing.recycle();
            std::swap(doing, d.fired);
        } else {
            doing.append(d.fired);
        }
        doing.drops = drops;
        d.hasFired.store(false, std::memory_order_relaxed);
    }
    dropped.clear();

    while (doing.pending()) {
        // A drop (here or on another thread) counts up under the lock; the
        // atomic read sees it before the next entry as the lock would.
        if (d.drops.load(std::memory_order_acquire) != doing.drops)
            break;
        if (out && m_isPauseOut.load(std::memory_order_acquire))
            return;  // the rest stays in delivery for the next call
        const Entry entry = doing.entries[doing.next];
        const Pair& pair = *doing.pairs[entry.pair];
        const EventArgs& args = doing.argsOf(entry);
        if (!pair.obj->alive()) {
            dropDead(d, pair.obj->identity());
        } else {
            try {
                pair.method(args);
            } catch (const std::exception& e) {
                Dbg::ERROR_MSG(fmt::format("Event::{}: event={}\n{}", operation, pair.funcname,
                                           failureText(e)));
            } catch (...) {
                Dbg::ERROR_MSG(fmt::format("Event::{}: event={}\nunknown exception", operation,
                                           pair.funcname));
            }
        }
        ++doing.next;
    }
    doing.recycle();
}

void EventQueue::dropDead(Direction& d, const void* identity) {
    // Identity alone could match a new object that reuses the address, so
    // only subscriptions that are themselves dead go.
    removeWhere(d, [&](const Pair& p) { return p.obj->identity() == identity && !p.obj->alive(); });
}

// Tells whether the name was ever registered since the last clear(), not whether a subscriber
// remains: deregistering leaves the empty list in place.
bool EventQueue::hasRegisterOut(std::string_view eventname) const {
    std::lock_guard lock(m_out.lock);
    return m_out.events.find(eventname) != m_out.events.end();
}

bool EventQueue::hasRegisterIn(std::string_view eventname) const {
    std::lock_guard lock(m_in.lock);
    return m_in.events.find(eventname) != m_in.events.end();
}

void EventQueue::clearFiredEvents() {
    // The dropped entries are destroyed outside the locks: releasing a
    // subscriber may do work of its own. Entries in delivery belong to the
    // delivering call, which sees the count go up and discards them.
    Queued outFired, inFired;
    {
        std::lock_guard lock(m_out.lock);
        std::swap(outFired, m_out.fired);
        m_out.drops.fetch_add(1, std::memory_order_release);
    }
    {
        std::lock_guard lock(m_in.lock);
        std::swap(inFired, m_in.fired);
        m_in.drops.fetch_add(1, std::memory_order_release);
    }
    std::lock_guard lock(m_out.lock);
    m_isPauseOut = false;
}

// Subscriptions go first: an event fired between the steps then finds no receiver, whereas in the
// opposite order it could be queued after the lists were emptied.
void EventQueue::clear() {
    decltype(m_out.events) outEvents, inEvents;
    {
        std::lock_guard lock(m_out.lock);
        outEvents.swap(m_out.events);
    }
    {
        std::lock_guard lock(m_in.lock);
        inEvents.swap(m_in.events);
    }
    clearFiredEvents();
}

// Holds back delivery of out-events only. Firing still queues them, and in-events are not
// affected.
void EventQueue::pause() {
    std::lock_guard lock(m_out.lock);
    m_isPauseOut = true;
}

void EventQueue::resume() {
    std::lock_guard lock(m_out.lock);
    m_isPauseOut = false;
}

bool EventQueue::isPause() const {
    std::lock_guard lock(m_out.lock);
    return m_isPauseOut;
}

EventQueue& Event::queue() {
    // Never destroyed: an I/O thread finishing late must still find it.
    static EventQueue* queue = new EventQueue;
    return *queue;
}

}  // namespace pc::net
