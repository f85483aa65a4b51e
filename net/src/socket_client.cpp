/*
 * Keeps one TCP connection that carries template frames. Public methods run on the caller's thread
 * and decide which connection is held; the socket work is posted to the I/O thread, where a
 * Connection connects, reads and writes. Received messages and the start and end of a connection
 * leave through the sink as numbered events with a buffer. The shared Registry names the current
 * connection: a completion queues events only while its connection is the one held, so none arrive
 * from it after Close().
 */
#include "net/socket_client.hpp"

#include <asio/connect.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <array>
#include <deque>
#include <utility>
#include <vector>

#include "framework/app_const.hpp"
#include "net/event_queue.hpp"
#include "net/io_thread.hpp"
#include "net/template_framing.hpp"
#include "runtime/app/log.hpp"
#include "socket_timeouts.hpp"

namespace pc::net {

using app::Log;
using asio::ip::tcp;

std::string_view disTypeName(DisType dis) {
    return dis == DisType::Exception ? "Exception" : "Disconnect";
}

// The one lock of the client: the current connection's identity. Shared with
// the connections so that their completions can ask whether they still count.
struct SocketClient::Registry {
    std::mutex lock;
    std::shared_ptr<Connection> held;  // guarded by lock
};

// One connection attempt and, once established, its stream. Everything but
// `connected` is touched on the I/O thread only.
struct SocketClient::Connection : std::enable_shared_from_this<Connection> {
    Connection(asio::io_context& io, std::shared_ptr<Registry> registry, EventSink sink)
        : socket(io), resolver(io), m_registry(std::move(registry)), m_sink(std::move(sink)) {}

    tcp::socket socket;
    tcp::resolver resolver;
    // Atomic because connected() and WriteMessage() read it from other threads, while shutdown()
    // clears it without the registry lock.
    std::atomic<bool> connected{false};
    std::array<std::uint8_t, MAX_READ> readBuffer{};
    TemplateFrameCutter cutter;
    std::deque<Bytes> writes;
    bool writing = false;

    // The caller must hold the registry lock.
    bool isCurrentLocked() const { return m_registry->held.get() == this; }

    // I/O thread. Closes the socket and cancels whatever is pending on it.
    void shutdown() {
        connected = false;
        resolver.cancel();
        asio::error_code ignored;
        socket.close(ignored);
        writes.clear();
    }

    // I/O thread. Queues the events while the connection is still current;
    // the lock is held across, so a Close racing with a completion either
    // comes first (nothing queued) or after (all queued).
    template <class F>
    bool whileCurrent(F&& f) {
        std::lock_guard lock(m_registry->lock);
        if (!isCurrentLocked())
            return false;
        // The lock is not recursive, so `f` and the sink called from it must not call SocketClient
        // methods that take it.
        f();
        return true;
    }

    void emit(int id, std::shared_ptr<ByteBuffer> buffer) { m_sink(id, std::move(buffer)); }

    void connectTo(const tcp::endpoint& endpoint) {
        // The socket is opened by hand so that the options are in place before the connect; the
        // first step to fail ends the attempt.
        asio::error_code ec;
        socket.open(endpoint.protocol(), ec);
        if (!ec)
            socket.set_option(tcp::no_delay(true), ec);
        if (!ec)
            ec = setSocketTimeouts(socket.native_handle());
        if (ec) {
            failConnect(ec.message());
            return;
        }
        socket.async_connect(endpoint, [self = shared_from_this()](const asio::error_code& e) {
            self->OnConnect(e);
        });
    }

    // Only an attempt that is still current is logged: after Close() the cancelled operation ends
    // here too, and that is no failure.
    void failConnect(const std::string& why) {
        // The completion holds this connection, so it may be forgotten here.
        const bool current = whileCurrent([this] { m_registry->held.reset(); });
        shutdown();
        if (current)
            Log::error("SocketClient: connect failed: {}", why);
    }

    void OnConnect(const asio::error_code& ec) {
        if (ec) {
            failConnect(ec.message());
            return;
        }
        // The Connect event is queued before the first read starts, so it precedes every message
        // of this connection.
        const bool current = whileCurrent([this] {
            connected = true;
            emit(Protocal::Connect, ByteBuffer::create());
        });
        if (!current) {
            shutdown();
            return;
        }
        beginRead();
    }

    void beginRead() {
        socket.async_read_some(asio::buffer(readBuffer),
                               [self = shared_from_this()](const asio::error_code& e,
                                                           std::size_t n) { self->OnRead(e, n); });
    }

    void OnRead(const asio::error_code& ec, std::size_t n) {
        if (ec == asio::error::eof || (!ec && n < 1)) {
            OnDisconnected(DisType::Disconnect, "bytesRead < 1");
            return;
        }
        if (ec) {
            OnDisconnected(DisType::Exception, ec.message());
            return;
        }
        // Messages are collected without the lock and then queued together, all or none.
        std::vector<TemplateMessage> messages;
        const CodecStatus cut = cutter.OnReceive(
            std::span(readBuffer.data(), n),
            [&messages](TemplateMessage&& m) { messages.push_back(std::move(m)); });
        const bool current = whileCurrent([&] {
            for (TemplateMessage& m : messages)
                emit(m.id, std::move(m.buffer));
        });
        if (!current) {
            shutdown();
            return;
        }
        // Tested after the messages are queued: those cut before the fault are still delivered,
        // followed by the Exception event.
        if (!cut) {
            OnDisconnected(DisType::Exception, cut.error);
            return;
        }
        beginRead();
    }

    // Ends an established connection. The event id is also written into the buffer as a 16-bit
    // number. A connection that is no longer current queues nothing but still closes its socket.
    void OnDisconnected(DisType dis, const std::string& msg) {
        const int code = dis == DisType::Exception ? Protocal::Exception : Protocal::Disconnect;
        whileCurrent([&] {
            // Logged before the event is queued, so the line is there once
            // the scripts hear of the end.
            Log::error("Connection was closed by the server:>{} Distype:>{}", msg,
                       disTypeName(dis));
            auto buffer = ByteBuffer::create();
            buffer->WriteShort(static_cast<std::uint16_t>(code));
            emit(code, std::move(buffer));
            m_registry->held.reset();
        });
        shutdown();
        loggedIn = false;
    }

    void queueWrite(Bytes frame) {
        // A frame posted before a close may arrive after it; the closed socket is the sign to drop
        // it.
        if (!socket.is_open())
            return;
        writes.push_back(std::move(frame));
        if (!writing)
            writeNext();
    }

    void writeNext() {
        if (writes.empty()) {
            writing = false;
            return;
        }
        // Stays true until the completion, so queueWrite() only appends meanwhile and two writes
        // never overlap on the socket.
        writing = true;
        asio::async_write(socket, asio::buffer(writes.front()),
                          [self = shared_from_this()](const asio::error_code& e, std::size_t) {
                              self->OnWrite(e);
                          });
    }

    void OnWrite(const asio::error_code& ec) {
        writing = false;
        // shutdown() may have emptied the queue while this write was pending.
        if (!writes.empty())
            writes.pop_front();
        if (ec) {
            // The connection stays as it is; the read side notices a broken
            // stream. Frames behind the failed one would fail the same way.
            if (ec != asio::error::operation_aborted)
                Log::error("OnWrite--->>>{}", ec.message());
            writes.clear();
            return;
        }
        writeNext();
    }

  private:
    std::shared_ptr<Registry> m_registry;
    EventSink m_sink;
};

// The registry is a shared object because connections can outlive the client and still need to ask
// it.
SocketClient::SocketClient(EventSink sink, IoThread* io)
    : m_io(io ? *io : IoThread::process()),
      m_registry(std::make_shared<Registry>()),
      m_sink(std::move(sink)) {}

SocketClient::~SocketClient() {
    Close();
}

void SocketClient::OnRemove() {
    Close();
}

// Takes effect at once for the caller: with `held` empty, no further event of the old connection
// is queued. The socket itself is closed later on the I/O thread, which alone touches it, and the
// posted handler keeps the connection alive until then.
void SocketClient::Close() {
    std::shared_ptr<Connection> old;
    {
        std::lock_guard lock(m_registry->lock);
        old = std::move(m_registry->held);
        m_registry->held.reset();
    }
    if (old)
        asio::post(m_io.context(), [old] { old->shutdown(); });
    loggedIn = false;
}

bool SocketClient::connected() const {
    std::lock_guard lock(m_registry->lock);
    return m_registry->held && m_registry->held->connected;
}

void SocketClient::SendConnect() {
    ConnectServer(framework::AppConst::SocketAddress, framework::AppConst::SocketPort);
}

// Unusable arguments are logged and leave the client closed. Port 0 is refused here.
void SocketClient::ConnectServer(const std::string& host, int port) {
    Close();
    if (host.empty() || port < 1 || port > 65535) {
        Log::error("SocketClient: cannot connect to '{}' port {}: {}", host, port,
                   host.empty() ? "no address" : "the port is not between 1 and 65535");
        return;
    }
    auto conn = std::make_shared<Connection>(m_io.context(), m_registry, m_sink);
    {
        // The connection must be held before the connect is posted, or its completions would find
        // it not current and give up.
        std::lock_guard lock(m_registry->lock);
        m_registry->held = conn;
    }
    beginConnect(conn, host, port);
}

void SocketClient::beginConnect(const std::shared_ptr<Connection>& conn, const std::string& host,
                                int port) {
    asio::error_code ec;
    // A numeric address needs no lookup; a host that does not parse as one goes to the resolver.
    const asio::ip::address address = asio::ip::make_address(host, ec);
    const auto portNumber = static_cast<std::uint16_t>(port);
    if (!ec) {
        // Posted behind the close of the previous connection, so the old
        // socket is gone before the new one opens.
        asio::post(m_io.context(), [conn, endpoint = tcp::endpoint(address, portNumber)] {
            conn->connectTo(endpoint);
        });
        return;
    }
    // Posted because the resolver, like the socket, belongs to the I/O thread.
    asio::post(m_io.context(), [conn, host, portNumber] {
        conn->resolver.async_resolve(
            host, std::to_string(portNumber),
            [conn](const asio::error_code& e, const tcp::resolver::results_type& results) {
                if (e || results.empty()) {
                    conn->failConnect(e ? e.message() : "no address found");
                    return;
                }
                // Only the first address found is tried.
                conn->connectTo(results.begin()->endpoint());
            });
    });
}

// The buffer is closed only when WriteMessage() reports no error; otherwise it is left to the
// caller as it was.
BufferStatus SocketClient::SendMessage(ByteBuffer& buffer) {
    BufferRead<Bytes> bytes = buffer.ToBytes();
    if (!bytes)
        return {"SocketClient.SendMessage: " + bytes.error};
    BufferStatus sent = WriteMessage(bytes.value);
    if (sent)
        buffer.Close();
    return sent;
}

// An error means that the message could not be framed. A missing connection is reported by the
// event instead, and the status returned is then the same as after a success.
BufferStatus SocketClient::WriteMessage(std::span<const std::uint8_t> message) {
    CodecResult frame = encodeTemplateFrame(message);
    if (!frame)
        return {frame.error};
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard lock(m_registry->lock);
        if (m_registry->held && m_registry->held->connected)
            conn = m_registry->held;
    }
    if (!conn) {
        Event::fireOut("onConnectStatus", {false});
        return {};
    }
    // The write queue belongs to the I/O thread, so the frame is handed over instead of being
    // written here.
    asio::post(m_io.context(), [conn, bytes = std::move(frame.data)]() mutable {
        conn->queueWrite(std::move(bytes));
    });
    return {};
}

}  // namespace pc::net
