#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "net/byte_buffer.hpp"

namespace pc::net {

class IoThread;

/// The event codes the template socket hands to the scripts beside message ids.
struct Protocal {
    static constexpr int Connect = 101;
    static constexpr int Exception = 102;
    static constexpr int Disconnect = 103;
};

/// How a template-socket connection ended.
enum class DisType : int { Exception = 0, Disconnect = 1 };

/// Any thread. "Exception" or "Disconnect".
std::string_view disTypeName(DisType dis);

/// The template socket's TCP client: 16-bit little-endian frames both ways.
/// Connection events and received messages go to the sink as (id, buffer),
/// called on the client's I/O thread. Public calls are main-thread calls.
///
/// The current connection is read and replaced under one lock; every
/// completion checks, under that lock, that its connection is still the
/// current one and otherwise does nothing, so a closed or replaced connection
/// never reports anything. Completions hold the connection, never the client.
class SocketClient {
  public:
    /// Size of one read.
    static constexpr std::size_t MAX_READ = 8192;
    /// Receives (id, buffer) on the I/O thread.
    using EventSink = std::function<void(int, std::shared_ptr<ByteBuffer>)>;

    /// Main thread. Nothing connects yet. Completions run on `io` (null: the
    /// process-wide I/O thread), which must outlive every connection's
    /// pending work.
    explicit SocketClient(EventSink sink, IoThread* io = nullptr);
    /// Main thread. Closes the connection; its completions still pending on
    /// the I/O thread find it closed and report nothing.
    ~SocketClient();
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    /// Main thread. Nothing to prepare: each connection gets its own frame
    /// cutter, so a partial frame never carries over.
    void OnRegister() {}
    /// Main thread. Close(); the client may still connect again.
    void OnRemove();

    /// Main thread. Closes the current connection (reporting nothing) and
    /// begins connecting to host:port. An address that cannot be used closes
    /// and logs an error; a connect that fails later is logged and its socket
    /// closed, without an event. On success the sink gets (101, empty buffer).
    void ConnectServer(const std::string& host, int port);
    /// Main thread. ConnectServer(AppConst::SocketAddress, AppConst::SocketPort).
    void SendConnect();
    /// Main thread. Sends the buffer's bytes as one frame, then closes the
    /// buffer. Fails, sending nothing and leaving the buffer open, when the
    /// buffer cannot give its bytes or holds over 65,535 of them.
    BufferStatus SendMessage(ByteBuffer& buffer);
    /// Main thread. WriteMessage.
    BufferStatus SessionSend(std::span<const std::uint8_t> message) {
        return WriteMessage(message);
    }
    /// Main thread. Queues one frame on the connection (one write in flight,
    /// the caller never waits). Without an established connection it fires
    /// the out-event "onConnectStatus" false, every time, and sends nothing;
    /// that is not a failure. Fails for a message over 65,535 bytes.
    BufferStatus WriteMessage(std::span<const std::uint8_t> message);
    /// Main thread. Closes and forgets the current connection, connecting or
    /// not, reporting nothing; clears loggedIn. Repeatable.
    void Close();

    /// Any thread. Whether the current connection is established.
    bool connected() const;

    /// Cleared on every close; nothing reads it.
    static inline std::atomic<bool> loggedIn{false};

  private:
    struct Connection;
    struct Registry;

    void beginConnect(const std::shared_ptr<Connection>& conn, const std::string& host, int port);

    IoThread& m_io;
    std::shared_ptr<Registry> m_registry;
    EventSink m_sink;
};

}  // namespace pc::net
