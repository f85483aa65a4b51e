/*
 * Queues events by name and delivers them later, on the thread that calls a process function.
 * There are two independent directions, out and in, each with its own lock, subscriptions and two
 * lists: fired for new entries, doing for the batch under delivery. Firing pairs the arguments
 * with each current subscriber and appends to fired; processing moves that list to doing and runs
 * it in order. Handlers run and removed subscribers are released with no lock held, so they may
 * call back into the queue.
 */
#include "net/event_queue.hpp"

#include <algorithm>
#include <exception>
#include <typeinfo>
#include <utility>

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
    const SharedEventArgs shared = std::make_shared<const EventArgs>(std::move(args));
    enqueue(d, operation, eventname, std::span(&shared, 1));
}

// Queues all the argument arrays under one lock, so events from other threads can't slip in
// between. Two arrays and three subscribers give six entries: the first array for all three, then
// the second.
void EventQueue::fireOutMany(std::string_view eventname, std::vector<EventArgs> argsList) {
    if (argsList.empty())
        return;
    std::vector<SharedEventArgs> shared;
    shared.reserve(argsList.size());
    for (EventArgs& args : argsList)
        shared.push_back(std::make_shared<const EventArgs>(std::move(args)));
    enqueue(m_out, "fireOut", eventname, shared);
}

// Fixes the receivers at the time of firing: a later subscriber does not get this event, and an
// event whose name was never registered is dropped with a warning. The warning is logged after the
// lock is released.
void EventQueue::enqueue(Direction& d, std::string_view operation, std::string_view eventname,
                         std::span<const SharedEventArgs> argsList) {
    bool found = false;
    {
        std::lock_guard lock(d.lock);
        auto it = d.events.find(eventname);
        if (it != d.events.end()) {
            found = true;
            for (const auto& args : argsList)
                for (const auto& pair : it->second)
                    d.fired.push_back(EventObj{pair, args});
        }
    }
    if (!found)
        Dbg::WARNING_MSG(fmt::format("Event::{}: event({}) not found!", operation, eventname));
}

void EventQueue::processOutEvents() {
    process(m_out, true, "processOutEvents");
}

void EventQueue::processInEvents() {
    process(m_in, false, "processInEvents");
}

// Delivers what had been fired when the call began. Events that handlers fire go to the fired list
// and wait for the next call, so a handler that fires its own event can't keep this loop running
// forever. Entries left over from a pause are still at the front of doing and go first.
void EventQueue::process(Direction& d, bool out, std::string_view operation) {
    {
        std::lock_guard lock(d.lock);
        // A handler that asks for delivery again would otherwise be handed
        // the entry it is running (still first in the list) a second time.
        if (d.delivering)
            return;
        d.delivering = true;
        std::move(d.fired.begin(), d.fired.end(), std::back_inserter(d.doing));
        d.fired.clear();
    }
    // Clears the delivering flag on every way out. It takes the lock itself, which works because
    // the guards in the loop are released before it is destroyed.
    struct Done {
        Direction& d;
        ~Done() {
            std::lock_guard lock(d.lock);
            d.delivering = false;
        }
    } done{d};

    for (;;) {
        EventObj entry;
        {
            std::lock_guard lock(d.lock);
            if (d.doing.empty())
                return;
            // Checked for each entry, so a handler that calls pause() stops delivery before the
            // next one; the rest stay queued.
            if (out && m_isPauseOut)
                return;
            // A copy, so the subscription and arguments stay alive even if the handler deregisters
            // itself or clears the queue.
            entry = d.doing.front();
        }
        const Pair& pair = *entry.info;
        if (!pair.obj->alive()) {
            dropDead(d, pair.obj->identity());
        } else {
            // A failing handler is logged and the loop goes on, so the other subscribers still get
            // their events.
            try {
                pair.method(*entry.args);
            } catch (const std::exception& e) {
                Dbg::ERROR_MSG(fmt::format("Event::{}: event={}\n{}", operation, pair.funcname,
                                           failureText(e)));
            } catch (...) {
                Dbg::ERROR_MSG(fmt::format("Event::{}: event={}\nunknown exception", operation,
                                           pair.funcname));
            }
        }
        EventObj finished;  // released after the lock
        std::lock_guard lock(d.lock);
        // The handler may have emptied the list through clearFiredEvents. If it did not, the front
        // is still the entry just run, because the delivering flag keeps other calls from
        // refilling or popping the list.
        if (!d.doing.empty()) {
            finished = std::move(d.doing.front());
            d.doing.pop_front();
        }
    }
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

// Drops undelivered entries of both directions and ends a pause, but keeps the subscriptions. The
// two locks are taken one after the other, never together, so their order can't cause a deadlock.
void EventQueue::clearFiredEvents() {
    // The dropped entries are destroyed outside the locks: releasing a
    // subscriber may do work of its own.
    std::deque<EventObj> outFired, outDoing, inFired, inDoing;
    {
        std::lock_guard lock(m_out.lock);
        outFired.swap(m_out.fired);
        outDoing.swap(m_out.doing);
    }
    {
        std::lock_guard lock(m_in.lock);
        inFired.swap(m_in.fired);
        inDoing.swap(m_in.doing);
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
