/*
 * Runs the network client against real loopback sockets, with the test thread playing the server.
 * The client does its socket work on an I/O thread and puts status changes and replies into the
 * event queue; they reach the journal when the test processes that queue. Tests that expect
 * nothing further therefore drain the I/O thread first and process the queue afterwards, so that a
 * late or repeated report would still show. The second part drives the component that owns the
 * client and passes its events on to script calls.
 */
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_fixtures.hpp"
#include "net/aes_helper.hpp"
#include "net/client_mina_app.hpp"
#include "net/event_queue.hpp"
#include "net/io_thread.hpp"
#include "net/mina_client.hpp"
#include "net/reply_cutter.hpp"
#include "net/request_encoder.hpp"
#include "runtime/app/log.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::net {
namespace {

using namespace testing;
using app::LogCapture;
using app::LogLevel;
using asio::ip::tcp;

// A loopback listener on an ephemeral port; the test thread plays the server
// with blocking sockets bounded by receive time-outs.
class Server {
  public:
    // Port 0 lets the system pick a free port, which port() reads back, so tests do not collide
    // over a fixed number.
    Server() : m_acceptor(m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        // A blocking accept could wait forever; this way accept() can poll and keep to its
        // deadline.
        m_acceptor.non_blocking(true);
    }
    int port() const { return m_acceptor.local_endpoint().port(); }

    tcp::socket accept() {
        tcp::socket socket(m_io);
        const auto end = Clock::now() + kDeadline;
        for (;;) {
            std::error_code ec;
            m_acceptor.accept(socket, ec);
            if (!ec)
                break;
            // These two codes just mean that nobody has connected yet. Any other error is real and
            // ends the wait.
            if (ec != asio::error::would_block && ec != asio::error::try_again)
                throw std::system_error(ec);
            if (Clock::now() > end)
                throw std::runtime_error("no connection before the deadline");
            std::this_thread::yield();
        }
        // Later reads on this socket are meant to wait for data instead of returning at once.
        socket.non_blocking(false);
        timeval tv{};
        tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kDeadline).count();
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return socket;
    }

  private:
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
};

// Encodes with the cipher the caller passes, which has to match the one the client decodes with.
// The body is viewed in place, not copied, so it needs to live just for this call.
Bytes replyFrame(AESHelper& cipher, std::int16_t event, std::int32_t netCall,
                 std::string_view body) {
    CodecResult r =
        encodeReply(event, netCall,
                    std::span<const std::uint8_t>(
                        reinterpret_cast<const std::uint8_t*>(body.data()), body.size()),
                    false, false, cipher);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(r.ok()) << r.error;
    return r.data;
}

// Reads the fixed-size head, then exactly as many bytes as it announces. The body is consumed even
// when the caller does not ask for it; otherwise the next call would take body bytes for a head.
RequestHeader readRequest(tcp::socket& socket, Bytes* body = nullptr) {
    std::array<std::uint8_t, kRequestHeadSize> head{};
    asio::read(socket, asio::buffer(head));
    RequestHeader header = RequestHeader::read(head);
    Bytes b(static_cast<std::size_t>(header.bodyLength));
    asio::read(socket, asio::buffer(b));
    if (body)
        *body = std::move(b);
    return header;
}

// The peer has closed (or reset) its end: a read ends without data.
bool peerClosed(tcp::socket& socket) {
    std::array<std::uint8_t, 64> scratch{};
    for (;;) {
        std::error_code ec;
        // Data the peer sent before closing comes out first and is thrown away; the loop ends on
        // the first error, whichever it is.
        socket.read_some(asio::buffer(scratch), ec);
        if (ec == asio::error::eof || ec == asio::error::connection_reset)
            return true;
        if (ec)
            return false;  // the receive time-out: still open
    }
}

class MinaClientTest : public ClientTest {
  protected:
    // A small cap lets a test go over it by announcing 4096 bytes. It is set in the constructor
    // because that runs before any SetUp.
    MinaClientTest() { m_limits.maxReplyBody = 1024; }
    void connect(int port) { m_client->ConnectServer("127.0.0.1", port); }
};

TEST_F(MinaClientTest, NoListenerReportsOneFailureAndSendsAreRefused) {
    int port = 0;
    {
        // Taking a port and letting the server go at the end of the block leaves a number that
        // nobody listens on.
        Server gone;
        port = gone.port();
    }
    LogCapture capture;
    connect(port);
    ASSERT_TRUE(failureReported());
    const Bytes body{1, 2, 3};
    EXPECT_EQ(m_client->SendClientCall(7, body, false, false), -1);
    EXPECT_EQ(m_client->SendClienCallByString(7, "x", false, false), -1);
    EXPECT_FALSE(m_client->NetIsConnect());
    // Lets pending completions finish before the queue is processed, so a second failure report
    // would be caught here.
    ASSERT_TRUE(drainIo(m_io));
    m_queue.processOutEvents();
    EXPECT_EQ(m_journal->lines, (Lines{"status false"}));
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "连接服务器失败! err: "), 1);
}

TEST_F(MinaClientTest, SendWithoutAnyConnectionIsRefused) {
    const Bytes body{1};
    // Each way of sending returns -1 without a connection, and a refused send queues no status
    // event.
    EXPECT_EQ(m_client->SendClientCall(1, body, false, false), -1);
    EXPECT_EQ(m_client->SendClientCallWithZip(1, body, true, false), -1);
    EXPECT_EQ(m_client->SendClientParamCall(1, "a", false, false), -1);
    m_queue.processOutEvents();
    EXPECT_TRUE(m_journal->lines.empty());
}

TEST_F(MinaClientTest, ConnectThatCannotStartFailsAtOnce) {
    LogCapture capture;
    // 70000 is above the highest port, 65535, so the attempt fails inside the call and the state
    // can be checked without waiting.
    m_client->ConnectServer("127.0.0.1", 70000);
    EXPECT_TRUE(m_client->hasDisConect());
    m_queue.processOutEvents();
    EXPECT_EQ(m_journal->lines, (Lines{"status false"}));
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "log:ConnectServer"), 1);
}

TEST_F(MinaClientTest, RequestsAndRepliesTravelInOrder) {
    Server server;
    connect(server.port());
    tcp::socket peer = server.accept();
    ASSERT_TRUE(deliverUntil(1));
    ASSERT_TRUE(m_client->NetIsConnect());

    const Bytes body{'h', 'i'};
    // Sends return the call id, counted from 1 for a connection. Event 0xFFFF is the exception: it
    // gets 0, although 3 would be next.
    EXPECT_EQ(m_client->SendClientCall(5, body, false, false), 1);
    EXPECT_EQ(m_client->SendClientCallWithZip(6, body, true, true), 2);
    EXPECT_EQ(m_client->SendClienCallByString(0xFFFF, "t", true, false), 0);
    Bytes got;
    RequestHeader first = readRequest(peer, &got);
    EXPECT_EQ(first.event, 5);
    EXPECT_EQ(first.callId, 1);
    EXPECT_EQ(got, body);
    RequestHeader second = readRequest(peer);
    EXPECT_EQ(second.callId, 2);
    EXPECT_EQ(second.compress, 1);
    EXPECT_EQ(second.encrypt, 1);
    RequestHeader third = readRequest(peer);
    EXPECT_EQ(third.callId, 0);
    // The string send was called with true, false and arrives encrypted but not compressed, so the
    // encrypt flag comes first. Swapping the two would still compile.
    EXPECT_EQ(third.compress, 0);
    EXPECT_EQ(third.encrypt, 1);

    Bytes frames = replyFrame(m_cipher, 5, 1, "one");
    Bytes more = replyFrame(m_cipher, 6, 2, "two");
    // Both replies go out in one write, so the client has to cut the byte stream at the frame
    // borders and not at the reads.
    frames.insert(frames.end(), more.begin(), more.end());
    asio::write(peer, asio::buffer(frames));
    // Three entries: the connect status and the two replies.
    ASSERT_TRUE(deliverUntil(3));
    EXPECT_EQ(m_journal->lines, (Lines{"status true", "reply 5 1 one", "reply 6 2 two"}));
}

TEST_F(MinaClientTest, StatusComesBeforeTheFirstReplyOfItsConnection) {
    Server server;
    connect(server.port());
    tcp::socket peer = server.accept();
    // The reply is on its way before the scripts have seen anything, so the
    // status and the reply are queued together and delivered in one pass.
    asio::write(peer, asio::buffer(replyFrame(m_cipher, 9, 0, "hello")));
    ASSERT_TRUE(deliverUntil(2));
    EXPECT_EQ(m_journal->lines, (Lines{"status true", "reply 9 0 hello"}));
}

// The read path ending in any way drops what is queued and reports one
// failure; the socket is closed from the client's side too.
TEST_F(MinaClientTest, ReadPathEndingDropsQueuedEventsAndReportsOnce) {
    struct Case {
        const char* name;
        // Builds what the server sends, using the fixture's cipher, so the frames before the
        // damage decode normally.
        std::function<Bytes(AESHelper&)> bytes;
        bool serverCloses;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"server closes after replies",
         [](AESHelper& c) {
             Bytes b = replyFrame(c, 1, 1, "a");
             Bytes d = replyFrame(c, 2, 2, "b");
             b.insert(b.end(), d.begin(), d.end());
             return b;
         },
         true, "log:OnDisconnected:bytesRead < 1"},
        {"close in the middle of a frame",
         [](AESHelper& c) {
             Bytes b = replyFrame(c, 1, 1, "a");
             Bytes partial = replyFrame(c, 2, 2, "0123456789");
             // Sends the first 15 bytes of the second frame; the close comes before the rest, so
             // that reply is never complete.
             b.insert(b.end(), partial.begin(), partial.begin() + 15);
             return b;
         },
         true, "log:OnDisconnected:bytesRead < 1"},
        {"oversize length",
         [](AESHelper& c) {
             Bytes b = replyFrame(c, 1, 1, "a");
             // A head without a body: the announced length alone must end the connection, before
             // the client waits for 4096 bytes.
             ReplyHeader h;
             h.bodyLength = 4096;  // over the 1024 cap of this fixture
             std::array<std::uint8_t, kPackageHeadSize> head{};
             h.write(head);
             b.insert(b.end(), head.begin(), head.end());
             return b;
         },
         false, "log:OnDisconnected:"},
        {"garbage", [](AESHelper&) { return Bytes(32, 0xFF); },  // a negative length
         false, "log:OnDisconnected:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The client and the journal are shared by the cases, so old lines must go. Connecting
        // again also shows that a failed client can be reused.
        m_journal->lines.clear();
        LogCapture capture;
        Server server;
        connect(server.port());
        tcp::socket peer = server.accept();
        asio::write(peer, asio::buffer(c.bytes(m_cipher)));
        if (c.serverCloses)
            peer.close();
        ASSERT_TRUE(failureReported());
        EXPECT_FALSE(m_client->NetIsConnect());
        // Where the server keeps its end open, the close has to come from the client. In the other
        // cases the test has closed this socket itself.
        if (!c.serverCloses) {
            EXPECT_TRUE(peerClosed(peer));
        }
        ASSERT_TRUE(drainIo(m_io));
        m_queue.processOutEvents();
        // The connect status and any good reply were still queued when the connection failed. They
        // are dropped with it, so the failure is the one line left.
        EXPECT_EQ(m_journal->lines, (Lines{"status false"}));
        EXPECT_EQ(capture.sink().count(LogLevel::Error, c.logged), 1);
        // A second pass must not bring the failure again.
        m_queue.processOutEvents();
        EXPECT_EQ(m_journal->lines.size(), 1u);
    }
}

// A reset peer fails both the writes in flight and the read; the scripts
// still learn of it once.
TEST_F(MinaClientTest, ResetPeerWhileSendingReportsOneFailure) {
    Server server;
    connect(server.port());
    tcp::socket peer = server.accept();
    ASSERT_TRUE(deliverUntil(1));
    // Linger with a time of 0 makes close() reset the connection instead of ending it in an
    // orderly way.
    peer.set_option(asio::socket_base::linger(true, 0));
    peer.close();
    const Bytes body(64 * 1024, 7);
    // Keeps sending until the client has noticed the reset. The return value is ignored, since
    // early sends may still be accepted and later ones refused.
    ASSERT_TRUE(waitUntil([&] {
        m_client->SendClientCall(1, body, false, false);
        return m_client->hasDisConect();
    }));
    EXPECT_EQ(m_client->SendClientCall(1, body, false, false), -1);
    ASSERT_TRUE(drainIo(m_io));
    m_queue.processOutEvents();
    EXPECT_EQ(m_journal->lines, (Lines{"status true", "status false"}));
}

TEST_F(MinaClientTest, CloseOnALiveConnectionReportsNothing) {
    Server server;
    connect(server.port());
    tcp::socket peer = server.accept();
    ASSERT_TRUE(deliverUntil(1));
    // A close the caller asked for is not a failure: no status event follows and hasDisConect()
    // stays false, yet sends are refused from here on.
    m_client->Close();
    EXPECT_FALSE(m_client->NetIsConnect());
    EXPECT_TRUE(peerClosed(peer));
    ASSERT_TRUE(drainIo(m_io));
    m_queue.processOutEvents();
    EXPECT_EQ(m_journal->lines, (Lines{"status true"}));
    EXPECT_FALSE(m_client->hasDisConect());
    const Bytes body{1};
    EXPECT_EQ(m_client->SendClientCall(1, body, false, false), -1);
}

TEST_F(MinaClientTest, ConnectingTwiceClosesTheFirstAndRestartsCallIds) {
    Server first;
    Server second;
    connect(first.port());
    tcp::socket a = first.accept();
    ASSERT_TRUE(deliverUntil(1));
    const Bytes body{1};
    EXPECT_EQ(m_client->SendClientCall(3, body, false, false), 1);
    EXPECT_EQ(m_client->SendClientCall(3, body, false, false), 2);
    {
        // Both attempts are made before the I/O thread sees either.
        IoGate gate(m_io);
        connect(first.port());
        connect(second.port());
    }
    tcp::socket b = second.accept();
    // Two statuses in total: one from the first connection and one from the second server. The
    // attempt replaced behind the gate reports neither success nor failure.
    ASSERT_TRUE(deliverUntil(2));
    // The previous connection had reached id 2; the new one counts from 1 again, in the returned
    // value and on the wire.
    EXPECT_EQ(m_client->SendClientCall(3, body, false, false), 1);
    EXPECT_EQ(readRequest(b).callId, 1);
    ASSERT_TRUE(drainIo(m_io));
    m_queue.processOutEvents();
    EXPECT_EQ(m_journal->lines, (Lines{"status true", "status true"}));
    EXPECT_TRUE(peerClosed(a));
}

TEST_F(MinaClientTest, StaleReadCompletionOfAReplacedConnectionDoesNothing) {
    Server first;
    Server second;
    connect(first.port());
    tcp::socket a = first.accept();
    ASSERT_TRUE(deliverUntil(1));
    {
        // The first connection's read has data waiting, but its completion
        // cannot run before the connection is replaced.
        IoGate gate(m_io);
        asio::write(a, asio::buffer(replyFrame(m_cipher, 4, 4, "stale")));
        connect(second.port());
    }
    tcp::socket b = second.accept();
    ASSERT_TRUE(deliverUntil(2));
    // The client has closed its end; bytes sent now may meet a reset.
    std::error_code ignored;
    asio::write(a, asio::buffer(replyFrame(m_cipher, 4, 5, "late")), ignored);
    a.close();
    asio::write(b, asio::buffer(replyFrame(m_cipher, 8, 1, "fresh")));
    // The two statuses and the fresh reply. Had either reply from the old connection got through,
    // the exact comparison below would fail.
    ASSERT_TRUE(deliverUntil(3));
    ASSERT_TRUE(drainIo(m_io));
    m_queue.processOutEvents();
    EXPECT_EQ(m_journal->lines, (Lines{"status true", "status true", "reply 8 1 fresh"}));
    EXPECT_FALSE(m_client->hasDisConect());
}

TEST_F(MinaClientTest, OnlyOneClientAtATime) {
    // While one client exists, create() gives back a result that tests false and carries the
    // reason; the existing client stays registered.
    MinaClient::Created again = MinaClient::create({&m_io, &m_queue, &m_cipher, {}});
    EXPECT_FALSE(again);
    EXPECT_EQ(again.error, "Only one instance of MinaClient!");
    EXPECT_EQ(MinaClient::app(), m_client);
    // Ends the registration although the test still holds the object, so app() depends on
    // destroy() and not on the last reference.
    m_client->destroy();
    EXPECT_EQ(MinaClient::app(), nullptr);
    m_client.reset();
}

TEST_F(MinaClientTest, InEventSendsThroughTheClient) {
    Server server;
    connect(server.port());
    tcp::socket peer = server.accept();
    ASSERT_TRUE(deliverUntil(1));
    // The in direction is how a send is requested by event. The arguments follow the send method:
    // event, body and the two flags.
    m_queue.fireIn("SendClientCall", EventArgs{std::int32_t{12}, Bytes{'z'}, false, false});
    m_queue.processInEvents();
    Bytes body;
    RequestHeader h = readRequest(peer, &body);
    EXPECT_EQ(h.event, 12);
    EXPECT_EQ(body, Bytes{'z'});
}

// The component: one set of subscriptions, one client, delivery at the fixed
// step, the client ended with the component.
class ClientMinaAppTest : public ComponentTest {
  protected:
    void SetUp() override {
        ComponentTest::SetUp();
        // Records a script call as module, function and number of arguments, for example
        // "Event.Brocast/2". The callback holds this, so it must not run after the fixture is
        // gone.
        clientMinaApp::setScriptCall([this](std::string_view module, std::string_view func,
                                            std::span<const bind::Value> args) {
            m_calls.push_back(fmt::format("{}.{}/{}", module, func, args.size()));
        });
    }
};

TEST_F(ClientMinaAppTest, SecondComponentDoesNotSubscribeOrReplaceTheClient) {
    auto* first = m_scene.createObject("Net").addComponent<clientMinaApp>();
    auto* second = m_scene.createObject("NetAgain").addComponent<clientMinaApp>();
    // The client comes into being on the first frame, not when the component is added.
    first->onFirstFrame();
    std::shared_ptr<MinaClient> client = MinaClient::app();
    ASSERT_NE(client, nullptr);
    {
        LogCapture capture;
        second->onFirstFrame();
        EXPECT_EQ(capture.sink().count(LogLevel::Error, "Only one instance of MinaClient!"), 1);
    }
    EXPECT_EQ(MinaClient::app(), client);

    Server server;
    client->ConnectServer("127.0.0.1", server.port());
    tcp::socket peer = server.accept();
    asio::write(peer, asio::buffer(replyFrame(m_cipher, 2, 0, "x")));
    // Both components are stepped on purpose: had the second one subscribed as well, calls would
    // appear twice in the exact list below.
    ASSERT_TRUE(waitUntil([&] {
        first->onFixedStep();
        second->onFixedStep();
        return m_calls.size() >= 2;
    }));
    m_queue.fireIn("onResourceInitFinish");
    m_queue.processInEvents();
    // The status arrives first as a broadcast with two values, the reply follows with four, and
    // the in event fired above leads to the Init call without arguments.
    EXPECT_EQ(m_calls, (Lines{"Event.Brocast/2", "Event.Brocast/4", "MinaClientLua.Init/0"}));

    // Destroying the component ends its client. The test's own pointer keeps the object readable,
    // so the closed connection can still be checked.
    m_scene.destroyAll();
    EXPECT_EQ(MinaClient::app(), nullptr);
    EXPECT_FALSE(client->NetIsConnect());
    EXPECT_TRUE(peerClosed(peer));
}

}  // namespace
}  // namespace pc::net
