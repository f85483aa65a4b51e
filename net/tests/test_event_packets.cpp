// The packed path of the server's replies: a read's replies cut into one
// batch, fired under one lock and delivered with the body as a view.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "net/aes_helper.hpp"
#include "net/event_queue.hpp"
#include "net/reply_cutter.hpp"
#include "runtime/app/log.hpp"
#include "wire_fixtures.hpp"

namespace pc::net {
namespace {

using namespace testing;
using app::LogCapture;
using app::LogLevel;

// One recorded delivery. Status events are stored in the same form, with call -1 and no body, so
// their place among the packets can be compared too.
struct Got {
    int event;
    int call;
    Bytes body;
    bool operator==(const Got&) const = default;
};

// A plain subscriber that keeps what it is handed, in each parameter form a
// handler may ask the body in.
class Collector {
  public:
    // The table maps the names given to registerOut to the methods; it is built once, on first
    // use.
    static const EventMethods<Collector>& eventMethods() {
        static const EventMethods<Collector> methods = [] {
            EventMethods<Collector> m;
            m.add("asBytes", &Collector::asBytes)
                .add("asText", &Collector::asText)
                .add("asView", &Collector::asView)
                .add("asArgs", &Collector::asArgs)
                .add("onStatus", &Collector::onStatus);
            return m;
        }();
        return methods;
    }
    void asBytes(int event, int call, Bytes body) { got.push_back({event, call, std::move(body)}); }
    void asText(int event, int call, std::string body) {
        got.push_back({event, call, bytes(body)});
    }
    void asView(int event, int call, std::span<const std::uint8_t> body) {
        // Copied during the call, so later comparisons do not depend on how long the view stays
        // valid.
        got.push_back({event, call, Bytes(body.begin(), body.end())});
    }
    void asArgs(const EventArgs& args) {
        // Only the address is kept. The tests compare these pointers and never read through them
        // after delivery.
        arrays.push_back(&args);
        // Runs after the call is recorded, so a handler that drops the queue is itself still
        // counted.
        if (action)
            action();
    }
    void onStatus(bool ok) { got.push_back({ok ? 1 : 0, -1, {}}); }

    std::vector<Got> got;
    std::vector<const EventArgs*> arrays;
    std::function<void()> action;
};

// The log capture is declared first, so it exists before the queue is built and outlives it.
struct PacketTest : ::testing::Test {
    LogCapture capture;
    EventQueue q;
    AESHelper cipher{kTestKey};
    std::shared_ptr<Collector> c = std::make_shared<Collector>();

    // A batch of (event, call, body) firings, the bodies copied.
    static EventQueue::PacketBatch batchOf(std::initializer_list<Got> packets) {
        EventQueue::PacketBatch b;
        // The event is narrowed to 16 bits, the width a reply header carries, so test values must
        // lie between -32768 and 32767.
        for (const Got& p : packets)
            b.add(static_cast<std::int16_t>(p.event), p.call, p.body);
        return b;
    }
};

TEST_F(PacketTest, EveryParameterFormSeesTheSameBytesInFiringOrder) {
    // Zeros at the start, middle and end would expose a form that stops at a zero byte or trims
    // the body. Padding is cut by the reply cutter, not by the queue.
    const Bytes zeros = hex("00 41 00 42 00");
    for (const char* method : {"asBytes", "asText", "asView"}) {
        SCOPED_TRACE(method);
        c->got.clear();
        ASSERT_TRUE(q.registerOut("r", c, method));
        ASSERT_TRUE(q.registerOut("s", c, "onStatus"));
        EventQueue::PacketBatch first = batchOf({{1, 10, bytes("one")}, {-1, 11, {}}});
        first.add(2, 12, Bytes(zeros));  // taken over, not copied
        // The lowest 16-bit event number must come out as the same negative int.
        EventQueue::PacketBatch second = batchOf({{-32768, 13, bytes("four")}});
        q.fireOutPackets("r", first);
        // A plain event fired between two batches must also be delivered between them.
        q.fireOut("s", {true});
        // Fired while the first batch is still queued: it goes behind it.
        q.fireOutPackets("r", second);
        EXPECT_TRUE(first.empty());
        EXPECT_TRUE(second.empty());
        q.processOutEvents();
        EXPECT_EQ(c->got, (std::vector<Got>{{1, 10, bytes("one")},
                                            {-1, 11, {}},
                                            {2, 12, zeros},
                                            {1, -1, {}},
                                            {-32768, 13, bytes("four")}}));
        // The next pass registers the same event with another method, so it has to start without
        // the old subscriptions.
        q.clear();
    }
}

TEST_F(PacketTest, SubscribersOfOnePacketShareItsArrayAndHandlersMayDropTheRest) {
    auto other = std::make_shared<Collector>();
    ASSERT_TRUE(q.registerOut("r", c, "asArgs"));
    ASSERT_TRUE(q.registerOut("r", other, "asArgs"));
    EventQueue::PacketBatch b = batchOf({{1, 1, bytes("a")}, {1, 2, bytes("b")}});
    q.fireOutPackets("r", b);
    q.processOutEvents();
    ASSERT_EQ(c->arrays.size(), 2u);
    ASSERT_EQ(other->arrays.size(), 2u);
    // Equal addresses show that the arguments are built once per packet, not once per subscriber.
    EXPECT_EQ(c->arrays[0], other->arrays[0]);

    // A handler that drops everything ends the delivery after itself.
    c->arrays.clear();
    other->arrays.clear();
    // c was registered first, so its drop comes before other has seen the packet. The expected
    // result is one call for c and none for other, with the second packet gone as well.
    c->action = [&] { q.clearFiredEvents(); };
    b = batchOf({{1, 3, bytes("c")}, {1, 4, bytes("d")}});
    q.fireOutPackets("r", b);
    q.processOutEvents();
    // A second round would deliver anything the drop had merely postponed.
    q.processOutEvents();
    EXPECT_EQ(c->arrays.size(), 1u);
    EXPECT_TRUE(other->arrays.empty());
}

TEST_F(PacketTest, PausedPacketsWaitInOrderAndADropDiscardsThem) {
    ASSERT_TRUE(q.registerOut("r", c, "asBytes"));
    q.pause();
    EventQueue::PacketBatch b = batchOf({{1, 1, bytes("a")}});
    q.fireOutPackets("r", b);
    q.processOutEvents();  // taken into delivery, delivered none
    // These are fired while the first packet already waits in delivery, so resuming has to join
    // both groups in order: 1, 2, 3.
    b = batchOf({{1, 2, bytes("b")}, {1, 3, bytes("c")}});
    q.fireOutPackets("r", b);
    EXPECT_TRUE(c->got.empty());
    q.resume();
    q.processOutEvents();
    EXPECT_EQ(c->got,
              (std::vector<Got>{{1, 1, bytes("a")}, {1, 2, bytes("b")}, {1, 3, bytes("c")}}));

    c->got.clear();
    q.pause();
    b = batchOf({{1, 4, bytes("d")}});
    q.fireOutPackets("r", b);
    // Moves the packet for call 4 into delivery, while call 5 below stays among the fired ones.
    // The drop then has to empty both places.
    q.processOutEvents();
    b = batchOf({{1, 5, bytes("e")}});
    q.fireOutPackets("r", b);
    // No resume follows the pause above, yet the packet for call 6 is expected to arrive, so the
    // drop must also end the pause.
    q.clearFiredEvents();
    q.processOutEvents();
    EXPECT_TRUE(c->got.empty());
    // The queue goes on normally after the drop.
    b = batchOf({{1, 6, bytes("f")}});
    q.fireOutPackets("r", b);
    q.processOutEvents();
    EXPECT_EQ(c->got, (std::vector<Got>{{1, 6, bytes("f")}}));
}

// Two packets in one batch give one warning: it is counted per firing, not per packet. The batch
// is emptied even with nobody listening, so its owner can go on filling it.
TEST_F(PacketTest, UnsubscribedEventWarnsOnceAndLeavesTheBatchEmpty) {
    EventQueue::PacketBatch b = batchOf({{1, 1, bytes("a")}, {1, 2, bytes("b")}});
    q.fireOutPackets("nobody", b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "] Event::fireOut: event(nobody) not found!"),
              1u);
    // Reused after that, the batch holds only what is added next.
    ASSERT_TRUE(q.registerOut("r", c, "asBytes"));
    b.add(3, 3, bytes("c"));
    q.fireOutPackets("r", b);
    q.processOutEvents();
    EXPECT_EQ(c->got, (std::vector<Got>{{3, 3, bytes("c")}}));
}

TEST_F(PacketTest, BodiesOverTheKeptStorageArriveWholeAndSoDoTheNext) {
    ASSERT_TRUE(q.registerOut("r", c, "asBytes"));
    // 5 MiB, or 5242880 bytes.
    Bytes big(5 << 20);
    // The pattern runs 1, 8, 15 and so on, wrapping from 253 to 4, and repeats only after 256
    // bytes, so most misplaced or missing pieces would show.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // Later rounds check that storage handling after a big body does not damage the next batch. In
    // each round a small body also follows the big one directly.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        c->got.clear();
        EventQueue::PacketBatch b = batchOf({{1, round, big}, {1, round, bytes("small")}});
        q.fireOutPackets("r", b);
        q.processOutEvents();
        ASSERT_EQ(c->got.size(), 2u);
        EXPECT_EQ(c->got[0].body, big);
        EXPECT_EQ(c->got[1].body, bytes("small"));
    }
}

// The cutter fills a batch the way it hands replies to a sink.
TEST_F(PacketTest, CutterFillsABatchAsItFeedsASink) {
    const Bytes body = bytes("reply body");
    Bytes stream;
    // Bit 0 selects compression and bit 1 encryption, so the four frames cover every combination.
    // Events run from -2 to 1 and calls from 0 to 3, which tells the frames apart.
    for (int flags = 0; flags < 4; ++flags) {
        CodecResult f = encodeReply(static_cast<std::int16_t>(flags - 2), flags, body, flags & 1,
                                    flags & 2, cipher);
        ASSERT_TRUE(f.ok()) << f.error;
        stream.insert(stream.end(), f.data.begin(), f.data.end());
    }
    // Written by hand because encodeReply adds no padding. The length 6 includes the three zeros
    // at the end; the leading zero is data and must survive.
    const Bytes padded = concat({hex("00000006 00 00 0005 00000007"), hex("00 61 62 00 00 00")});
    stream.insert(stream.end(), padded.begin(), padded.end());

    std::vector<Got> expected;
    ReplyCutter sinkCutter(CodecLimits{}, cipher);
    ASSERT_TRUE(sinkCutter
                    .OnReceive(stream,
                               [&](DecodedReply&& r) {
                                   expected.push_back({r.eventType, r.netCall, std::move(r.body)});
                               })
                    .ok());
    // Four encoded frames and the padded one.
    ASSERT_EQ(expected.size(), 5u);
    EXPECT_EQ(expected[4].body, hex("00 61 62"));

    ASSERT_TRUE(q.registerOut("r", c, "asBytes"));
    // The whole stream at once cuts frames straight from the input. Single bytes force every frame
    // through the held buffer, 7 bytes is less than a header, and half the stream mixes both ways.
    for (std::size_t split : {stream.size(), std::size_t{1}, std::size_t{7}, stream.size() / 2}) {
        SCOPED_TRACE(split);
        c->got.clear();
        ReplyCutter cutter(CodecLimits{}, cipher);
        EventQueue::PacketBatch batch;
        for (std::size_t at = 0; at < stream.size(); at += split) {
            auto part = std::span(stream).subspan(at, std::min(split, stream.size() - at));
            ASSERT_TRUE(cutter.OnReceive(part, batch).ok());
        }
        // One batch collects the replies of all the reads and is fired once.
        q.fireOutPackets("r", batch);
        q.processOutEvents();
        EXPECT_EQ(c->got, expected);
    }
}

// Each stream is a good frame, a bad one and the good one again. Only the first may arrive, since
// nothing after a fault is cut.
TEST_F(PacketTest, CutterFaultKeepsTheRepliesBeforeItOnly) {
    const Bytes good = concat({hex("00000002 00 00 0001 00000001"), bytes("ok")});
    // The cases fail at different steps: inflating, decrypting a 16-byte block, and the header
    // check, where ffffffff reads as length -1 and no body is needed.
    const struct {
        const char* name;
        Bytes bad;
    } cases[] = {
        {"gzip that is not", concat({hex("00000003 00 01 0001 00000002"), bytes("zzz")})},
        {"bad padding",
         concat({hex("00000010 01 00 0001 00000002"), hex("00112233445566778899aabbccddeeff")})},
        {"negative length", hex("ffffffff 00 00 0001 00000002")},
    };
    ASSERT_TRUE(q.registerOut("r", c, "asBytes"));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c->got.clear();
        ReplyCutter cutter(CodecLimits{}, cipher);
        EventQueue::PacketBatch batch;
        EXPECT_FALSE(cutter.OnReceive(concat({good, k.bad, good}), batch).ok());
        EXPECT_EQ(batch.size(), 1u);
        // The fault also discards the held bytes, so the good frame behind the bad one does not
        // wait for the next read.
        EXPECT_EQ(cutter.RemainingBytes(), 0);
        q.fireOutPackets("r", batch);
        q.processOutEvents();
        EXPECT_EQ(c->got, (std::vector<Got>{{1, 1, bytes("ok")}}));
    }
}

// The server client fires from its I/O thread and drops the queue there when
// a connection ends, while the main thread delivers.
TEST_F(PacketTest, FiringAndDroppingOnAnotherThreadKeepsOrderAndBodies) {
    // 400 batches of 16 use the numbers 0 to 6399, which leaves 6400 for the closing packet.
    constexpr int kBatches = 400;
    constexpr int kPerBatch = 16;
    ASSERT_TRUE(q.registerOut("r", c, "asBytes"));
    std::atomic<bool> done{false};
    std::thread io([&] {
        EventQueue::PacketBatch b;
        int seq = 0;
        for (int i = 0; i < kBatches; ++i) {
            for (int k = 0; k < kPerBatch; ++k, ++seq)
                b.add(1, seq, bytes(fmt::format("body {}", seq)));
            q.fireOutPackets("r", b);
            // Drops happen after batches 0, 37 and so on up to 370, so numbers may be missing at
            // the receiver but must never go backwards.
            if (i % 37 == 0)
                q.clearFiredEvents();
        }
        // Fired after the last drop, so it has to arrive; its number tells the main thread that
        // delivery is complete.
        b.add(1, seq, bytes(fmt::format("body {}", seq)));
        q.fireOutPackets("r", b);
        done = true;
    });
    const int last = kBatches * kPerBatch;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Handlers run inside processOutEvents on this thread, so the collector needs no lock.
    auto finished = [&] { return !c->got.empty() && c->got.back().call == last; };
    while (!(done && finished()) && std::chrono::steady_clock::now() < deadline)
        q.processOutEvents();
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a
    // joinable thread ends the process.
    io.join();
    ASSERT_TRUE(finished());
    for (std::size_t i = 0; i < c->got.size(); ++i) {
        const Got& g = c->got[i];
        // Each body names its own number, so a body delivered with another packet's header would
        // be caught.
        ASSERT_EQ(text(g.body), fmt::format("body {}", g.call));
        if (i > 0) {
            ASSERT_LT(c->got[i - 1].call, g.call);
        }
    }
}

}  // namespace
}  // namespace pc::net
