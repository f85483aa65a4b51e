#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/base.hpp"
#include "net/byte_buffer.hpp"

namespace pc::bind {
class Value;
}

namespace pc::net {

class SocketClient;

/// Registered as "NetworkManager". Owns the template socket's client and the
/// process-wide queue of its received (id, buffer) pairs, which it hands to
/// the scripts each frame as "DispatchMessage" commands. The host never
/// connects by itself: only the scripts call SendConnect.
class NetworkManager : public framework::Manager {
  public:
    PC_OBJECT_TYPE(NetworkManager, framework::Manager)

    NetworkManager();
    ~NetworkManager() override;

    /// Main thread. Creates the socket client (unconnected).
    void onCreate() override;
    /// Main thread. Dispatches the queue: while it is not empty, takes its
    /// first pair under the lock and, without the lock, sends
    /// "DispatchMessage" with it. A command that throws is logged and the
    /// next pair goes on.
    void onFrame() override;
    /// Main thread. Closes the socket, drops the queued pairs and logs
    /// "~NetworkManager was destroy".
    void onDestroy() override;

    /// Main thread. Calls the script function Network.Start.
    void OnInit();
    /// Main thread. Calls the script function Network.Unload; nothing when the
    /// script host or the function is missing. A raising function is logged.
    void Unload();
    /// Main thread. Calls Network.<func> with `args` through Util.CallMethod;
    /// its results. Throws bind::LuaError when the function raises.
    std::optional<std::vector<bind::Value>> CallMethod(std::string_view func,
                                                       std::span<const bind::Value> args);

    /// Any thread. Appends (event, data) to the queue under its lock.
    static void AddEvent(int event, std::shared_ptr<ByteBuffer> data);
    /// Any thread. Pairs waiting for dispatch.
    static std::size_t pendingEvents();

    /// Main thread. Connects the client to AppConst.SocketAddress:SocketPort.
    void SendConnect();
    /// Main thread. Sends the buffer's bytes as one frame and closes it; see
    /// SocketClient::SendMessage for the failures.
    BufferStatus SendMessage(ByteBuffer& buffer);
    /// Main thread. The socket client, created on first use; lives as long
    /// as this manager.
    pc::net::SocketClient& SocketClient();

  private:
    static void dropEvents();

    std::unique_ptr<pc::net::SocketClient> m_socket;
};

}  // namespace pc::net
