/*
 * Carries socket events from the I/O thread to the framework's frame loop. The socket client gets
 * AddEvent() as its sink, which appends to a process-wide queue; onFrame() empties that queue and
 * sends each event on as a DISPATCH_MESSAGE command. Other methods forward to the socket client or
 * to the script module. onDestroy() closes the socket before it empties the queue, so no event of
 * the old connection is left behind.
 */
#include "net/network_manager.hpp"

#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "framework/noti_const.hpp"
#include "net/socket_client.hpp"
#include "net/socket_command.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/value.hpp"

namespace pc::net {

using app::Log;

namespace {

// The queue is process-wide: the socket's I/O thread and the scripts add to
// it without knowing the manager.
struct EventQueueState {
    std::mutex m_lockObject;
    std::deque<SocketEvent> mEvents;
};

EventQueueState& events() {
    static EventQueueState* state = new EventQueueState();  // outlives late I/O completions
    return *state;
}

constexpr std::string_view kModule = "Network";

}  // namespace

NetworkManager::NetworkManager() = default;
NetworkManager::~NetworkManager() = default;

void NetworkManager::onCreate() {
    SocketClient();
}

// Created on first use, also after onDestroy(). The return type is written in full because inside
// the class the plain name means this method.
pc::net::SocketClient& NetworkManager::SocketClient() {
    if (!m_socket)
        m_socket = std::make_unique<pc::net::SocketClient>(&NetworkManager::AddEvent);
    return *m_socket;
}

void NetworkManager::AddEvent(int event, std::shared_ptr<ByteBuffer> data) {
    EventQueueState& q = events();
    std::lock_guard lock(q.m_lockObject);
    q.mEvents.push_back(SocketEvent{event, std::move(data)});
}

std::size_t NetworkManager::pendingEvents() {
    EventQueueState& q = events();
    std::lock_guard lock(q.m_lockObject);
    return q.mEvents.size();
}

void NetworkManager::dropEvents() {
    // Declared before the lock and so destroyed after it: the buffers are freed without holding up
    // the I/O thread.
    std::deque<SocketEvent> dropped;
    EventQueueState& q = events();
    std::lock_guard lock(q.m_lockObject);
    dropped.swap(q.mEvents);
}

// The lock is held only to take one event, so a handler may add events itself; those are
// dispatched in the same frame, because the loop ends only on an empty queue.
void NetworkManager::onFrame() {
    EventQueueState& q = events();
    for (;;) {
        SocketEvent next;
        {
            std::lock_guard lock(q.m_lockObject);
            if (q.mEvents.empty())
                break;
            next = std::move(q.mEvents.front());
            q.mEvents.pop_front();
        }
        // Copied first, because `next` is moved away before the catch block needs the id.
        const int id = next.id;
        try {
            facade().SendMessageCommand(framework::NotiConst::DISPATCH_MESSAGE, std::move(next));
        } catch (const std::exception& e) {
            Log::error("NetworkManager: dispatch of socket event {} failed: {}", id, e.what());
        }
    }
}

void NetworkManager::onDestroy() {
    if (m_socket) {
        m_socket->OnRemove();
        // Closed above: completions still pending on the I/O thread find their
        // connection gone and add nothing to the queue after this.
        m_socket.reset();
    }
    dropEvents();
    Log::info("~NetworkManager was destroy");
}

void NetworkManager::OnInit() {
    resources::Util::CallMethod(kModule, "Start");
}

// Unlike OnInit(), keeps a script error from reaching the caller.
void NetworkManager::Unload() {
    try {
        resources::Util::CallMethod(kModule, "Unload");
    } catch (const std::exception& e) {
        Log::error("NetworkManager.Unload: Network.Unload failed: {}", e.what());
    }
}

std::optional<std::vector<bind::Value>> NetworkManager::CallMethod(
    std::string_view func, std::span<const bind::Value> args) {
    return resources::Util::CallMethod(kModule, func, args);
}

void NetworkManager::SendConnect() {
    SocketClient().SendConnect();
}

BufferStatus NetworkManager::SendMessage(ByteBuffer& buffer) {
    return SocketClient().SendMessage(buffer);
}

}  // namespace pc::net
