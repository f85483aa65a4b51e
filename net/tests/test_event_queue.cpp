/*
 * Exercises the event queue that carries named events between threads in two separate directions,
 * out and in. Firing stores an event, and handlers run later on whichever thread calls the process
 * function for that direction. Handlers are found by name through a method table that a subscriber
 * class supplies, and the listeners here write what they receive into a shared journal that the
 * tests compare. The tests cover subscription order, argument conversion, handlers that throw or
 * change the queue, pausing, subscribers that die and firing from several threads. Most use a
 * queue owned by the fixture; the last one goes through the process-wide queue and must empty it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/event_queue.hpp"
#include "runtime/app/log.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::net {
namespace {

using app::LogCapture;
using app::LogLevel;
using Lines = std::vector<std::string>;

// A host component that writes each delivery into the test's journal.
class Listener : public scene::Component {
  public:
    PC_OBJECT_TYPE(Listener, scene::Component)

    static const EventMethods<Listener>& eventMethods() {
        // Built on the first call and shared by every Listener afterwards. A handler missing from
        // this table cannot be subscribed, even though the member function exists.
        static const EventMethods<Listener> methods = [] {
            EventMethods<Listener> m;
            m.add("onStatus", &Listener::onStatus)
                .add("onPacket", &Listener::onPacket)
                .add("onBoom", &Listener::onBoom)
                .add("onRaw", &Listener::onRaw)
                .add("onAct", &Listener::onAct)
                .add("onSeq", &Listener::onSeq);
            return m;
        }();
        return methods;
    }

    void onStatus(bool ok) { note(fmt::format("onStatus({})", ok)); }
    void onPacket(int eventid, int netCall, std::string body) {
        note(fmt::format("onPacket({},{},{})", eventid, netCall, body));
    }
    void onBoom() { throw std::runtime_error("boom"); }
    // Takes the argument array itself instead of converted parameters. The address is kept for
    // comparing identity and must not be dereferenced once the delivery is over.
    void onRaw(const EventArgs& args) {
        note("onRaw");
        seenArgs.push_back(&args);
    }
    void onAct() {
        note("onAct");
        if (action)
            action();
    }
    void onSeq(int thread, int seq) { seqs[thread].push_back(seq); }

    // Must be set before the first delivery that writes a note, since note() does not check for
    // null; the fixture's listener() does it.
    Lines* journal = nullptr;
    // Optional hook that lets a test act on the queue from inside a running delivery.
    std::function<void()> action;
    std::vector<const EventArgs*> seenArgs;
    // Sequence numbers in order of arrival, keyed by the first argument. There is no lock, so one
    // thread has to do the delivering and the reading.
    std::map<int, std::vector<int>> seqs;

  private:
    // The object name in front shows which listener ran, so one journal can prove the order
    // between several of them.
    void note(const std::string& what) { journal->push_back(objectName() + "." + what); }
};

// A plain object owned by shared pointers, as the server client is.
class Client {
  public:
    static const EventMethods<Client>& eventMethods() {
        // The chain works on a temporary; std::move lets the table be moved out of it before it
        // ends with the statement.
        static const EventMethods<Client> methods =
            std::move(EventMethods<Client>().add("SendClientCall", &Client::SendClientCall));
        return methods;
    }
    void SendClientCall(int requestEvent, Bytes body) {
        // Keeps the event and the body's size, not its content: event 12 with 3 bytes becomes
        // "12:3".
        calls.push_back(fmt::format("{}:{}", requestEvent, body.size()));
    }
    Lines calls;
};

enum class Dir { Out, In };

class EventQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { scene = &scene::Scene::resetCurrent(); }
    // Runs before the fixture's members are destroyed, so the scene is replaced while the queue
    // and the journal still exist.
    void TearDown() override { scene::Scene::resetCurrent(); }

    // The scene owns the listener, so the reference dies with its scene object. Asking for the
    // same name again creates another object, not the earlier one.
    Listener& listener(const std::string& name) {
        auto* l = scene->createObject(name).addComponent<Listener>();
        l->journal = &journal;
        return *l;
    }
    bool subscribe(Dir d, std::string_view ev, Listener& l, std::string_view method) {
        return d == Dir::Out ? q.registerOut(ev, l, method) : q.registerIn(ev, l, method);
    }
    void fire(Dir d, std::string_view ev, EventArgs args = {}) {
        d == Dir::Out ? q.fireOut(ev, std::move(args)) : q.fireIn(ev, std::move(args));
    }
    void process(Dir d) { d == Dir::Out ? q.processOutEvents() : q.processInEvents(); }
    // Hands out the journal and leaves it empty, so the next check sees just what was delivered
    // since.
    Lines take() { return std::exchange(journal, {}); }

    LogCapture capture;
    scene::Scene* scene = nullptr;
    EventQueue q;
    Lines journal;
};

TEST_F(EventQueueTest, DeliversOnlyWhenAskedInSubscriptionOrderSharingOneArray) {
    for (Dir d : {Dir::Out, Dir::In}) {
        SCOPED_TRACE(d == Dir::Out ? "out" : "in");
        Listener& a = listener("a");
        Listener& b = listener("b");
        ASSERT_TRUE(subscribe(d, "ev", a, "onRaw"));
        ASSERT_TRUE(subscribe(d, "ev", b, "onRaw"));
        fire(d, "ev", {std::int32_t{5}});
        // Firing has queued the event but run nothing; the handlers wait for the process call.
        EXPECT_TRUE(journal.empty());
        process(d);
        EXPECT_EQ(take(), (Lines{"a.onRaw", "b.onRaw"}));
        ASSERT_EQ(a.seenArgs.size(), 1u);
        ASSERT_EQ(b.seenArgs.size(), 1u);
        // Equal addresses show that both subscribers were given the same array, not a copy apiece.
        // A handler that changed it would change what the next one sees.
        EXPECT_EQ(a.seenArgs[0], b.seenArgs[0]);
        // The listeners of this pass stay in the scene, so their subscriptions must go before the
        // next pass uses the name again.
        q.clear();
    }
}

TEST_F(EventQueueTest, SubscribingTwiceLeavesOneSubscriptionAtTheEnd) {
    Listener& a = listener("a");
    Listener& b = listener("b");
    ASSERT_TRUE(q.registerOut("ev", a, "onAct"));
    ASSERT_TRUE(q.registerOut("ev", b, "onAct"));
    // The repeated subscription replaces the first one and moves a behind b. Had it been ignored,
    // a would still run first; had it been added, a would run twice.
    ASSERT_TRUE(q.registerOut("ev", a, "onAct"));
    q.fireOut("ev");
    q.processOutEvents();
    EXPECT_EQ(take(), (Lines{"b.onAct", "a.onAct"}));
}

TEST_F(EventQueueTest, UnknownMethodIsRefusedWithItsLine) {
    Listener& a = listener("a");
    EXPECT_FALSE(q.registerOut("ev", a, "onMissing"));
    // A null subscriber has no name to print, which is why the expected line below has two blanks
    // after "register:".
    EXPECT_FALSE(q.registerIn("ev", nullptr, "onStatus"));
    EXPECT_EQ(capture.sink().count(LogLevel::Error,
                                   "] Event::register: a (Listener) not found method[onMissing]"),
              1u);
    EXPECT_EQ(
        capture.sink().count(LogLevel::Error, "] Event::register:  not found method[onStatus]"),
        1u);
    // A refused subscription must not leave an empty entry behind, because an entry silences the
    // warning for firing an unknown event.
    EXPECT_FALSE(q.hasRegisterOut("ev"));
    EXPECT_FALSE(q.hasRegisterIn("ev"));
}

TEST_F(EventQueueTest, FiringWithoutAnEntryWarnsButAnEmptiedEntryIsSilent) {
    struct Case {
        Dir dir;
        const char* warning;
    };
    const Case cases[] = {{Dir::Out, "] Event::fireOut: event(x) not found!"},
                          {Dir::In, "] Event::fireIn: event(x) not found!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        capture.sink().clear();
        // Nobody has ever subscribed to this name in this direction, so the event is dropped with
        // a warning.
        fire(c.dir, "x");
        EXPECT_EQ(capture.sink().count(LogLevel::Warning, c.warning), 1u);

        Listener& a = listener("a");
        ASSERT_TRUE(subscribe(c.dir, "x", a, "onAct"));
        // Removes the last subscription but keeps the entry for the name, which is what separates
        // the second half of this test from the first.
        EXPECT_TRUE(c.dir == Dir::Out ? q.deregisterOut("x", a, "onAct")
                                      : q.deregisterIn("x", a, "onAct"));
        capture.sink().clear();
        fire(c.dir, "x");
        process(c.dir);
        EXPECT_TRUE(capture.sink().entries().empty());
        EXPECT_TRUE(take().empty());
        // The entry outlives its last subscriber, and the opposite direction has gained none from
        // it.
        EXPECT_TRUE(c.dir == Dir::Out ? q.hasRegisterOut("x") : q.hasRegisterIn("x"));
        EXPECT_FALSE(c.dir == Dir::Out ? q.hasRegisterIn("x") : q.hasRegisterOut("x"));
        q.clear();
    }
}

TEST_F(EventQueueTest, DeregisteringMatchesObjectAndMethodName) {
    Listener& a = listener("a");
    Listener& b = listener("b");
    ASSERT_TRUE(q.registerOut("ev", a, "onAct"));
    ASSERT_TRUE(q.registerOut("ev", a, "onRaw"));
    ASSERT_TRUE(q.registerOut("ev", b, "onAct"));
    ASSERT_TRUE(q.registerOut("other", a, "onAct"));
    ASSERT_TRUE(q.registerIn("ev", a, "onAct"));

    // Removal needs event, object and method to match. A method that was not subscribed, an
    // unknown event and a second removal all return false.
    EXPECT_FALSE(q.deregisterOut("ev", a, "onStatus"));
    EXPECT_FALSE(q.deregisterOut("none", a, "onAct"));
    EXPECT_TRUE(q.deregisterOut("ev", a, "onRaw"));
    EXPECT_FALSE(q.deregisterOut("ev", a, "onRaw"));
    q.fireOut("ev");
    q.processOutEvents();
    EXPECT_EQ(take(), (Lines{"a.onAct", "b.onAct"}));

    // Every subscription of the object in that direction, and only there.
    EXPECT_TRUE(q.deregisterOut(a));
    // After a has left the out direction, "ev" still reaches b there and "other" reaches nobody.
    // The in subscription of a is untouched, so its line comes last, from the second process call.
    q.fireOut("ev");
    q.fireOut("other");
    q.fireIn("ev");
    q.processOutEvents();
    q.processInEvents();
    EXPECT_EQ(take(), (Lines{"b.onAct", "a.onAct"}));
}

TEST_F(EventQueueTest, ArgumentsWidenToTheParametersOrFailTheDelivery) {
    struct Case {
        const char* what;
        EventArgs args;
        const char* delivered;  // nullptr: a delivery failure with this error
        const char* error;
    };
    // Widening keeps the value, so a 16-bit -1 arrives as -1. Narrowing is refused by type and not
    // by value: a 64-bit 1 would fit but still fails. Argument numbers in the errors count from 1.
    const Case cases[] = {
        {"16-bit event widened",
         {std::int16_t{-1}, std::int32_t{7}, std::string("body")},
         "a.onPacket(-1,7,body)",
         nullptr},
        {"bytes as text",
         {std::int32_t{-32768}, std::int16_t{2}, Bytes{'h', 'i'}},
         "a.onPacket(-32768,2,hi)",
         nullptr},
        {"never narrowed",
         {std::int64_t{1}, std::int32_t{7}, std::string("b")},
         nullptr,
         "argument 1: expected int32, got int64"},
        {"wrong type",
         {std::int16_t{1}, std::string("7"), std::string("b")},
         nullptr,
         "argument 2: expected int32, got string"},
        {"too few", {std::int16_t{1}, std::int32_t{7}}, nullptr, "expected 3 arguments, got 2"},
    };
    Listener& a = listener("a");
    ASSERT_TRUE(q.registerOut("onEventBackFromServer", a, "onPacket"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture.sink().clear();
        // The arguments are copied out of the constant table, so the queue is free to consume its
        // own.
        q.fireOut("onEventBackFromServer", c.args);
        q.processOutEvents();
        if (c.delivered) {
            EXPECT_EQ(take(), Lines{c.delivered});
            EXPECT_EQ(capture.sink().count(LogLevel::Error, ""), 0u);
        } else {
            EXPECT_TRUE(take().empty());
            // The logged line names the handler, onPacket, and not the fired event,
            // onEventBackFromServer. Search the log by method name when a delivery fails.
            EXPECT_EQ(capture.sink().count(LogLevel::Error,
                                           std::string("] Event::processOutEvents: event=onPacket\n"
                                                       "pc::net::EventArgumentError: ") +
                                               c.error),
                      1u);
        }
    }
}

TEST_F(EventQueueTest, ThrowingHandlerIsLoggedAndDeliveryGoesOn) {
    struct Case {
        Dir dir;
        const char* line;
    };
    const Case cases[] = {
        {Dir::Out, "] Event::processOutEvents: event=onBoom\nstd::runtime_error: boom"},
        {Dir::In, "] Event::processInEvents: event=onBoom\nstd::runtime_error: boom"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        capture.sink().clear();
        Listener& a = listener("a");
        Listener& b = listener("b");
        // The throwing listener subscribes first, so b can run only if delivery continues past the
        // exception.
        ASSERT_TRUE(subscribe(c.dir, "ev", a, "onBoom"));
        ASSERT_TRUE(subscribe(c.dir, "ev", b, "onAct"));
        fire(c.dir, "ev");
        fire(c.dir, "ev");
        process(c.dir);
        // Two events with two subscribers make four deliveries: a throws twice and gives two error
        // lines, b runs twice.
        EXPECT_EQ(take(), (Lines{"b.onAct", "b.onAct"}));
        EXPECT_EQ(capture.sink().count(LogLevel::Error, c.line), 2u);
        q.clear();
    }
}

TEST_F(EventQueueTest, WhatAHandlerDoesTakesEffectAsTheQueueRules) {
    struct Case {
        const char* what;
        // What a's handler does the first time it runs.
        std::function<void(EventQueue&, Listener& b)> action;
        Lines first;   // delivered by the first call
        Lines second;  // delivered by the next call
    };
    const Case cases[] = {
        {"fires again: delivered by the next call",
         [](EventQueue& q, Listener&) { q.fireOut("ev"); },
         {"a.onAct", "b.onAct"},
         {"a.onAct", "b.onAct"}},
        {"drops everything: the call ends after it",
         [](EventQueue& q, Listener&) { q.clearFiredEvents(); },
         {"a.onAct"},
         {}},
        {"asks for delivery again: no entry is delivered twice",
         [](EventQueue& q, Listener&) { q.processOutEvents(); },
         {"a.onAct", "b.onAct"},
         {}},
        {"unsubscribes b: the delivery already queued still runs",
         [](EventQueue& q, Listener& b) { q.deregisterOut(b); },
         {"a.onAct", "b.onAct"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Listener& a = listener("a");
        Listener& b = listener("b");
        // The handler below captures this flag and the loop's variables by reference. Listener a
        // outlives the pass in the scene, so q.clear() at its end is what keeps the handler from
        // running with dead references.
        bool once = false;
        a.action = [&] {
            // The action runs once per case. Without the guard, the case that fires again would
            // queue a new event on each delivery and the queue would never run dry.
            if (!std::exchange(once, true))
                c.action(q, b);
        };
        ASSERT_TRUE(q.registerOut("ev", a, "onAct"));
        ASSERT_TRUE(q.registerOut("ev", b, "onAct"));
        q.fireOut("ev");
        q.processOutEvents();
        EXPECT_EQ(take(), c.first);
        // Nothing is fired between the two calls, so this one delivers just what the handler's
        // action left in the queue.
        q.processOutEvents();
        EXPECT_EQ(take(), c.second);
        q.clear();
    }
}

TEST_F(EventQueueTest, PauseHoldsOutDeliveryUntilResumeAndADropClearsIt) {
    Listener& a = listener("a");
    ASSERT_TRUE(q.registerOut("s", a, "onStatus"));
    ASSERT_TRUE(q.registerIn("s", a, "onStatus"));
    q.pause();
    EXPECT_TRUE(q.isPause());
    q.fireOut("s", {true});
    q.fireOut("s", {false});
    q.fireIn("s", {true});
    q.processOutEvents();
    q.processInEvents();  // the pause is the out-direction's only
    // Both out events stay queued during the pause while the in event goes through, so a single
    // line shows up.
    EXPECT_EQ(take(), Lines{"a.onStatus(true)"});
    // Firing is still accepted while paused; this event lines up behind the two held ones.
    q.fireOut("s", {true});
    q.resume();
    q.processOutEvents();
    // The backlog comes out in firing order: the two held events, then the one fired just before
    // the resume.
    EXPECT_EQ(take(), (Lines{"a.onStatus(true)", "a.onStatus(false)", "a.onStatus(true)"}));

    q.pause();
    q.fireOut("s", {true});
    q.processOutEvents();
    // Dropping the queued events also lifts the pause, so the next process call is free to deliver
    // and finds nothing.
    q.clearFiredEvents();
    EXPECT_FALSE(q.isPause());
    q.processOutEvents();
    EXPECT_TRUE(take().empty());
}

TEST_F(EventQueueTest, DestroyedSubscriberIsSkippedAndDropped) {
    Listener& a = listener("a");
    Listener& b = listener("b");
    ASSERT_TRUE(q.registerOut("ev", a, "onAct"));
    ASSERT_TRUE(q.registerOut("ev", b, "onAct"));
    const auto aSubscriber = subscriberOf(a);  // keeps a's identity past its end
    // Fired while both objects are alive, so a delivery for a is already queued when a is
    // destroyed.
    q.fireOut("ev");
    scene->destroy(a.sceneObject());
    scene->processDestroyed();
    q.processOutEvents();
    EXPECT_EQ(take(), Lines{"b.onAct"});
    // False means there was nothing left to remove: processing had already dropped the dead
    // subscriber without being told to.
    EXPECT_FALSE(q.deregisterOut("ev", *aSubscriber, "onAct")) << "a's subscription was dropped";

    scene->destroy(b.sceneObject());
    scene->processDestroyed();
    q.fireOut("ev");
    q.processOutEvents();
    q.fireOut("ev");  // both subscriptions went with their objects
    q.processOutEvents();
    EXPECT_TRUE(take().empty());
    // The entry for the name remains although both subscribers are gone, which is why the fires
    // above caused no warning.
    EXPECT_TRUE(q.hasRegisterOut("ev"));
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "not found"), 0u);
    EXPECT_EQ(capture.sink().count(LogLevel::Error, ""), 0u);
}

TEST_F(EventQueueTest, SharedPlainObjectIsHeldWeakly) {
    auto client = std::make_shared<Client>();
    ASSERT_TRUE(q.registerIn("SendClientCall", client, "SendClientCall"));
    // Bytes(3) is a body of three zero bytes; the round brackets give a length, not a content.
    q.fireIn("SendClientCall", {std::int32_t{12}, Bytes(3)});
    q.processInEvents();
    EXPECT_EQ(client->calls, Lines{"12:3"});

    std::weak_ptr<Client> weak = client;
    q.fireIn("SendClientCall", {std::int32_t{13}, Bytes(1)});
    // Releases the last owner while an event for it is still queued. The queued delivery must not
    // count as an owner either.
    client.reset();
    EXPECT_TRUE(weak.expired()) << "the queue must not keep the client alive";
    // The client is gone, so its delivery is skipped quietly instead of being logged as a failure.
    q.processInEvents();
    EXPECT_EQ(capture.sink().count(LogLevel::Error, ""), 0u);
}

// One listener on the main thread; producers on other threads.
TEST_F(EventQueueTest, FiringFromManyThreadsKeepsEachThreadsOrder) {
    constexpr int kOutThreads = 4;
    constexpr int kInThreads = 2;
    constexpr int kPerThread = 400;
    Listener& out = listener("out");
    Listener& in = listener("in");
    ASSERT_TRUE(q.registerOut("seq", out, "onSeq"));
    ASSERT_TRUE(q.registerIn("seq", in, "onSeq"));

    std::vector<std::thread> producers;
    for (int t = 0; t < kOutThreads + kInThreads; ++t) {
        producers.emplace_back([this, t] {
            // Threads 0 to 3 fire out and threads 4 and 5 fire in. The thread number travels as
            // the first argument and becomes the key in seqs.
            const bool toOut = t < kOutThreads;
            for (int i = 0; i < kPerThread; ++i) {
                EventArgs args{std::int32_t{t}, std::int32_t{i}};
                toOut ? q.fireOut("seq", std::move(args)) : q.fireIn("seq", std::move(args));
            }
        });
    }
    auto total = [](const Listener& l) {
        size_t n = 0;
        for (const auto& [t, s] : l.seqs)
            n += s.size();
        return n;
    };
    // A lost event would leave the totals short forever; the deadline turns that hang into a
    // failed check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loop waits for 4 * 400 = 1600 out and 2 * 400 = 800 in deliveries. Handlers run inside
    // the process calls on this thread, so the totals can be read without a lock.
    while ((total(out) < kOutThreads * kPerThread || total(in) < kInThreads * kPerThread) &&
           std::chrono::steady_clock::now() < deadline) {
        q.processOutEvents();
        q.processInEvents();
        std::this_thread::yield();
    }
    // The joins come before the assertions: a failed ASSERT returns at once, and destroying a
    // thread that is still joinable ends the process.
    for (auto& p : producers)
        p.join();
    // Collects what producers queued after the loop gave up at its deadline; normally there is
    // nothing left.
    q.processOutEvents();
    q.processInEvents();

    for (const Listener* l : {&out, &in}) {
        const int first = l == &out ? 0 : kOutThreads;
        const int count = l == &out ? kOutThreads : kInThreads;
        ASSERT_EQ(l->seqs.size(), static_cast<size_t>(count));
        for (int t = first; t < first + count; ++t) {
            const auto& s = l->seqs.at(t);
            ASSERT_EQ(s.size(), static_cast<size_t>(kPerThread)) << "thread " << t;
            // With the size already checked, s[i] == i rules out loss, duplicates and reordering
            // within a thread. The order between threads is left open.
            for (int i = 0; i < kPerThread; ++i)
                ASSERT_EQ(s[i], i) << "thread " << t;
        }
    }
}

// The server client drops the queue from its I/O thread when a connection
// ends, while the main thread may be delivering.
TEST_F(EventQueueTest, DropFromAnotherThreadDuringDeliveryLosesNothingElse) {
    constexpr int kEvents = 2000;
    Listener& a = listener("a");
    ASSERT_TRUE(q.registerOut("seq", a, "onSeq"));
    ASSERT_TRUE(q.registerIn("seq", a, "onSeq"));
    std::atomic<bool> done{false};
    std::thread io([&] {
        for (int i = 0; i < kEvents; ++i) {
            q.fireOut("seq", {std::int32_t{0}, std::int32_t{i}});
            q.fireIn("seq", {std::int32_t{1}, std::int32_t{i}});
            // Drops at i = 0, 97, 194 and so on up to 1940, which makes 21 drops spread over the
            // run.
            if (i % 97 == 0)
                q.clearFiredEvents();
        }
        // End marker, fired after the last drop so that nothing can remove it. Its value 2000 is
        // one past the loop's last, 1999.
        q.fireOut("seq", {std::int32_t{0}, std::int32_t{kEvents}});
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Reads the listener's lists, so it belongs on the delivering thread.
    auto last = [&] { return !a.seqs[0].empty() && a.seqs[0].back() == kEvents; };
    // Runs until the end marker has been delivered. Later in events may still be queued then, so
    // the checks below ask for no complete count.
    while (!(done && last()) && std::chrono::steady_clock::now() < deadline) {
        q.processOutEvents();
        q.processInEvents();
    }
    // Joined before the assertion, which could otherwise leave the function while the thread still
    // uses these locals.
    io.join();
    ASSERT_TRUE(last());
    // Dropped entries leave gaps; what arrives is still in firing order.
    for (int t : {0, 1}) {
        const auto& s = a.seqs[t];
        // Starting at 1 lets an empty or single-element list pass. The strict comparison also
        // catches an entry delivered twice.
        for (size_t i = 1; i < s.size(); ++i)
            ASSERT_LT(s[i - 1], s[i]) << "direction " << t;
    }
}

TEST_F(EventQueueTest, ProcessWideQueueIsReachedByItsStaticNames) {
    Listener& a = listener("a");
    // These static functions work on one queue shared by the whole process, not on the fixture's
    // q.
    ASSERT_TRUE(Event::registerOut("onConnectStatus", a, "onStatus"));
    ASSERT_TRUE(Event::registerIn("onResourceInitFinish", a, "onAct"));
    Event::fireIn("onResourceInitFinish");
    Event::processInEvents();
    Event::fireOut("onConnectStatus", {true});
    Event::processOutEvents();
    EXPECT_EQ(take(), (Lines{"a.onAct", "a.onStatus(true)"}));
    // Covers the out direction alone; the in subscription stays until clear() below.
    EXPECT_TRUE(Event::deregisterOut(a));
    // The shared queue outlives this test, so it must be left without subscriptions. Unlike
    // deregistering, clear() removes the entries too.
    Event::clear();
    EXPECT_FALSE(Event::hasRegisterIn("onResourceInitFinish"));
}

}  // namespace
}  // namespace pc::net
