/*
 * Runs the socket client and NetworkManager against a real loopback server. Bytes from the server
 * are cut into frames of a 2-byte little-endian length and a message, queued as events and handed
 * to a stub script host when the test pumps the frame loop. Connection status takes a second path,
 * through Event::processOutEvents to a listener. The server has its own thread and shares its
 * records under a lock, so tests wait with a deadline before they look at results. The fixture
 * builds scene, loop and managers anew for each test.
 */
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app_const.hpp"
#include "framework/facade.hpp"
#include "framework/noti_const.hpp"
#include "framework/script_host.hpp"
#include "net/event_queue.hpp"
#include "net/network_manager.hpp"
#include "net/socket_client.hpp"
#include "net/socket_command.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/value.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "wire_fixtures.hpp"

namespace pc::net {
namespace {

using app::LogCapture;
using app::LogLevel;
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;
using testing::concat;
using testing::hex;

// Bounds both the waits on the server and the frame pumping, so a lost event fails the test
// instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(5);

// What the scripts' Network.OnSocket saw: the id, the unread bytes of the
// buffer and whether it ran on the main thread.
struct Delivery {
    // The id comes as a separate argument, so rest starts after the two id bytes of the message.
    int id;
    Bytes rest;
    bool onMain;
};

// Stands in for the Lua host under "LuaManager".
class ScriptHostStub : public framework::Manager, public framework::IScriptHost {
  public:
    PC_OBJECT_TYPE(ScriptHostStub, framework::Manager)
    std::optional<std::vector<bind::Value>> callScriptFunction(
        std::string_view name, std::span<const bind::Value> args) override {
        // The name is recorded before the filter, so calls also shows functions such as
        // Network.Start, while deliveries holds socket events alone.
        calls.emplace_back(name);
        if (name != "Network.OnSocket")
            return std::nullopt;
        auto buffer = args[1].asShared<ByteBuffer>();
        Bytes rest;
        // A buffer in read mode is drained from its current position, which yields the bytes not
        // yet consumed. One in another mode, such as a new buffer queued directly by a test, gives
        // its whole content.
        if (buffer && buffer->mode() == ByteBuffer::Mode::Read) {
            while (buffer->remaining() > 0)
                rest.push_back(buffer->ReadByte().value);
        } else if (buffer) {
            rest = buffer->ToBytes().value;
        }
        deliveries.push_back(
            {static_cast<int>(args[0].asNumber()), rest, std::this_thread::get_id() == mainThread});
        // Thrown after the delivery is stored, so a test can see that the event arrived and that
        // dispatch went on after it.
        if (raiseOn && *raiseOn == deliveries.back().id)
            throw std::runtime_error("script raised");
        return std::nullopt;
    }
    void collectScriptGarbage() override {}

    // Taken when the stub is built, which SetUp does on the test's own thread, the one that also
    // runs the frames.
    std::thread::id mainThread = std::this_thread::get_id();
    std::vector<std::string> calls;
    std::vector<Delivery> deliveries;
    std::optional<int> raiseOn;
};

// Counts "onConnectStatus" deliveries by their value.
class StatusListener : public scene::Component {
  public:
    PC_OBJECT_TYPE(StatusListener, scene::Component)
    static const EventMethods<StatusListener>& eventMethods() {
        // The table is built on first use and then shared. Its name "onStatus" is the text that
        // SetUp passes to registerOut.
        static const EventMethods<StatusListener> methods =
            std::move(EventMethods<StatusListener>().add("onStatus", &StatusListener::onStatus));
        return methods;
    }
    void onStatus(bool ok) { ok ? ++trues : ++falses; }
    int trues = 0;
    int falses = 0;
};

// A loopback peer on an ephemeral port: accepts every connection, records
// what each sends and whether it has ended; the test waits on it with a
// deadline.
class LoopbackServer {
  public:
    // Port 0 lets the system choose a free port. The first accept is queued before the thread
    // starts, so the thread has work as soon as it runs.
    LoopbackServer() : m_acceptor(m_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~LoopbackServer() {
        // Closing the sockets makes the pending accept and reads finish with an error, and their
        // handlers then start nothing new. Once the guard is gone too, run() has no work left and
        // returns; without either step join() would wait forever.
        asio::post(m_io, [this] {
            asio::error_code ignored;
            m_acceptor.close(ignored);
            for (auto& p : m_peers)
                p->socket.close(ignored);
        });
        m_guard.reset();
        m_thread.join();
    }
    int port() const { return m_acceptor.local_endpoint().port(); }

    // The condition runs with m_lock held, so it must not call received() or ended(), which take
    // the same non-recursive mutex. At the deadline the result is whatever the condition says
    // then.
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_until(lock, Clock::now() + kDeadline, done);
    }
    bool waitAccepted(std::size_t n) {
        return waitFor([&] { return m_peers.size() >= n; });
    }
    bool waitReceived(std::size_t peer, std::size_t bytes) {
        return waitFor([&] { return m_peers.size() > peer && m_peers[peer]->got.size() >= bytes; });
    }
    bool waitEnded(std::size_t peer) {
        return waitFor([&] { return m_peers.size() > peer && m_peers[peer]->ended; });
    }
    Bytes received(std::size_t peer) {
        std::lock_guard lock(m_lock);
        return m_peers.at(peer)->got;
    }
    bool ended(std::size_t peer) {
        std::lock_guard lock(m_lock);
        return m_peers.at(peer)->ended;
    }
    // The handler holds the shared data so that the bytes outlive the write. The peer must have
    // been accepted before, since at() throws for an unknown index, and here it would do so on the
    // server thread.
    void send(std::size_t peer, Bytes bytes) {
        auto data = std::make_shared<Bytes>(std::move(bytes));
        asio::post(m_io, [this, peer, data] {
            asio::async_write(m_peers.at(peer)->socket, asio::buffer(*data),
                              [data](const asio::error_code&, std::size_t) {});
        });
    }
    // Ends the sending direction alone. The client reads an end of stream, while the server can
    // still read and so notice when the client closes its own side.
    void closePeer(std::size_t peer) {
        asio::post(m_io, [this, peer] {
            asio::error_code ignored;
            m_peers.at(peer)->socket.shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

  private:
    struct Peer {
        explicit Peer(asio::io_context& io) : socket(io) {}
        tcp::socket socket;
        std::array<std::uint8_t, 4096> chunk{};
        Bytes got;
        bool ended = false;
    };
    // The peer exists before its connection does, and the handler keeps it alive until then. It is
    // published under the lock before reading starts. Each success queues the next accept; an
    // error ends the chain.
    void accept() {
        auto peer = std::make_shared<Peer>(m_io);
        m_acceptor.async_accept(peer->socket, [this, peer](const asio::error_code& ec) {
            if (ec)
                return;
            {
                std::lock_guard lock(m_lock);
                m_peers.push_back(peer);
            }
            m_changed.notify_all();
            read(peer);
            accept();
        });
    }
    // Bytes are added before ended is set, within one lock, so a waiter that sees ended also sees
    // the data. Any error counts as the end, a normal close as well as a reset. The captured
    // pointer keeps socket and chunk alive during the read.
    void read(const std::shared_ptr<Peer>& peer) {
        peer->socket.async_read_some(
            asio::buffer(peer->chunk), [this, peer](const asio::error_code& ec, std::size_t n) {
                {
                    std::lock_guard lock(m_lock);
                    peer->got.insert(peer->got.end(), peer->chunk.begin(), peer->chunk.begin() + n);
                    if (ec)
                        peer->ended = true;
                }
                m_changed.notify_all();
                if (!ec)
                    read(peer);
            });
    }

    asio::io_context m_io;
    // Keeps run() from returning while no operation is pending; the destructor releases it.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_guard{
        asio::make_work_guard(m_io)};
    tcp::acceptor m_acceptor;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<Peer>> m_peers;  // appended under m_lock
    std::thread m_thread;
};

class SocketTest : public ::testing::Test {
  protected:
    // The order follows the dependencies: the loop is built on the scene, and the listener must be
    // a component before its method can be registered by name. The command for DISPATCH_MESSAGE
    // links the manager's events to the script host.
    void SetUp() override {
        framework::Facade::resetManagersForTests();
        m_scene = &scene::Scene::resetCurrent();
        m_loop = std::make_unique<loop::FrameLoop>(*m_scene, m_clock);
        scene::SceneObject& gm = m_scene->createObject("GameManager");
        auto& facade = framework::AppFacade::Instance();
        facade.RegisterCommand<SocketCommand>(framework::NotiConst::DISPATCH_MESSAGE);
        host = facade.AddManager<ScriptHostStub>("LuaManager");
        manager = facade.AddManager<NetworkManager>("NetworkManager");
        status = gm.addComponent<StatusListener>();
        ASSERT_TRUE(Event::registerOut("onConnectStatus", *status, "onStatus"));
    }
    // GameManager may be gone already if the test destroyed it. Destruction takes effect in a
    // frame, so one runs while the loop still exists. The loop goes before the scene it refers to
    // is replaced.
    void TearDown() override {
        if (scene::SceneObject* gm = m_scene->find("GameManager"))
            m_scene->destroy(*gm);
        m_loop->frame();
        framework::AppFacade::Instance().RemoveCommand(framework::NotiConst::DISPATCH_MESSAGE);
        Event::clear();
        m_loop.reset();
        framework::Facade::resetManagersForTests();
        scene::Scene::resetCurrent();
    }

    // Runs frames until `done` holds or the deadline passes.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto end = Clock::now() + kDeadline;
        while (!done()) {
            if (Clock::now() > end)
                return false;
            m_loop->frame();
            Event::processOutEvents();
            std::this_thread::yield();
        }
        return true;
    }
    bool pumpDeliveries(std::size_t n) {
        return pumpUntil([&] { return host->deliveries.size() >= n; });
    }
    std::vector<int> ids() const {
        std::vector<int> out;
        for (const Delivery& d : host->deliveries)
            out.push_back(d.id);
        return out;
    }
    // Waits for both ends: the server has accepted and the client knows it is connected. The
    // Connect event may still be queued then, so a test that counts deliveries pumps for it.
    // expectedPeers counts earlier connections too, hence 2 for a reconnect.
    void connect(LoopbackServer& server, std::size_t expectedPeers = 1) {
        manager->SocketClient().ConnectServer("127.0.0.1", server.port());
        ASSERT_TRUE(server.waitAccepted(expectedPeers));
        ASSERT_TRUE(pumpUntil([&] { return manager->SocketClient().connected(); }));
    }

    loop::ManualClock m_clock;
    scene::Scene* m_scene = nullptr;
    std::unique_ptr<loop::FrameLoop> m_loop;
    ScriptHostStub* host = nullptr;
    NetworkManager* manager = nullptr;
    StatusListener* status = nullptr;
};

// In 0400 e903 1122 the length 4 covers the id e903, which is 0x03e9 = 1001, and two more bytes.
// The length does not count itself. The message 0200 0900 has an id and nothing else.
TEST_F(SocketTest, ReceivedFramesReachTheScriptsInOrderOnTheMainThread) {
    LoopbackServer server;
    connect(server);
    ASSERT_TRUE(pumpDeliveries(1));
    EXPECT_EQ(host->deliveries[0].id, Protocal::Connect);
    EXPECT_TRUE(host->deliveries[0].rest.empty());

    // Two messages and half of a third in one write: the third waits for the
    // read that completes it.
    const Bytes third = hex("0500 0300 aabbcc");
    server.send(0, concat({hex("0400 e903 1122"), hex("0200 0100"),
                           Bytes(third.begin(), third.begin() + 4)}));
    ASSERT_TRUE(pumpDeliveries(3));
    server.send(0, Bytes(third.begin() + 4, third.end()));
    ASSERT_TRUE(pumpDeliveries(4));
    server.send(0, hex("0200 0900"));
    ASSERT_TRUE(pumpDeliveries(5));

    EXPECT_EQ(ids(), (std::vector<int>{101, 1001, 1, 3, 9}));
    EXPECT_EQ(host->deliveries[1].rest, hex("1122"));
    EXPECT_EQ(host->deliveries[3].rest, hex("aabbcc"));
    for (const Delivery& d : host->deliveries)
        EXPECT_TRUE(d.onMain) << d.id;
    EXPECT_EQ(host->calls.size(), 5u);
}

// The frame length is added on sending: the short takes 2 bytes and the string 2 + 3, which gives
// 0700. TCP keeps no message borders, so the test waits for 15 bytes in total and compares the
// stream as a whole.
TEST_F(SocketTest, SentBufferIsOneLittleEndianFrameAndClosedAfterwards) {
    LoopbackServer server;
    connect(server);
    auto first = ByteBuffer::create();
    first->WriteShort(1001);
    first->WriteString("abc");
    ASSERT_TRUE(manager->SendMessage(*first));
    EXPECT_EQ(first->mode(), ByteBuffer::Mode::Closed);
    auto second = ByteBuffer::create();
    second->WriteInt(1);
    ASSERT_TRUE(manager->SendMessage(*second));
    const Bytes expected = hex("0700 e903 0300 616263  0400 01000000");
    ASSERT_TRUE(server.waitReceived(0, expected.size()));
    EXPECT_EQ(server.received(0), expected);
}

// Covers the largest length that 16 bits can hold. WriteBuffer puts a 4-byte count before the
// data, so 65,531 bytes make a message of 65,535, while 65,532 make 65,536, whose low 16 bits
// would be 0.
TEST_F(SocketTest, MessageLimitsOf65535Bytes) {
    LoopbackServer server;
    connect(server);
    // Messages of a 4-byte count and `bytes`: 65,535 in all is the limit.
    struct Case {
        std::size_t bytes;
        bool ok;
    };
    std::size_t sent = 0;
    for (Case c : {Case{65531, true}, Case{65532, false}, Case{0, true}}) {
        SCOPED_TRACE(c.bytes);
        auto buffer = ByteBuffer::create();
        ASSERT_TRUE(buffer->WriteBuffer(Bytes(c.bytes, 0x5a)));
        const std::size_t message = c.bytes + 4;
        BufferStatus r = manager->SendMessage(*buffer);
        // Over the 16-bit length fails outright: never a truncated length;
        // the buffer stays as it was and no status is reported.
        EXPECT_EQ(r.ok(), c.ok);
        EXPECT_EQ(buffer->mode(), c.ok ? ByteBuffer::Mode::Closed : ByteBuffer::Mode::Write);
        if (r.ok()) {
            // Each frame adds its 2-byte length to the message. The refused one adds nothing, so a
            // stray byte from it would shift the offsets checked below.
            sent += 2 + message;
        } else {
            EXPECT_NE(r.error.find(std::to_string(message)), std::string::npos) << r.error;
        }
    }
    // The exact limit itself goes out whole.
    const Bytes limit(65535, 0x11);
    ASSERT_TRUE(manager->SocketClient().WriteMessage(limit));
    sent += 2 + limit.size();
    EXPECT_FALSE(manager->SocketClient().WriteMessage(Bytes(65536, 0x11)));
    ASSERT_TRUE(server.waitReceived(0, sent));
    const Bytes got = server.received(0);
    ASSERT_EQ(got.size(), sent);
    // The first frame is 2 + 65,535 = 65,537 bytes, so the second starts at 65,537 and ends at
    // 65,543. The count 65,531 is 0xfffb, written fbff0000. The last frame is again 65,537 bytes
    // and is found from the end.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), hex("ffff fbff0000"));
    EXPECT_EQ(Bytes(got.begin() + 65537, got.begin() + 65543), hex("0400 00000000"));
    EXPECT_EQ(Bytes(got.end() - 65537, got.end() - 65534), hex("ffff 11"));
    EXPECT_EQ(status->falses, 0);

    // A string over the limit is refused by the buffer itself.
    auto text = ByteBuffer::create();
    EXPECT_FALSE(text->WriteString(std::string(65536, 'x')));
    EXPECT_TRUE(text->WriteString(std::string(65535, 'x')));
}

// The scripts hear Connect twice (101) and no Disconnect between, although the first socket was
// closed. Data sent afterwards has to travel on the second connection in both directions.
TEST_F(SocketTest, ReconnectClosesTheOldConnectionFirstAndReportsNothingForIt) {
    LoopbackServer server;
    connect(server);
    ASSERT_TRUE(pumpDeliveries(1));
    connect(server, 2);
    // The first connection ends at the peer; the scripts only hear the new one.
    ASSERT_TRUE(server.waitEnded(0));
    EXPECT_FALSE(server.ended(1));
    ASSERT_TRUE(pumpDeliveries(2));
    auto buffer = ByteBuffer::create();
    buffer->WriteShort(7);
    ASSERT_TRUE(manager->SendMessage(*buffer));
    ASSERT_TRUE(server.waitReceived(1, 4));
    EXPECT_EQ(server.received(1), hex("0200 0700"));
    EXPECT_TRUE(server.received(0).empty());
    server.send(1, hex("0200 0800"));
    ASSERT_TRUE(pumpDeliveries(3));
    EXPECT_EQ(ids(), (std::vector<int>{101, 101, 8}));
}

// Four ways to arrive at a client without a connection; the test brings each about before it
// sends.
enum class Before { NeverConnected, AfterClose, AfterServerClosed, AfterFailedConnect };

TEST_F(SocketTest, SendWithoutAConnectionReportsStatusFalseEveryTime) {
    struct Case {
        const char* name;
        Before before;
    };
    // The cases share one manager, so "never connected" must come first. Counters and deliveries
    // are cleared because they would otherwise carry over.
    for (Case c :
         {Case{"never connected", Before::NeverConnected}, Case{"after Close", Before::AfterClose},
          Case{"after the server closed", Before::AfterServerClosed},
          Case{"after a refused connect", Before::AfterFailedConnect}}) {
        SCOPED_TRACE(c.name);
        status->falses = 0;
        status->trues = 0;
        host->deliveries.clear();
        std::optional<LoopbackServer> server;
        if (c.before == Before::AfterClose || c.before == Before::AfterServerClosed) {
            server.emplace();
            connect(*server);
            ASSERT_TRUE(pumpDeliveries(1));
        }
        if (c.before == Before::AfterClose)
            manager->SocketClient().Close();
        if (c.before == Before::AfterServerClosed) {
            server->closePeer(0);
            ASSERT_TRUE(pumpDeliveries(2));
        }
        if (c.before == Before::AfterFailedConnect) {
            // The probe is destroyed before the connect, so its port has no listener and the
            // attempt is refused. The failure is found asynchronously, which is why the test pumps
            // until the log entry appears.
            LogCapture capture;
            int freePort = 0;
            {
                LoopbackServer probe;
                freePort = probe.port();
            }
            manager->SocketClient().ConnectServer("127.0.0.1", freePort);
            ASSERT_TRUE(pumpUntil(
                [&] { return capture.sink().count(LogLevel::Error, "connect failed") > 0; }));
        }
        ASSERT_FALSE(manager->SocketClient().connected());
        // SendMessage reports success even though nothing can be sent; the failure comes as a
        // status event, one per message. As the counters were cleared before the setup, exactly 3
        // also shows that the setup itself reported no status.
        for (int i = 0; i < 3; ++i) {
            auto buffer = ByteBuffer::create();
            buffer->WriteShort(5);
            EXPECT_TRUE(manager->SendMessage(*buffer));
        }
        Event::processOutEvents();
        EXPECT_EQ(status->falses, 3);
        EXPECT_EQ(status->trues, 0);
        // One more frame gives a wrongly queued event the chance to arrive before the count. A
        // server close has earned Connect and Disconnect, an own Close just the Connect.
        m_loop->frame();
        // No connection events beyond those the connection itself earned.
        const std::size_t expected = c.before == Before::AfterServerClosed ? 2
                                     : c.before == Before::AfterClose      ? 1
                                                                           : 0;
        EXPECT_EQ(host->deliveries.size(), expected);
    }
}

// The second case sends a good message with id 1 and then one of length 1, too short for a 2-byte
// id. The client must deliver the first, report Exception and close the connection itself.
TEST_F(SocketTest, ConnectionEndsAreReportedToTheScripts) {
    struct Case {
        const char* name;
        Bytes fromServer;  // then the server closes its side
        int code;
        const char* log;
    };
    const Case cases[] = {
        {"server closes",
         {},
         Protocal::Disconnect,
         "Connection was closed by the server:>bytesRead < 1 Distype:>Disconnect"},
        {"message without room for its id", hex("0200 0100 0100 ff"), Protocal::Exception,
         "Distype:>Exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->deliveries.clear();
        LogCapture capture;
        LoopbackServer server;
        connect(server);
        if (!c.fromServer.empty())
            server.send(0, c.fromServer);
        else
            server.closePeer(0);
        ASSERT_TRUE(pumpUntil(
            [&] { return !host->deliveries.empty() && host->deliveries.back().id == c.code; }));
        // The buffer holds the code as two bytes, and the frames before the
        // broken one still arrived.
        EXPECT_EQ(host->deliveries.back().rest, Bytes({static_cast<std::uint8_t>(c.code), 0}));
        EXPECT_EQ(capture.sink().count(LogLevel::Error, c.log), 1u);
        EXPECT_FALSE(manager->SocketClient().connected());
        if (c.code == Protocal::Exception) {
            EXPECT_EQ(ids(), (std::vector<int>{101, 1, c.code}));
        }
        // The server stops sending at most, so this end can come just from the client closing its
        // side.
        ASSERT_TRUE(server.waitEnded(0));
        m_loop->frame();
        EXPECT_EQ(NetworkManager::pendingEvents(), 0u);
    }
}

// An empty host, port 0 and a port above 65535 are refused inside ConnectServer: the log is
// checked straight after the call, with no frame between.
TEST_F(SocketTest, BadAddressesAreLoggedWithoutEvents) {
    for (auto [host_, port] :
         {std::pair<std::string, int>{"", 5000}, {"127.0.0.1", 0}, {"127.0.0.1", 70000}}) {
        SCOPED_TRACE(host_ + ":" + std::to_string(port));
        LogCapture capture;
        manager->SocketClient().ConnectServer(host_, port);
        EXPECT_EQ(capture.sink().count(LogLevel::Error, "SocketClient: cannot connect"), 1u);
        EXPECT_FALSE(manager->SocketClient().connected());
    }
    m_loop->frame();
    EXPECT_TRUE(host->deliveries.empty());
}

TEST_F(SocketTest, SendConnectUsesTheConfiguredAddress) {
    LoopbackServer server;
    framework::AppConst::SocketAddress = "127.0.0.1";
    framework::AppConst::SocketPort = server.port();
    // The address is cleared right after the call, so SendConnect must have taken it by then.
    // Clearing it also keeps these static settings from leaking into other tests.
    manager->SendConnect();
    framework::AppConst::SocketAddress.clear();
    framework::AppConst::SocketPort = 0;
    ASSERT_TRUE(server.waitAccepted(1));
    ASSERT_TRUE(pumpDeliveries(1));
    EXPECT_EQ(host->deliveries[0].id, Protocal::Connect);
}

// The three events are queued before a single frame, which has to dispatch them all. The error for
// event 2 is logged and must not stop event 3.
TEST_F(SocketTest, DispatchGoesOnPastARaisingScriptAndQueuedEventsOfTheScripts) {
    LogCapture capture;
    host->raiseOn = 2;
    for (int id : {1, 2, 3})
        NetworkManager::AddEvent(id, ByteBuffer::create());
    m_loop->frame();
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(capture.sink().count(LogLevel::Error, "socket event 2 failed"), 1u);
    EXPECT_EQ(NetworkManager::pendingEvents(), 0u);
}

TEST_F(SocketTest, ScriptFunctionsOfTheNetworkModule) {
    manager->OnInit();
    manager->Unload();
    EXPECT_EQ(host->calls, (std::vector<std::string>{"Network.Start", "Network.Unload"}));

    // Without a script host nothing is called, and a dispatched event is
    // logged rather than lost silently.
    LogCapture capture;
    // Events may still be queued when the script host has gone. Dispatch then takes the event off
    // the queue and logs a warning with its id.
    framework::AppFacade::Instance().RemoveManager("LuaManager");
    m_loop->frame();
    manager->Unload();
    NetworkManager::AddEvent(4, ByteBuffer::create());
    m_loop->frame();
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "socket event 4 dropped"), 1u);
}

// AddEvent is static and the queue does not belong to one object, so the manager's end has to
// empty it. The server sees the connection end although the test did not call Close.
TEST_F(SocketTest, DestroyClosesTheSocketAndDropsTheQueue) {
    LoopbackServer server;
    connect(server);
    LogCapture capture;
    NetworkManager::AddEvent(5, ByteBuffer::create());
    m_scene->destroy(*m_scene->find("GameManager"));
    // Destruction happens in this frame, so the log entry and the empty queue can be checked right
    // after it, while the end at the server needs a wait.
    m_loop->frame();
    EXPECT_EQ(capture.sink().count(LogLevel::Info, "~NetworkManager was destroy"), 1u);
    EXPECT_EQ(NetworkManager::pendingEvents(), 0u);
    ASSERT_TRUE(server.waitEnded(0));
}

}  // namespace
}  // namespace pc::net
