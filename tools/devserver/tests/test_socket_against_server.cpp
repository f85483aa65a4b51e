// The template socket client against the development server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "devserver_fixtures.hpp"
#include "net/event_queue.hpp"
#include "net/socket_client.hpp"
#include "runtime/app/log.hpp"

namespace pc::devserver {
namespace {

using namespace testing;
using app::LogCapture;

// Message 3001 is answered with its own text echoed, so replies to different sends can be told
// apart; 7 gets a fixed string.
constexpr std::string_view kScript = R"({
  "socket": {"3001": [{"id": 3002, "body": {"ok": true}, "echo": true}],
             "7": [{"id": 8, "body": "eight"}]}
})";

// What the scripts' Network.OnSocket would get: the id and, for messages,
// the string after it.
class Inbox {
  public:
    // The returned function holds a plain pointer to this inbox, so the inbox must outlive the
    // client that calls it.
    net::SocketClient::EventSink sink() {
        return [this](int id, std::shared_ptr<net::ByteBuffer> buffer) {
            std::string line = std::to_string(id);
            // The string is read only from a buffer in read mode with bytes left; otherwise the
            // line is the bare id, such as 101.
            if (buffer && buffer->mode() == net::ByteBuffer::Mode::Read && buffer->remaining()) {
                line += ' ';
                line += buffer->ReadString().value;
            }
            {
                std::lock_guard lock(m_lock);
                m_lines.push_back(line);
            }
            // Notified after the lock is released, so a woken waiter does not run straight into
            // it.
            m_changed.notify_all();
        };
    }
    // Counts lines since the inbox was made, not since the last call. False means the deadline
    // passed first.
    bool waitFor(std::size_t n) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kDeadline, [&] { return m_lines.size() >= n; });
    }
    // Returns a copy made under the lock, so the caller can compare it while more lines arrive.
    std::vector<std::string> lines() {
        std::lock_guard lock(m_lock);
        return m_lines;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// The id goes before the string, the order in which the sink reports them.
net::Bytes message(std::uint16_t id, std::string_view text) {
    net::ByteBuffer b;
    b.WriteShort(id);
    b.WriteString(text);
    return b.ToBytes().value;
}

class SocketAgainstServer : public ::testing::Test {
  protected:
    void TearDown() override {
        // The client goes first, while the inbox its sink writes to still exists; then the global
        // event registrations are dropped so that the next test starts without them.
        m_client.reset();
        net::Event::clear();
    }
    LogCapture m_log;
    Inbox m_inbox;
    std::unique_ptr<Server> m_server = startServer(kScript);
    std::unique_ptr<net::SocketClient> m_client =
        std::make_unique<net::SocketClient>(m_inbox.sink());
};

TEST_F(SocketAgainstServer, MessagesAndRepliesTravelInOrder) {
    m_client->ConnectServer("127.0.0.1", m_server->socketPort());
    ASSERT_TRUE(m_inbox.waitFor(1));
    ASSERT_TRUE(m_client->connected());
    ASSERT_TRUE(m_client->WriteMessage(message(3001, "hello")));
    ASSERT_TRUE(m_client->WriteMessage(message(7, "")));
    ASSERT_TRUE(m_client->WriteMessage(message(3001, R"({"n":1})")));
    // Four lines: the 101 of the connection and one reply for each of the three messages.
    ASSERT_TRUE(m_inbox.waitFor(4));
    EXPECT_EQ(m_inbox.lines(),
              (std::vector<std::string>{"101", R"(3002 {"echo":"hello","ok":true})", "8 eight",
                                        R"(3002 {"echo":{"n":1},"ok":true})"}));
    EXPECT_EQ(m_server->stats().socketMessages, 3u);
}

TEST_F(SocketAgainstServer, ReconnectEndsTheFirstConnectionAndAnswersOnTheSecond) {
    m_client->ConnectServer("127.0.0.1", m_server->socketPort());
    ASSERT_TRUE(m_inbox.waitFor(1));
    m_client->ConnectServer("127.0.0.1", m_server->socketPort());
    // Waits until the server itself has seen the first connection end, so the message sent below
    // can be answered only on the second.
    ASSERT_TRUE(m_server->waitFor(
        [](const ServerStats& s) { return s.socketAccepted == 2 && s.socketEnded == 1; },
        kDeadlineMs));
    ASSERT_TRUE(m_inbox.waitFor(2));
    ASSERT_TRUE(waitUntil([&] { return m_client->connected(); }));
    ASSERT_TRUE(m_client->WriteMessage(message(7, "")));
    ASSERT_TRUE(m_inbox.waitFor(3));
    // Nothing is reported for the connection that was replaced.
    EXPECT_EQ(m_inbox.lines(), (std::vector<std::string>{"101", "101", "8 eight"}));
}

// A send without a connection tells the game-server path's subscribers, every time.
class StatusCount {
  public:
    static const net::EventMethods<StatusCount>& eventMethods() {
        // Built on the first call and shared by later ones, which makes the returned reference
        // valid for the rest of the run.
        static const net::EventMethods<StatusCount> methods =
            std::move(net::EventMethods<StatusCount>().add("onStatus", &StatusCount::onStatus));
        return methods;
    }
    void onStatus(bool ok) { ok ? ++trues : ++falses; }
    int trues = 0;
    int falses = 0;
};

TEST_F(SocketAgainstServer, SendWithoutAConnectionReportsStatusFalseEveryTime) {
    auto status = std::make_shared<StatusCount>();
    ASSERT_TRUE(net::Event::registerOut("onConnectStatus", status, "onStatus"));
    ASSERT_TRUE(m_client->WriteMessage(message(7, "")));
    m_client->ConnectServer("127.0.0.1", m_server->socketPort());
    ASSERT_TRUE(m_inbox.waitFor(1));
    m_client->Close();
    ASSERT_TRUE(m_client->WriteMessage(message(7, "")));
    ASSERT_TRUE(m_client->WriteMessage(message(7, "")));
    net::Event::processOutEvents();
    // One send before the connection and two after Close make 3. The successful connection in
    // between adds nothing to trues.
    EXPECT_EQ(status->falses, 3);
    EXPECT_EQ(status->trues, 0);
    // The message count is read only after the server has seen the connection end. Its 0 shows
    // that the send made before connecting was not kept and delivered later.
    ASSERT_TRUE(
        m_server->waitFor([](const ServerStats& s) { return s.socketEnded == 1; }, kDeadlineMs));
    EXPECT_EQ(m_server->stats().socketMessages, 0u);
}

}  // namespace
}  // namespace pc::devserver
