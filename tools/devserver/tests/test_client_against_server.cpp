// The game-server client (and its connection component) against the
// development server: every connection outcome the scripts can see.
#include <gtest/gtest.h>

#include <random>

#include "client_fixtures.hpp"
#include "devserver_fixtures.hpp"
#include "net/aes_helper.hpp"
#include "net/client_mina_app.hpp"
#include "net/event_queue.hpp"
#include "net/io_thread.hpp"
#include "net/mina_client.hpp"
#include "net/reply_cutter.hpp"
#include "runtime/app/log.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::devserver {
namespace {

using namespace testing;
using app::LogCapture;
using app::LogLevel;
using net::MinaClient;
using net::testing::drainIo;
using net::testing::IoGate;
using net::testing::Lines;

// Two replies to event 1, so a fault in place of the last leaves a whole
// reply queued before it.
constexpr std::string_view kScript = R"({
  "game": {"1": [{"body": "a"}, {"body": "b"}], "3": [{"body": "x"}]}
})";

class ClientAgainstServer : public net::testing::ClientTest {
  protected:
    void TearDown() override {
        ClientTest::TearDown();
        if (m_server)
            m_server->stop();
    }

    void serve(std::string_view json) { m_server = startServer(json); }
    void serve(ServerOptions o) { m_server = startServer(std::move(o)); }
    void connect() { m_client->ConnectServer("127.0.0.1", m_server->gamePort()); }
    bool connected() {
        return waitUntil([&] { return m_client->NetIsConnect(); });
    }
    bool serverSees(const std::function<bool(const ServerStats&)>& done) {
        return m_server->waitFor(done, kDeadlineMs);
    }
    int send(int event, std::string_view body) {
        return m_client->SendClientCall(event, bytes(body), false, false);
    }

    LogCapture m_log;
    std::unique_ptr<Server> m_server;
};

// The three sends of the demo's scripts against the demo's own reply script:
// protocol-buffer bodies both ways, shown here as JSON.
TEST_F(ClientAgainstServer, DemoCallsGetTheirRepliesAndOnePush) {
    ServerOptions o;
    ScriptResult r = ReplyScript::load(
        std::string(PC_SOURCE_DIR) + "/content/demo/devserver/replies.json", o.script);
    ASSERT_TRUE(r) << r.error;
    auto schema = std::make_shared<MessageSchema>();
    ASSERT_EQ(schema->load(PC_DEMO_SCHEMA_SET), "");
    o.schema = schema;
    o.cipherKey = std::string(kKey);
    serve(std::move(o));
    connect();
    ASSERT_TRUE(deliverUntil(1));
    auto request = [&](const char* json) {
        std::vector<std::uint8_t> body;
        EXPECT_EQ(schema->encode("demo.Request", nlohmann::json::parse(json), body), "");
        return Bytes(body.begin(), body.end());
    };
    EXPECT_EQ(m_client->SendClientCall(1001, request(R"({"ask":"a"})"), false, false), 1);
    EXPECT_EQ(m_client->SendClientCallWithZip(1002, request(R"({"ask":"b"})"), true, true), 2);
    const Bytes third = request(R"({"ask":"c"})");
    EXPECT_EQ(m_client->SendClienCallByString(1003, text(third), false, false), 3);
    EXPECT_EQ(send(1001, "not a message"), 4);
    ASSERT_TRUE(deliverUntil(6));
    // Each reply line "reply EVENT CALL BODY", the body decoded to JSON.
    Lines shown;
    for (const std::string& line : m_journal->lines) {
        if (!line.starts_with("reply ")) {
            shown.push_back(line);
            continue;
        }
        const std::size_t at = line.find(' ', line.find(' ', 6) + 1);
        const std::string body = line.substr(at + 1);
        std::string json;
        const char* type = line.starts_with("reply 2001") ? "demo.Push" : "demo.Reply";
        EXPECT_EQ(schema->decode(type, bytes(body), json), "") << line;
        shown.push_back(line.substr(0, at + 1) + json);
    }
    EXPECT_EQ(shown[0], "status true");
    EXPECT_NE(shown[1].find(R"(reply 1001 1 {"ok":true,"call":"plain","ships":[{"id":"1")"),
              std::string::npos)
        << shown[1];
    EXPECT_NE(shown[1].find(R"("fleet_id":"18446744073709551557"})"), std::string::npos)
        << shown[1];
    EXPECT_NE(shown[2].find(R"(reply 2001 0 {"topic":"welcome","sent_at":"-9007199254740993")"),
              std::string::npos)
        << shown[2];
    EXPECT_EQ(shown[3], R"(reply 1002 2 {"ok":true,"call":"zip","token":"AAEAAgA=",)"
                        R"("fleet_id":"9007199254740993"})");
    EXPECT_EQ(shown[4], R"(reply 1003 3 {"ok":true,"call":"string","fleet_id":"7"})");
    EXPECT_EQ(shown[5].substr(0, 27), R"(reply 1001 4 {"ok":true,"ca)");
    // Typed requests are logged decoded; one that is not a message is named.
    EXPECT_EQ(m_log.sink().count(LogLevel::Info, R"(call 2 is demo.Request {"ask":"b"})"), 1u);
    EXPECT_EQ(m_log.sink().count(LogLevel::Warning, "bytes are not a demo.Request"), 1u);
    std::vector<RequestRecord> seen = m_server->requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[1].inflated);
    EXPECT_EQ(seen[1].header.encrypt, 1);
    EXPECT_EQ(seen[2].header.encrypt, 1);
    EXPECT_EQ(seen[2].header.compress, 0);
    EXPECT_EQ(settle().size(), 6u);
}

TEST_F(ClientAgainstServer, NoListenerReportsOneFailureAndSendsAreRefused) {
    const std::uint16_t port = freedPort();
    m_client->ConnectServer("127.0.0.1", port);
    ASSERT_TRUE(failureReported());
    EXPECT_EQ(send(1, "x"), -1);
    EXPECT_EQ(m_client->SendClienCallByString(1, "x", false, false), -1);
    EXPECT_EQ(settle(), (Lines{"status false"}));
    EXPECT_EQ(m_log.sink().count(LogLevel::Warning, "连接服务器失败! err: "), 1u);
}

TEST_F(ClientAgainstServer, SendWithoutAConnectionIsRefused) {
    serve(kScript);
    EXPECT_EQ(send(1, "x"), -1);
    EXPECT_EQ(m_client->SendClientCallWithZip(1, bytes("x"), true, true), -1);
    EXPECT_EQ(m_client->SendClientParamCall(1, "x", false, false), -1);
    connect();
    ASSERT_TRUE(deliverUntil(1));
    m_client->Close();
    EXPECT_EQ(send(1, "x"), -1);
    EXPECT_EQ(settle(), (Lines{"status true"}));
    EXPECT_EQ(m_server->stats().requests, 0u);
}

TEST_F(ClientAgainstServer, CloseOnALiveConnectionReportsNothing) {
    serve(kScript);
    connect();
    ASSERT_TRUE(deliverUntil(1));
    m_client->Close();
    ASSERT_TRUE(serverSees([](const ServerStats& s) { return s.gameClosedByClient == 1; }));
    EXPECT_EQ(settle(), (Lines{"status true"}));
    EXPECT_FALSE(m_client->hasDisConect());
    EXPECT_FALSE(m_client->NetIsConnect());
}

TEST_F(ClientAgainstServer, ServerClosingDropsTheQueuedStatusAndReplies) {
    serve(R"({"pushes": [{"event": 5, "afterConnectMs": 0, "body": "p"},
                         {"event": 6, "afterConnectMs": 0, "body": "q"}]})");
    connect();
    // Nothing is delivered before the server closes: the status and both
    // pushes are still queued when the read path ends.
    ASSERT_TRUE(serverSees([](const ServerStats& s) { return s.batchesSent == 1; }));
    m_server->closeGameConnections();
    ASSERT_TRUE(failureReported());
    EXPECT_EQ(settle(), (Lines{"status false"}));
    EXPECT_EQ(m_log.sink().count(LogLevel::Error, "log:OnDisconnected:bytesRead < 1"), 1u);
}

// The reset is on the wire before the client writes, and the client's read
// cannot run before its write has been tried: the write fails and reports,
// and the end of the read adds nothing. (Should the kernel take the reset in
// only after the write, the read reports instead; either way it is once.)
TEST_F(ClientAgainstServer, WriteFailureThenReadEndReportsOnce) {
    serve(kScript);
    connect();
    ASSERT_TRUE(deliverUntil(1));
    // The client is connected once the handshake is done, which can be
    // before the server has taken the connection in.
    ASSERT_TRUE(serverSees([](const ServerStats& s) { return s.gameAccepted == 1; }));
    {
        IoGate gate(m_io);
        m_server->closeGameConnections(true);
        ASSERT_TRUE(serverSees([](const ServerStats& s) { return s.gameEnded == 1; }));
        EXPECT_EQ(send(1, "into a reset connection"), 1);
    }
    ASSERT_TRUE(failureReported());
    EXPECT_EQ(settle(), (Lines{"status true", "status false"}));
    EXPECT_EQ(m_log.sink().count(LogLevel::Warning, "log:OnWrite--->>>") +
                  m_log.sink().count(LogLevel::Error, "log:OnDisconnected:"),
              1u);
    EXPECT_EQ(send(1, "x"), -1);
}

TEST_F(ClientAgainstServer, ConnectingTwiceRestartsCallIdsAndReportsNothingForTheFirst) {
    serve(kScript);
    connect();
    ASSERT_TRUE(deliverUntil(1));
    EXPECT_EQ(send(99, "unanswered"), 1);
    EXPECT_EQ(send(99, "unanswered"), 2);
    ASSERT_TRUE(serverSees([](const ServerStats& s) { return s.requests == 2; }));
    connect();
    ASSERT_TRUE(serverSees([](const ServerStats& s) { return s.gameClosedByClient == 1; }));
    ASSERT_TRUE(connected());
    EXPECT_EQ(send(3, "x"), 1);
    ASSERT_TRUE(deliverUntil(3));
    EXPECT_EQ(settle(), (Lines{"status true", "status true", "reply 3 1 x"}));
    std::vector<RequestRecord> seen = m_server->requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].connection, 2);
    EXPECT_EQ(seen[2].header.callId, 1);
}

TEST_F(ClientAgainstServer, ReplacingDuringAPendingReadLeavesTheStaleCompletionIdle) {
    serve(R"({"game": {"4": [{"body": "stale"}], "3": [{"body": "fresh"}]}})");
    connect();
    ASSERT_TRUE(deliverUntil(1));
    {
        // The reply to the first connection is on its way, but the read
        // waiting for it cannot complete before the connection is replaced.
        IoGate gate(m_io);
        EXPECT_EQ(send(4, "x"), 1);
        ASSERT_TRUE(serverSees([](const ServerStats& s) { return s.batchesSent == 1; }));
        connect();
    }
    ASSERT_TRUE(deliverUntil(2));
    ASSERT_TRUE(connected());
    EXPECT_EQ(send(3, "y"), 1);
    ASSERT_TRUE(deliverUntil(3));
    EXPECT_EQ(settle(), (Lines{"status true", "status true", "reply 3 1 fresh"}));
    EXPECT_FALSE(m_client->hasDisConect());
}

// Every fault that breaks the stream ends in one failure with nothing left
// queued: the status true and the whole reply before the fault are dropped.
TEST_F(ClientAgainstServer, BrokenStreamsEndInOneFailureWithNothingQueued) {
    serve(kScript);
    struct Case {
        Fault fault;
        const char* logged;
    };
    const Case cases[] = {
        {Fault::CloseMidFrame, "log:OnDisconnected:bytesRead < 1"},
        {Fault::OversizeLength, "is over the cap of 16777216 bytes"},
        {Fault::Reset, "log:OnDisconnected:"},
        {Fault::GzipBomb, "inflates to more than the cap of 67108864 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(faultName(c.fault)));
        m_journal->lines.clear();
        LogCapture capture;
        m_server->queueFault(c.fault);
        connect();
        ASSERT_TRUE(connected());
        EXPECT_EQ(send(1, "go"), 1);
        ASSERT_TRUE(failureReported());
        EXPECT_EQ(settle(), (Lines{"status false"}));
        EXPECT_EQ(settle(), (Lines{"status false"}));
        EXPECT_FALSE(m_client->NetIsConnect());
        EXPECT_EQ(capture.sink().count(LogLevel::Error, "log:OnDisconnected:"), 1u);
        EXPECT_EQ(capture.sink().count(LogLevel::Error, c.logged), 1u);
        ASSERT_TRUE(serverSees([](const ServerStats& s) { return s.gameEnded == s.gameAccepted; }));
    }
}

// Garbage is cut like any stream: the frames it happens to form arrive, and
// a frame that cannot be decoded ends the connection once. What the client
// must make of the bytes is what the codec makes of them.
TEST_F(ClientAgainstServer, GarbageIsCutIntoWhateverFramesItForms) {
    auto header = [](std::int32_t length, std::uint8_t encrypt, std::int16_t event) {
        net::ReplyHeader h{length, encrypt, 0, event, 9};
        Bytes out(net::kPackageHeadSize);
        h.write(std::span<std::uint8_t, net::kPackageHeadSize>(out.data(), out.size()));
        return out;
    };
    Bytes encryptedShort = header(5, 1, 3);
    encryptedShort.insert(encryptedShort.end(), 5, 0x41);
    Bytes incomplete = header(100, 0, 3);
    incomplete.insert(incomplete.end(), 10, 0x41);
    std::mt19937 rng(7);
    Bytes noise(4096);
    for (std::uint8_t& b : noise)
        b = static_cast<std::uint8_t>(rng());
    struct Case {
        const char* name;
        Bytes garbage;
        bool decodes;  // what the oracle below must agree with
    };
    const std::vector<Case> cases = {
        {"zero bytes form empty frames", Bytes(24, 0), true},
        {"pseudo-random bytes", noise, false},
        {"an encrypted body of 5 bytes", encryptedShort, false},
        {"a frame longer than what follows", incomplete, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions o = options(kScript);
        o.fault = Fault::Garbage;
        o.garbage = c.garbage;
        serve(std::move(o));
        // The oracle: the client's own cutter over the same bytes.
        net::ReplyCutter oracle(net::CodecLimits{}, m_cipher);
        Lines expected{"status true", "reply 1 1 a"};
        const net::CodecStatus cut = oracle.OnReceive(c.garbage, [&](net::DecodedReply&& r) {
            expected.push_back(fmt::format("reply {} {} {}", r.eventType, r.netCall, text(r.body)));
        });
        ASSERT_EQ(cut.ok(), c.decodes) << cut.error;

        m_journal->lines.clear();
        connect();
        ASSERT_TRUE(connected());
        EXPECT_EQ(send(1, "go"), 1);
        ASSERT_TRUE(serverSees([](const ServerStats& s) { return s.batchesSent == 1; }));
        if (cut) {
            ASSERT_TRUE(deliverUntil(expected.size()));
            EXPECT_EQ(settle(), expected);
            EXPECT_TRUE(m_client->NetIsConnect());
            EXPECT_FALSE(m_client->hasDisConect());
        } else {
            ASSERT_TRUE(failureReported());
            EXPECT_EQ(settle(), (Lines{"status false"}));
        }
        m_client->Close();
        m_server->stop();
    }
}

TEST_F(ClientAgainstServer, SlowWritesDeliverNormally) {
    ServerOptions o = options(kScript);
    o.fault = Fault::Slow;
    o.slowByteDelay = std::chrono::milliseconds(1);
    serve(std::move(o));
    connect();
    ASSERT_TRUE(connected());
    EXPECT_EQ(send(1, "go"), 1);
    EXPECT_EQ(send(3, "go"), 2);
    ASSERT_TRUE(deliverUntil(4));
    EXPECT_EQ(settle(), (Lines{"status true", "reply 1 1 a", "reply 1 1 b", "reply 3 2 x"}));
}

TEST_F(ClientAgainstServer, SilentPeerKeepsTheConnectionUntilTheClientCloses) {
    ServerOptions o = options(kScript);
    o.fault = Fault::Silent;
    serve(std::move(o));
    connect();
    ASSERT_TRUE(deliverUntil(1));
    EXPECT_EQ(send(1, "anyone?"), 1);
    ASSERT_TRUE(serverSees([](const ServerStats& s) { return s.requests == 1; }));
    EXPECT_EQ(settle(), (Lines{"status true"}));
    EXPECT_TRUE(m_client->NetIsConnect());
    EXPECT_EQ(send(1, "still there?"), 2);
    m_client->Close();
    ASSERT_TRUE(serverSees([](const ServerStats& s) { return s.gameClosedByClient == 1; }));
    EXPECT_EQ(settle(), (Lines{"status true"}));
    EXPECT_FALSE(m_client->hasDisConect());
    EXPECT_EQ(m_log.sink().count(LogLevel::Info, "devserver: game 1: closed by the client"), 1u);
}

// The component delivers at the fixed step: a status and a reply queued
// before one step reach the scripts in that step, in queued order.
class ComponentAgainstServer : public net::testing::ComponentTest {
  protected:
    void SetUp() override {
        ComponentTest::SetUp();
        net::clientMinaApp::setScriptCall([this](std::string_view module, std::string_view func,
                                                 std::span<const bind::Value> args) {
            std::string line =
                fmt::format("frame {}: {}.{}", m_loop.time().frameCount(), module, func);
            for (const bind::Value& v : args) {
                if (v.kind() == bind::ValueKind::Boolean)
                    line += v.asBool() ? " true" : " false";
                else if (v.kind() == bind::ValueKind::Number)
                    line += fmt::format(" {}", v.asNumber());
                else
                    line += fmt::format(" {}", v.asString());
            }
            m_calls.push_back(line);
        });
    }

    LogCapture m_log;
    loop::ManualClock m_clock;
    loop::FrameLoop m_loop{m_scene, m_clock};
};

TEST_F(ComponentAgainstServer, StatusAndReplyInOneFixedStepKeepTheirOrder) {
    auto server =
        startServer(R"({"pushes": [{"event": 2001, "afterConnectMs": 0, "body": "hi"}]})");
    m_scene.createObject("Net").addComponent<net::clientMinaApp>();
    m_loop.frame();  // the first frame creates the client; no fixed step yet
    std::shared_ptr<MinaClient> client = MinaClient::app();
    ASSERT_NE(client, nullptr);
    client->ConnectServer("127.0.0.1", server->gamePort());
    ASSERT_TRUE(
        server->waitFor([](const ServerStats& s) { return s.batchesSent == 1; }, kDeadlineMs));
    ASSERT_TRUE(drainIo(m_io));
    EXPECT_TRUE(m_calls.empty());

    // One frame, one fixed step.
    m_clock.setAdvancePerFrame(loop::Time::kFixedDeltaTime);
    m_loop.frame();
    EXPECT_EQ(m_calls, (Lines{"frame 2: Event.Brocast onConnectStatus true",
                              "frame 2: Event.Brocast OnNetPacket 2001 0 hi"}));
}

}  // namespace
}  // namespace pc::devserver
