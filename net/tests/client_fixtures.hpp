#pragma once

// What the game-server client's tests share, here and against the development
// server: deadline waits, control over the client's I/O thread, a journal of
// what the scripts would see, and fixtures that own a client or the
// connection component on their own I/O thread, queue and cipher.
#include <fmt/format.h>
#include <gtest/gtest.h>

// A standard header before the first asio header (see net/io_thread.hpp).
#include <cstdlib>

#include <asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/aes_helper.hpp"
#include "net/client_mina_app.hpp"
#include "net/event_queue.hpp"
#include "net/io_thread.hpp"
#include "net/mina_client.hpp"
#include "net/reply_cutter.hpp"
#include "runtime/scene/scene.hpp"
#include "wire_fixtures.hpp"

namespace pc::net::testing {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

inline constexpr auto kDeadline = std::chrono::seconds(20);

// Polls `done` until it holds or the deadline passes.
inline bool waitUntil(const std::function<bool()>& done) {
    const auto end = Clock::now() + kDeadline;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Runs after everything already queued on the single I/O thread and what that
// queues in turn (a close's cancelled completions, the status they fire), so
// a stale completion has run by the time this returns.
inline bool drainIo(IoThread& io) {
    for (int i = 0; i < 3; ++i) {
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        asio::post(io.context(), [done] { done->set_value(); });
        if (future.wait_for(kDeadline) != std::future_status::ready)
            return false;
    }
    return true;
}

// Holds the I/O thread until released, so the test can line up completions.
class IoGate {
  public:
    explicit IoGate(IoThread& io) : m_state(std::make_shared<State>()) {
        asio::post(io.context(), [state = m_state] {
            std::unique_lock lock(state->lock);
            state->cv.wait_for(lock, kDeadline, [&] { return state->open; });
        });
    }
    ~IoGate() {
        std::lock_guard lock(m_state->lock);
        m_state->open = true;
        m_state->cv.notify_all();
    }

  private:
    struct State {
        std::mutex lock;
        std::condition_variable cv;
        bool open = false;
    };
    std::shared_ptr<State> m_state;
};

// What the scripts would see, in delivery order.
class Journal {
  public:
    static const EventMethods<Journal>& eventMethods() {
        static const EventMethods<Journal> methods = [] {
            EventMethods<Journal> m;
            m.add("onConnectStatus", &Journal::onConnectStatus)
                .add("onEventBackFromServer", &Journal::onEventBackFromServer);
            return m;
        }();
        return methods;
    }
    void onConnectStatus(bool ok) { lines.push_back(ok ? "status true" : "status false"); }
    void onEventBackFromServer(int eventid, int netCall, Bytes body) {
        lines.push_back(fmt::format("reply {} {} {}", eventid, netCall, text(body)));
    }
    Lines lines;
};

// A client made the one client, with the journal subscribed to its
// out-events. A test sets `m_limits` in its constructor to change the caps.
class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MinaClient::setApp(nullptr);
        MinaClient::Options options;
        options.io = &m_io;
        options.queue = &m_queue;
        options.cipher = &m_cipher;
        options.limits = m_limits;
        MinaClient::Created created = MinaClient::create(options);
        ASSERT_TRUE(created) << created.error;
        m_client = created.client;
        m_journal = std::make_shared<Journal>();
        m_queue.registerOut("onConnectStatus", m_journal, "onConnectStatus");
        m_queue.registerOut("onEventBackFromServer", m_journal, "onEventBackFromServer");
    }
    void TearDown() override {
        if (m_client)
            m_client->destroy();
        m_client.reset();
        MinaClient::setApp(nullptr);
        m_io.stop();
    }

    // Delivers queued events until the journal has `count` lines.
    bool deliverUntil(std::size_t count) {
        return waitUntil([&] {
            m_queue.processOutEvents();
            return m_journal->lines.size() >= count;
        });
    }
    bool failureReported() {
        return waitUntil([&] { return m_client->hasDisConect(); });
    }
    // Delivers whatever is left once the I/O thread is idle.
    Lines settle() {
        EXPECT_TRUE(drainIo(m_io));
        m_queue.processOutEvents();
        return m_journal->lines;
    }

    IoThread m_io;
    EventQueue m_queue;
    AESHelper m_cipher{kTestKey};
    CodecLimits m_limits;
    std::shared_ptr<MinaClient> m_client;
    std::shared_ptr<Journal> m_journal;
};

// The connection component in a scene, creating its client with this
// fixture's I/O thread, queue and cipher; the test installs the script caller.
class ComponentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MinaClient::setApp(nullptr);
        clientMinaApp::setClientOptions({&m_io, &m_queue, &m_cipher, {}});
    }
    void TearDown() override {
        m_scene.destroyAll();
        clientMinaApp::setScriptCall({});
        clientMinaApp::setClientOptions({});
        MinaClient::setApp(nullptr);
        m_io.stop();
    }

    IoThread m_io;
    EventQueue m_queue;
    AESHelper m_cipher{kTestKey};
    scene::Scene m_scene;
    Lines m_calls;
};

}  // namespace pc::net::testing
