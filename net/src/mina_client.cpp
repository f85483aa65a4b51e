#include "net/mina_client.hpp"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <deque>
#include <vector>

#include "net/aes_helper.hpp"
#include "net/dbg.hpp"
#include "net/event_queue.hpp"
#include "net/io_thread.hpp"
#include "net/reply_cutter.hpp"
#include "runtime/app/log.hpp"
#include "socket_timeouts.hpp"

namespace pc::net {

namespace {

using asio::ip::tcp;

constexpr std::string_view kSendInEvent = "SendClientCall";

std::mutex& appLock() {
    static std::mutex lock;
    return lock;
}

// Holds a strong reference, so the client lives at least until the slot changes. Callers must hold
// appLock() while they use the returned reference.
std::shared_ptr<MinaClient>& appSlot() {
    static std::shared_ptr<MinaClient> slot;
    return slot;
}

}  // namespace

// One connection attempt. Everything here except the buffer is guarded by the
// client's lock; the buffer is written only by the one outstanding read.
struct MinaClient::Connection {
    Connection(asio::io_context& io, const CodecLimits& limits, AESHelper& cipher)
        : socket(io), resolver(io), cutter(limits, cipher), readBuffer(MAX_READ) {}

    tcp::socket socket;
    tcp::resolver resolver;
    // Keeps the incomplete tail of a frame between reads, so it must belong to one connection:
    // bytes left from an old stream would be taken for the start of the new one.
    ReplyCutter cutter;
    std::vector<std::uint8_t> readBuffer;
    std::deque<Bytes> writes;  // front is in flight while `writing`
    bool writing = false;
    bool connected = false;
    bool closed = false;
};

MinaClient::Created MinaClient::create() {
    return create(Options{});
}

// Returns a client, or an error text when the slot is taken. The client is built before the slot
// is checked; one that finds it taken is dropped on return, after the app lock is released.
MinaClient::Created MinaClient::create(Options options) {
    auto client = std::make_shared<MinaClient>(Private{}, options);
    {
        std::lock_guard lock(appLock());
        if (appSlot())
            return {nullptr, std::string(kOnlyOneInstance)};
        appSlot() = client;
    }
    app::Log::info("clientapp::start()");
    // This cannot move into the constructor: installEvents() calls shared_from_this(), which needs
    // a shared_ptr that already owns the client.
    client->installEvents();
    client->initMinaClient();
    return {client, {}};
}

MinaClient::MinaClient(Private, Options options)
    : m_io(options.io ? *options.io : IoThread::process()),
      m_queue(options.queue ? *options.queue : Event::queue()),
      m_cipher(options.cipher ? *options.cipher : AESHelper::getInstance()),
      m_limits(options.limits),
      m_encoder(m_cipher, options.clock) {}

MinaClient::~MinaClient() {
    // Forgetting the connection always closes its socket, so no completion
    // of it stays pending against a client that is gone.
    std::lock_guard lock(m_lock);
    closeLocked();
}

std::shared_ptr<MinaClient> MinaClient::app() {
    std::lock_guard lock(appLock());
    return appSlot();
}

void MinaClient::setApp(std::shared_ptr<MinaClient> client) {
    {
        std::lock_guard lock(appLock());
        appSlot().swap(client);
    }
    // The replaced client (possibly its last owner) goes away outside the lock.
    client.reset();
}

const EventMethods<MinaClient>& MinaClient::eventMethods() {
    static const EventMethods<MinaClient> methods = std::move(
        EventMethods<MinaClient>().add(std::string(kSendInEvent), &MinaClient::sendFromEvent));
    return methods;
}

void MinaClient::installEvents() {
    std::shared_ptr<MinaClient> self = shared_from_this();
    m_queue.registerIn(kSendInEvent, self, kSendInEvent);
}

void MinaClient::initMinaClient() {
    OnRegister();
}

void MinaClient::OnRegister() {
    std::lock_guard lock(m_lock);
    m_registered = true;
    if (m_client)
        m_client->cutter.reset();
}

void MinaClient::OnRemove() {
    // reset() takes and frees the lock itself, so it must run before the lock is taken here.
    reset();
    std::lock_guard lock(m_lock);
    m_registered = false;
}

// Closes the connection, leaves the queue and frees the slot, but only if the slot still holds
// this client, since setApp() may have put another there. `self` is declared before the app lock
// and so released after it, which keeps the destructor from running under that lock.
void MinaClient::destroy() {
    Dbg::WARNING_MSG("MinaClient::destroy()");
    OnRemove();
    const std::shared_ptr<MinaClient> self = shared_from_this();
    m_queue.deregisterIn(self);
    std::lock_guard lock(appLock());
    if (appSlot() == self)
        appSlot().reset();
}

std::int32_t MinaClient::callID() const {
    return m_encoder.callID();
}

bool MinaClient::hasDisConect() const {
    std::lock_guard lock(m_lock);
    return m_hasDisConect;
}

bool MinaClient::NetIsConnect() const {
    std::lock_guard lock(m_lock);
    return m_client && m_client->connected;
}

void MinaClient::Close() {
    std::lock_guard lock(m_lock);
    closeLocked();
}

void MinaClient::reset() {
    std::lock_guard lock(m_lock);
    resetLocked();
}

void MinaClient::OnDisconnected(std::string_view msg) {
    std::lock_guard lock(m_lock);
    disconnectedLocked(msg);
}

// Calling it again does nothing, since m_client is empty by then. The Connection object itself
// lives on until its pending completions, which hold it by shared_ptr, are gone.
void MinaClient::closeLocked() {
    if (!m_client)
        return;
    std::shared_ptr<Connection> conn = std::move(m_client);
    m_client.reset();
    conn->closed = true;
    conn->connected = false;
    conn->writes.clear();
    // Cancel whatever is pending, connecting or not; the completions then see
    // that their connection is no longer current and do nothing.
    conn->resolver.cancel();
    // Errors are ignored because the socket may not be connected, or even open, yet.
    std::error_code ignored;
    conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
    conn->socket.close(ignored);
}

void MinaClient::resetLocked() {
    m_queue.clearFiredEvents();
    closeLocked();
}

void MinaClient::disconnectedLocked(std::string_view msg) {
    app::Log::error("log:OnDisconnected:{}", msg);
    // The reset empties the queue, so a status queued before it would be lost together with the
    // replies.
    resetLocked();
    connectStatusLocked(false);
}

// Reports a failure at most once per ConnectServer(). For example, a failed write closes the
// connection and queues false; a send() caught between its two checks then comes here with false
// as well and returns at the flag. Success leaves the flag alone; ConnectServer() clears it.
void MinaClient::connectStatusLocked(bool success) {
    if (!success) {
        if (m_hasDisConect)
            return;
        m_hasDisConect = true;
    }
    m_queue.fireOut(kConnectStatusEvent, EventArgs{success});
}

bool MinaClient::currentLocked(const std::shared_ptr<Connection>& conn) const {
    return m_client == conn && !conn->closed;
}

// Does not wait for the connection; the outcome comes as a connect status event. The previous
// connection is closed and the call counter reset even when the arguments turn out to be unusable.
// Port 0 passes the check here, 65536 does not.
void MinaClient::ConnectServer(std::string_view host, int port) {
    std::lock_guard lock(m_lock);
    closeLocked();
    m_hasDisConect = false;
    m_encoder.resetCallId();

    std::string problem;
    if (host.empty())
        problem = "host is empty";
    else if (port < 0 || port > 65535)
        problem = fmt::format("port {} is out of range 0..65535", port);
    if (!problem.empty()) {
        resetLocked();
        connectStatusLocked(false);
        app::Log::warning("log:ConnectServer{}", problem);
        return;
    }

    auto conn = std::make_shared<Connection>(m_io.context(), m_limits, m_cipher);
    m_client = conn;
    // The completions hold the client weakly and the connection strongly: a pending operation does
    // not prolong the client's life, but its socket and buffers stay valid.
    std::weak_ptr<MinaClient> weak = weak_from_this();
    conn->resolver.async_resolve(
        std::string(host), std::to_string(port),
        [weak, conn](const std::error_code& ec, tcp::resolver::results_type results) {
            auto self = weak.lock();
            if (!self)
                return;
            // OnConnect() takes the lock itself, so this branch must come before the lock below.
            if (ec) {
                // A name that does not resolve fails like a refused connect.
                self->OnConnect(conn, ec);
                return;
            }
            std::lock_guard lock(self->m_lock);
            if (!self->currentLocked(conn))
                return;
            // Tries the resolved endpoints in turn until one accepts, so an error here means that
            // none did.
            asio::async_connect(conn->socket, results,
                                [weak, conn](const std::error_code& cec, const tcp::endpoint&) {
                                    if (auto s = weak.lock())
                                        s->OnConnect(conn, cec);
                                });
        });
}

void MinaClient::OnConnect(const std::shared_ptr<Connection>& conn, const std::error_code& ec) {
    std::lock_guard lock(m_lock);
    if (!currentLocked(conn))
        return;
    if (ec) {
        Dbg::WARNING_MSG(fmt::format("连接服务器失败! err: {} ({}:{})", ec.message(),
                                     ec.category().name(), ec.value()));
        connectStatusLocked(false);
        return;
    }
    std::error_code optionError;
    conn->socket.set_option(tcp::no_delay(true), optionError);
    // Writes are tried at once on the sending thread (see startWriteLocked)
    // and must never block it.
    conn->socket.non_blocking(true, optionError);
    setSocketTimeouts(conn->socket.native_handle());
    conn->connected = true;
    // Status true is queued under the lock that the read completion takes,
    // so it comes before any reply of this connection.
    startReadLocked(conn);
    connectStatusLocked(true);
}

// One read is outstanding at a time: OnRead() starts the next only after the bytes have been cut,
// because both use the same buffer.
void MinaClient::startReadLocked(const std::shared_ptr<Connection>& conn) {
    std::weak_ptr<MinaClient> weak = weak_from_this();
    conn->socket.async_read_some(asio::buffer(conn->readBuffer),
                                 [weak, conn](const std::error_code& ec, std::size_t n) {
                                     if (auto self = weak.lock())
                                         self->OnRead(conn, ec, n);
                                 });
}

void MinaClient::OnRead(const std::shared_ptr<Connection>& conn, const std::error_code& ec,
                        std::size_t bytesRead) {
    std::lock_guard lock(m_lock);
    if (!currentLocked(conn) || !conn->connected)
        return;
    if (ec == asio::error::eof || (!ec && bytesRead < 1)) {
        disconnectedLocked("bytesRead < 1");
        return;
    }
    if (ec) {
        disconnectedLocked(ec.message());
        return;
    }
    // The replies of one read reach the queue together: one lock for the
    // whole read instead of one per frame, with their bodies back to back
    // in storage that earlier deliveries handed back.
    CodecStatus status = conn->cutter.OnReceive(
        std::span<const std::uint8_t>(conn->readBuffer.data(), bytesRead), m_replies);
    if (!status) {
        // Whatever the read cut before the fault would be dropped with the
        // rest of the queue at once.
        m_replies.clear();
        disconnectedLocked(status.error);
        return;
    }
    m_queue.fireOutPackets(kReplyEventName, m_replies);
    startReadLocked(conn);
}

void MinaClient::startWriteLocked(const std::shared_ptr<Connection>& conn) {
    if (conn->writing)
        return;
    // A request that the socket takes whole right away (nearly every one)
    // is sent from this thread: no completion to wake the I/O thread for,
    // which would cost a wake-up just before the replies need it. What the
    // socket does not take, and any failure, goes the asynchronous way,
    // which reports failures as before.
    while (!conn->writes.empty()) {
        Bytes& front = conn->writes.front();
        std::error_code ec;
        const std::size_t n = conn->socket.write_some(asio::buffer(front), ec);
        if (ec || n < front.size()) {
            front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
            break;
        }
        conn->writes.pop_front();
    }
    if (conn->writes.empty())
        return;
    conn->writing = true;
    std::weak_ptr<MinaClient> weak = weak_from_this();
    // The frame stays in the queue (and alive) until its write completes.
    asio::async_write(conn->socket, asio::buffer(conn->writes.front()),
                      [weak, conn](const std::error_code& ec, std::size_t) {
                          if (auto self = weak.lock())
                              self->OnWrite(conn, ec);
                      });
}

void MinaClient::OnWrite(const std::shared_ptr<Connection>& conn, const std::error_code& ec) {
    std::lock_guard lock(m_lock);
    if (!currentLocked(conn) || !conn->connected)
        return;
    conn->writing = false;
    // A frame may have gone out in part, so the stream cannot be continued. Replies already queued
    // are kept here, unlike after a read failure.
    if (ec) {
        app::Log::warning("log:OnWrite--->>>{}", ec.message());
        closeLocked();
        connectStatusLocked(false);
        return;
    }
    conn->writes.pop_front();
    startWriteLocked(conn);
}

// Common path of the public send methods. Returns -1 when there is no connection or encoding
// fails, otherwise the call number, even if the connection is lost during encoding. The first
// check keeps a request that cannot be sent from using up a call number.
int MinaClient::send(Send kind, int requestEvent, std::span<const std::uint8_t> body, bool bZip,
                     bool bEncrypt) {
    {
        std::lock_guard lock(m_lock);
        if (!m_client || !m_client->connected)
            return -1;
    }
    // Encoding (cipher, gzip) runs outside the lock; only the main thread
    // encodes, so the call counter needs none.
    EncodedRequest request;
    switch (kind) {
        case Send::Plain:
            request = m_encoder.clientCall(requestEvent, body, bZip, bEncrypt);
            break;
        case Send::Zip:
            request = m_encoder.clientCallWithZip(requestEvent, body, bZip, bEncrypt);
            break;
        case Send::Text:
            request = m_encoder.clientCallByString(
                requestEvent,
                std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
            break;
    }
    if (!request) {
        app::Log::error("MinaClient: request event {} not sent: {}", requestEvent, request.error);
        return -1;
    }
    std::lock_guard lock(m_lock);
    if (!m_client || !m_client->connected) {
        // The connection went away between the check and the write.
        connectStatusLocked(false);
        return request.callId;
    }
    m_client->writes.push_back(std::move(request.frame));
    startWriteLocked(m_client);
    return request.callId;
}

int MinaClient::SendClientCall(int requestEvent, std::span<const std::uint8_t> protobuf, bool bZip,
                               bool bEncrypt) {
    return send(Send::Plain, requestEvent, protobuf, bZip, bEncrypt);
}

int MinaClient::SendClientCallWithZip(int requestEvent, std::span<const std::uint8_t> protobuf,
                                      bool bZip, bool bEncrypt) {
    return send(Send::Zip, requestEvent, protobuf, bZip, bEncrypt);
}

// Both flags are accepted but ignored; text goes out encrypted and not zipped.
int MinaClient::SendClienCallByString(int requestEvent, std::string_view protobuf, bool, bool) {
    return send(Send::Text, requestEvent,
                std::span<const std::uint8_t>(
                    reinterpret_cast<const std::uint8_t*>(protobuf.data()), protobuf.size()),
                false, true);
}

int MinaClient::SendClientParamCall(int requestEvent, std::string_view protobuf, bool bZip,
                                    bool bEncrypt) {
    return SendClienCallByString(requestEvent, protobuf, bZip, bEncrypt);
}

// Target of the queue's in-event. The call number is dropped, as nothing here waits for it.
void MinaClient::sendFromEvent(int requestEvent, Bytes protobuf, bool bZip, bool bEncrypt) {
    SendClientCall(requestEvent, protobuf, bZip, bEncrypt);
}

}  // namespace pc::net
