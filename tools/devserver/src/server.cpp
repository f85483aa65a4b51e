// A standard header before the first asio header, so every file agrees on
// asio's handler allocator (see net/io_thread.hpp).
#include <cstdlib>

#include "devserver/server.hpp"

#include <fmt/format.h>
#include <zlib.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <array>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "devserver/request_cutter.hpp"
#include "net/aes_helper.hpp"
#include "net/byte_buffer.hpp"
#include "net/reply_cutter.hpp"
#include "net/template_framing.hpp"
#include "runtime/app/log.hpp"
#include "runtime/app/settings.hpp"

namespace pc::devserver {

using app::Log;
using asio::ip::tcp;
using net::Bytes;

namespace {

// Size of the read buffer inside each session. Larger messages arrive over several reads and are
// joined by the session's cutter.
constexpr std::size_t kReadSize = 64 * 1024;
// Length of the generated garbage; garbage given in the options is used at its own length.
constexpr std::size_t kGarbageSize = 4096;
// Requests kept for requests().
constexpr std::size_t kKeptRequests = 1024;
// The bomb inflates this far past the client's cap.
constexpr std::size_t kBombMargin = 1024 * 1024;

// One gzip member of `size` zero bytes: a few tens of kilobytes per 64 MiB.
Bytes buildBomb(std::size_t size) {
    // Zeroed, so zlib uses its default allocators.
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper, which is what a gzip reader expects.
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    static const std::array<std::uint8_t, 64 * 1024> zeros{};
    Bytes out;
    std::array<std::uint8_t, 16 * 1024> chunk{};
    std::size_t left = size;
    int flush = Z_NO_FLUSH;
    // Feeds the zeros in blocks of 64 KiB. For a size of 100 KiB the first pass takes 64 KiB
    // without flushing, and the second takes the remaining 36 KiB with Z_FINISH, which also ends
    // the outer loop. A size of 0 still makes one finishing pass.
    do {
        const std::size_t n = std::min(left, zeros.size());
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // zlib's next_in may be declared without const, but deflate only reads the input, so the
        // shared static block stays zero.
        zs.next_in = const_cast<Bytef*>(zeros.data());
        zs.avail_in = static_cast<uInt>(n);
        // A completely filled chunk means deflate may hold more output, so it is called again
        // until it leaves room to spare.
        do {
            zs.next_out = chunk.data();
            zs.avail_out = static_cast<uInt>(chunk.size());
            deflate(&zs, flush);
            out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return out;
}

// Frames of one batch back to back; the last one is where a fault acts.
struct Batch {
    // Sent as one unit, so the client may receive several frames in one read.
    Bytes bytes;
    // Offset of the last appended frame in bytes. breakStream cuts or rewrites from here and
    // leaves the earlier frames whole.
    std::size_t lastStart = 0;
    std::size_t frames = 0;
    // Replies and pushes, for the log.
    std::size_t replies = 0;
    std::size_t pushes = 0;

    // Appends a whole frame as net::encodeReply builds it, carrying `netCall`
    // (a frame encoded once at start-up serves every request).
    void append(std::span<const std::uint8_t> frame, std::int32_t netCall) {
        // Set before the insert, so that lastHead points at the new frame. The call number is
        // patched in this copy, which leaves the prepared frame unchanged for other requests and
        // connections.
        lastStart = bytes.size();
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        net::ReplyHeader h = net::ReplyHeader::read(lastHead());
        h.netCall = netCall;
        h.write(lastHead());
        ++frames;
    }

    // Needs at least one appended frame. The span points into bytes, so it must not be kept across
    // an append or a resize that may move the storage.
    std::span<std::uint8_t, net::kPackageHeadSize> lastHead() {
        return std::span<std::uint8_t, net::kPackageHeadSize>(bytes.data() + lastStart,
                                                              net::kPackageHeadSize);
    }
};

// A scripted reply to a game request. Replies without echo carry a finished frame whose call
// number is filled in by Batch::append; echo replies keep their flags and body, because their
// content depends on the request.
struct PreparedReply {
    std::int16_t event = 0;
    bool compress = false;
    bool encrypt = false;
    bool echo = false;
    nlohmann::json body;  // for echo replies, encoded per request
    Bytes frame;          // for the others, encoded once
};

// The template socket's counterpart of PreparedReply. It has no call number to patch, so a
// prepared frame goes out exactly as it is stored.
struct PreparedSocketReply {
    std::uint16_t id = 0;
    bool echo = false;
    nlohmann::json body;
    Bytes frame;  // for the others, framed once
};

// A template message: the id, then the body as one length-prefixed string.
net::CodecResult socketFrame(std::uint16_t id, const nlohmann::json& body, const Bytes* echo) {
    net::ByteBuffer b;
    b.WriteShort(id);
    // A null body yields a message of the id alone, without even a length prefix.
    if (!body.is_null()) {
        const Bytes text = bodyBytes(body, echo);
        net::BufferStatus st = b.WriteString(
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        if (!st)
            return {{}, st.error};
    }
    net::BufferRead<Bytes> message = b.ToBytes();
    if (!message)
        return {{}, message.error};
    // The buffer holds only the message; the framing around it is added here.
    return net::encodeTemplateFrame(message.value);
}

// The payload of a template message as the echo shows it: the one string
// the scripts wrote with WriteString, or the raw bytes when it is not that.
Bytes socketEcho(net::ByteBuffer& message) {
    Bytes rest;
    rest.reserve(message.remaining());
    // Reading consumes the buffer, so the message is empty afterwards and anything that needs
    // remaining() must run earlier.
    while (message.remaining() > 0)
        rest.push_back(message.ReadByte().value);
    if (rest.size() >= 2) {
        // The length prefix is two bytes, low byte first. For 03 00 61 62 63, n is 3 and 3 + 2
        // equals the 5 bytes present, so the echo is 61 62 63. If the sum differs, for example
        // because a second value follows the string, all the bytes are returned.
        const std::size_t n = rest[0] | (std::size_t{rest[1]} << 8);
        if (n + 2 == rest.size())
            return Bytes(rest.begin() + 2, rest.end());
    }
    return rest;
}

// True for the faults that damage or cut the stream, after which no further frame could be
// understood. Slow and Silent are not among them: they leave the frames' content alone, and pump
// and send deal with them.
bool breaksStream(Fault f) {
    return f == Fault::CloseMidFrame || f == Fault::OversizeLength || f == Fault::Reset ||
           f == Fault::GzipBomb || f == Fault::Garbage;
}

// Why a session ended. It selects the log line, and for a game session also the way the socket is
// closed and whether the client is counted as the one who closed.
enum class EndReason { ClientClosed, ServerClosed, Reset, Error };

// Declared ahead because Impl holds sets of both sessions, while the sessions' own code needs the
// complete Impl.
class GameSession;
class SocketSession;

}  // namespace

struct Server::Impl {
    explicit Impl(ServerOptions o) : options(std::move(o)), cipher(options.cipherKey) {}

    // Read-only once serving.
    ServerOptions options;
    // Built from options.cipherKey, so it must stay declared after options.
    net::AESHelper cipher;
    // Replies by the event of the request, in script order.
    std::map<std::int16_t, std::vector<PreparedReply>> game;
    // Push frames, encoded once.
    std::map<std::int16_t, std::vector<Bytes>> afterRequest;
    // Push frames by their delay after the connection opens. Pushes with the same delay share one
    // timer and one batch.
    std::map<std::chrono::milliseconds, std::vector<Bytes>> afterConnect;
    std::map<std::uint16_t, std::vector<PreparedSocketReply>> socket;
    Bytes garbage;
    // The length that Fault::OversizeLength announces; prepare sets it just above the client's cap
    // where that fits.
    std::int32_t oversizeLength = INT32_MAX;
    // The address and the ports are written before the thread starts and not changed later, so the
    // getters read them without a lock.
    std::string host;
    std::uint16_t gamePort = 0;
    std::uint16_t socketPort = 0;

    // Declared before the acceptors and the session sets, so it is destroyed after them; their
    // sockets and timers must not outlive it.
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    tcp::acceptor gameAcceptor{io};
    tcp::acceptor socketAcceptor{io};
    std::thread thread;

    // I/O thread only.
    std::optional<Bytes> bomb;
    // Keeps the open sessions reachable for closeAll and closeGames. A session enters when it is
    // accepted and removes itself in end.
    std::set<std::shared_ptr<GameSession>> games;
    std::set<std::shared_ptr<SocketSession>> sockets;
    int nextGame = 1;
    int nextSocket = 1;
    // Tells an accept handler that was already queued when closeAll ran to drop its connection.
    bool stopping = false;

    // Mutable, like changed, so that the const queries and waitFor can lock it.
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    ServerStats stats;                  // guarded by lock
    std::deque<RequestRecord> records;  // guarded by lock
    std::deque<Fault> faults;           // guarded by lock

    // Separate from lock, because stop holds it while joining the I/O thread, and that thread may
    // need lock to finish.
    std::mutex stopLock;
    bool stopped = false;  // guarded by stopLock

    template <class F>
    void update(F&& f) {
        {
            // The callback runs with lock held, so it must not take lock again. Waiters are
            // notified after the release and can then take it at once.
            std::lock_guard l(lock);
            f(stats);
        }
        changed.notify_all();
    }

    std::string prepare();
    // The bytes of a scripted body: a message of `type` when one is named.
    std::string typedBody(const std::string& type, const nlohmann::json& body, Bytes& out) const;
    const Bytes& bombBody();
    void acceptGame();
    void acceptSocket();
    void closeAll();
    void closeGames(bool reset);
};

namespace {

class GameSession : public std::enable_shared_from_this<GameSession> {
  public:
    GameSession(Server::Impl& server, tcp::socket socket, int id, Fault fault)
        : m_server(server),
          m_socket(std::move(socket)),
          m_id(id),
          m_fault(fault),
          m_cutter(server.options.limits.maxInflatedBody, server.cipher),
          m_slowTimer(server.io) {}

    // The session must already be owned by a shared_ptr, since the handlers take references
    // through shared_from_this.
    void start() {
        std::error_code ec;
        const tcp::endpoint peer = m_socket.remote_endpoint(ec);
        // Switches off Nagle's algorithm, so small frames are not held back to be merged with
        // later ones.
        m_socket.set_option(tcp::no_delay(true), ec);
        Log::info("devserver: game {}: connected from {}:{} (fault {})", m_id,
                  peer.address().to_string(), peer.port(), faultName(m_fault));
        auto self = shared_from_this();
        // One timer per distinct delay. A delay of 0 also goes through its timer, so those pushes
        // leave from a later handler and not from inside start.
        for (const auto& [delay, pushes] : m_server.afterConnect) {
            auto timer = std::make_unique<asio::steady_timer>(m_server.io);
            timer->expires_after(delay);
            timer->async_wait([self, d = delay](const std::error_code& e) {
                if (!e)
                    self->sendTimedPushes(d);
            });
            m_timers.push_back(std::move(timer));
        }
        read();
    }

    // Ends the session once; m_open turns later calls into no-ops. Handlers still pending run
    // afterwards, see m_open false and return without starting new work.
    void end(EndReason reason, std::string_view detail) {
        if (!m_open)
            return;
        m_open = false;
        // A cancelled wait completes with an error, and its handler then sends nothing and lets go
        // of the session.
        for (auto& t : m_timers)
            t->cancel();
        m_slowTimer.cancel();
        m_out.clear();
        std::error_code ignored;
        if (reason == EndReason::Reset) {
            // Linger 0: close sends RST instead of FIN.
            m_socket.set_option(asio::socket_base::linger(true, 0), ignored);
        } else {
            // Left out for a reset, because a shutdown would send a FIN ahead of the RST.
            m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        }
        m_socket.close(ignored);
        switch (reason) {
            case EndReason::ClientClosed:
                Log::info("devserver: game {}: closed by the client", m_id);
                break;
            case EndReason::ServerClosed:
                Log::info("devserver: game {}: closed by the server ({})", m_id, detail);
                break;
            case EndReason::Reset:
                Log::info("devserver: game {}: reset by the server ({})", m_id, detail);
                break;
            case EndReason::Error:
                Log::warning("devserver: game {}: ended: {}", m_id, detail);
                break;
        }
        // The counters change after the socket is closed, so a waitFor on gameEnded returns only
        // when the connection is really gone on this side.
        m_server.update([reason](ServerStats& s) {
            ++s.gameEnded;
            if (reason == EndReason::ClientClosed)
                ++s.gameClosedByClient;
        });
        // Gives up the set's reference. The callers still hold one, through their handler or
        // through a copy of the set, so the object survives until they return.
        m_server.games.erase(shared_from_this());
    }

  private:
    void read() {
        m_socket.async_read_some(
            asio::buffer(m_buffer),
            [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
                self->onRead(ec, n);
            });
    }

    void onRead(const std::error_code& ec, std::size_t n) {
        if (!m_open)
            return;
        // An orderly close by the client arrives as eof and is not an error, so it is told apart
        // before the general check.
        if (ec == asio::error::eof) {
            end(EndReason::ClientClosed, {});
            return;
        }
        if (ec) {
            end(EndReason::Error, ec.message());
            return;
        }
        // One read may complete several requests or none; handle runs inside this call for each
        // finished one.
        net::CodecStatus st =
            m_cutter.OnReceive(std::span<const std::uint8_t>(m_buffer.data(), n),
                               [this](ReceivedRequest&& r) { handle(std::move(r)); });
        // handle can end the session within the call above: a reset fault with nothing left to
        // write goes from send through pump to afterDrain and end. No new read may start then.
        if (!m_open)
            return;
        if (!st) {
            Log::error("devserver: game {}: the request stream cannot be cut any further: {}", m_id,
                       st.error);
            end(EndReason::Error, "undecodable request stream");
            return;
        }
        // The next read starts only after this one is fully handled, so m_buffer has one user at a
        // time.
        read();
    }

    void handle(ReceivedRequest&& r) {
        const net::RequestHeader& h = r.header;
        Log::info(
            "devserver: game {}: request event {} call {}: {} bytes, encrypt {}, "
            "compress {}{}",
            m_id, h.event, h.callId, h.bodyLength, h.encrypt, h.compress,
            r.inflated ? ", gzip body" : "");
        {
            std::lock_guard l(m_server.lock);
            ++m_server.stats.requests;
            m_server.records.push_back({r, m_id});
            // A long development session must not keep every body it saw.
            if (m_server.records.size() > kKeptRequests)
                m_server.records.pop_front();
        }
        m_server.changed.notify_all();
        if (!r.error.empty()) {
            Log::error("devserver: game {}: request event {} call {} not answered: {}", m_id,
                       h.event, h.callId, r.error);
            return;
        }

        logTypedRequest(r);
        Batch batch;
        auto it = m_server.game.find(h.event);
        if (it == m_server.game.end()) {
            Log::warning("devserver: game {}: no reply scripted for request event {}", m_id,
                         h.event);
        } else {
            for (const PreparedReply& reply : it->second) {
                if (!reply.echo) {
                    batch.append(reply.frame, h.callId);
                    ++batch.replies;
                    continue;
                }
                net::CodecResult frame =
                    net::encodeReply(reply.event, h.callId, bodyBytes(reply.body, &r.body),
                                     reply.compress, reply.encrypt, m_server.cipher);
                if (!frame) {
                    Log::error("devserver: game {}: reply to call {} not sent: {}", m_id, h.callId,
                               frame.error);
                    continue;
                }
                batch.append(frame.data, h.callId);
                ++batch.replies;
            }
        }
        auto pushes = m_server.afterRequest.find(h.event);
        if (pushes != m_server.afterRequest.end() && m_pushedAfter.insert(h.event).second) {
            for (const Bytes& push : pushes->second) {
                batch.append(push, 0);
                ++batch.pushes;
            }
        }
        send(std::move(batch));
    }

    // A request whose event the script gives a message type is shown as JSON.
    void logTypedRequest(const ReceivedRequest& r) const {
        const auto type = m_server.options.script.requests.find(r.header.event);
        if (type == m_server.options.script.requests.end() || !m_server.options.schema)
            return;
        std::string json;
        if (std::string why = m_server.options.schema->decode(type->second, r.body, json);
            !why.empty()) {
            Log::warning("devserver: game {}: request event {} call {}: {}", m_id, r.header.event,
                         r.header.callId, why);
            return;
        }
        Log::info("devserver: game {}: request event {} call {} is {} {}", m_id, r.header.event,
                  r.header.callId, type->second, json);
    }

    // Uses the delay as key again; it comes from the same map, which does not change while
    // serving, so at() finds it.
    void sendTimedPushes(std::chrono::milliseconds delay) {
        if (!m_open)
            return;
        Batch batch;
        for (const Bytes& push : m_server.afterConnect.at(delay)) {
            batch.append(push, 0);
            ++batch.pushes;
        }
        send(std::move(batch));
    }

    // The single way out for replies and pushes. An empty batch stops here and does not use up a
    // fault, so a stream-breaking fault acts on the first batch that has frames, be it an answer
    // or timed pushes.
    void send(Batch batch) {
        if (batch.frames == 0 || !m_open)
            return;
        // Withheld frames are not counted as sent, yet the requests behind them are recorded and
        // the connection stays open.
        if (m_fault == Fault::Silent) {
            Log::debug("devserver: game {}: silent, {} frames withheld", m_id, batch.frames);
            return;
        }
        if (m_broken) {
            Log::debug("devserver: game {}: {} frames dropped, the stream is broken", m_id,
                       batch.frames);
            return;
        }
        Log::debug("devserver: game {}: sending {} replies and {} pushes", m_id, batch.replies,
                   batch.pushes);
        if (breaksStream(m_fault)) {
            breakStream(batch);
            // Set after the one damaged batch, so later batches are dropped and the fault acts
            // once per connection.
            m_broken = true;
        }
        // Empty only when a reset fault removed the batch's sole frame. The batch is then counted
        // apart, since no write will complete for it.
        if (!batch.bytes.empty())
            m_out.push_back(std::move(batch.bytes));
        else
            m_emptyBatches += 1;
        pump();
    }

    // The fault takes the place of the batch's last frame.
    void breakStream(Batch& batch) {
        Bytes& bytes = batch.bytes;
        const std::size_t last = batch.lastStart;
        // Copied out first, because the cases below cut or overwrite the header that the log line
        // at the end names.
        const net::ReplyHeader replaced = net::ReplyHeader::read(batch.lastHead());
        switch (m_fault) {
            case Fault::CloseMidFrame: {
                // A frame is at least its 12-byte header, so half of it is
                // always some bytes and never all of them.
                bytes.resize(last + (bytes.size() - last) / 2);
                m_then = Then::CloseSend;
                break;
            }
            case Fault::OversizeLength: {
                // Only the announced length changes; the real body still follows, so the client
                // has to react to the header alone.
                net::ReplyHeader h = replaced;
                h.bodyLength = m_server.oversizeLength;
                h.write(batch.lastHead());
                break;
            }
            // The last frame goes entirely. Earlier frames are still written, and the reset comes
            // when the queue is empty.
            case Fault::Reset:
                bytes.resize(last);
                m_then = Then::Reset;
                break;
            case Fault::GzipBomb: {
                // The bomb is already a gzip stream, so it gets a header of its own.
                const Bytes& bomb = m_server.bombBody();
                net::ReplyHeader h = replaced;
                h.bodyLength = static_cast<std::int32_t>(bomb.size());
                // The flags must match the bytes that follow: plain gzip, not encrypted, whatever
                // the replaced reply used.
                h.encrypt = 0;
                h.compress = 1;
                // Keeps only the header's room of the last frame; the header is written into it
                // before the insert, which may move the storage.
                bytes.resize(last + net::kPackageHeadSize);
                h.write(batch.lastHead());
                bytes.insert(bytes.end(), bomb.begin(), bomb.end());
                break;
            }
            case Fault::Garbage:
                bytes.resize(last);
                bytes.insert(bytes.end(), m_server.garbage.begin(), m_server.garbage.end());
                break;
            default:
                break;
        }
        Log::info("devserver: game {}: fault {} acts in place of event {} call {}", m_id,
                  faultName(m_fault), replaced.eventType, replaced.netCall);
    }

    // Starts the next write if none is running. It may be called at any time: a running write, a
    // closed session or an empty queue is handled here.
    void pump() {
        if (m_writing || !m_open)
            return;
        // An empty queue with no write under way means all bytes were handed to the socket, so the
        // fault's closing step may follow.
        if (m_out.empty()) {
            afterDrain();
            return;
        }
        m_writing = true;
        // The batch stays in the queue until it is written. Batches added at the back of a deque
        // do not move it, so the buffer remains valid during the write.
        const Bytes& front = m_out.front();
        std::size_t n = front.size() - m_offset;
        // Slow mode writes one byte per operation, and m_offset remembers how far the front batch
        // has come.
        if (m_fault == Fault::Slow)
            n = 1;
        asio::async_write(m_socket, asio::buffer(front.data() + m_offset, n),
                          [self = shared_from_this()](const std::error_code& ec, std::size_t w) {
                              self->onWritten(ec, w);
                          });
    }

    void onWritten(const std::error_code& ec, std::size_t written) {
        m_writing = false;
        if (!m_open)
            return;
        if (ec) {
            end(EndReason::Error, "write failed: " + ec.message());
            return;
        }
        m_offset += written;
        // The batch counts as sent only when its last byte is written, which in slow mode takes as
        // many writes as it has bytes.
        if (m_offset == m_out.front().size()) {
            m_out.pop_front();
            m_offset = 0;
            m_server.update([](ServerStats& s) { ++s.batchesSent; });
        }
        // Waits between two bytes, not after the last one of the queue. A single batch of 30 bytes
        // with a delay of 10 ms has 29 waits, 290 ms in all. A delay of 0 skips the timer.
        if (m_fault == Fault::Slow && !m_out.empty() &&
            m_server.options.slowByteDelay.count() > 0) {
            m_slowTimer.expires_after(m_server.options.slowByteDelay);
            m_slowTimer.async_wait([self = shared_from_this()](const std::error_code& e) {
                if (!e)
                    self->pump();
            });
            return;
        }
        pump();
    }

    // Everything queued is out: the fault's last step.
    void afterDrain() {
        if (m_emptyBatches > 0) {
            // A reset that leaves nothing to send before it still counts as sent.
            const std::size_t n = m_emptyBatches;
            m_emptyBatches = 0;
            m_server.update([n](ServerStats& s) { s.batchesSent += n; });
        }
        const Then then = m_then;
        // Cleared before acting, because an empty queue can be reached again and the step must run
        // once.
        m_then = Then::Nothing;
        if (then == Then::CloseSend) {
            std::error_code ignored;
            // Only the sending side closes. Reading goes on, so the session ends when the client
            // closes in turn.
            m_socket.shutdown(tcp::socket::shutdown_send, ignored);
            Log::info("devserver: game {}: sending side closed in the middle of a frame", m_id);
        } else if (then == Then::Reset) {
            end(EndReason::Reset, "fault reset");
        }
    }

    // What afterDrain does once the queue is empty; breakStream sets it.
    enum class Then { Nothing, CloseSend, Reset };

    Server::Impl& m_server;
    tcp::socket m_socket;
    const int m_id;
    // Fixed at accept time; faults queued later only reach later connections.
    const Fault m_fault;
    // One per connection, since it holds the unfinished request between reads.
    RequestCutter m_cutter;
    std::array<std::uint8_t, kReadSize> m_buffer{};
    std::deque<Bytes> m_out;
    // Bytes of the front batch already written; back to 0 whenever that batch is removed.
    std::size_t m_offset = 0;
    std::size_t m_emptyBatches = 0;
    bool m_writing = false;
    asio::steady_timer m_slowTimer;
    std::vector<std::unique_ptr<asio::steady_timer>> m_timers;
    // Request events whose pushes this connection has already been given.
    std::set<std::int16_t> m_pushedAfter;
    bool m_broken = false;
    Then m_then = Then::Nothing;
    bool m_open = true;
};

// One connection of the template socket. It follows the same read, handle, pump and write cycle as
// GameSession and the same rules of lifetime and thread, but has no faults, timers or pushes. Each
// message is answered by one chunk holding its scripted replies.
class SocketSession : public std::enable_shared_from_this<SocketSession> {
  public:
    SocketSession(Server::Impl& server, tcp::socket socket, int id)
        : m_server(server), m_socket(std::move(socket)), m_id(id) {}

    void start() {
        std::error_code ec;
        const tcp::endpoint peer = m_socket.remote_endpoint(ec);
        m_socket.set_option(tcp::no_delay(true), ec);
        Log::info("devserver: socket {}: connected from {}:{}", m_id, peer.address().to_string(),
                  peer.port());
        read();
    }

    // Runs once, like GameSession::end. Any reason other than an error or a client close is logged
    // as closed by the server.
    void end(EndReason reason, std::string_view detail) {
        if (!m_open)
            return;
        m_open = false;
        m_out.clear();
        std::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        if (reason == EndReason::Error)
            Log::warning("devserver: socket {}: ended: {}", m_id, detail);
        else
            Log::info("devserver: socket {}: closed by the {}", m_id,
                      reason == EndReason::ClientClosed ? "client" : "server");
        m_server.update([](ServerStats& s) { ++s.socketEnded; });
        m_server.sockets.erase(shared_from_this());
    }

  private:
    void read() {
        m_socket.async_read_some(
            asio::buffer(m_buffer),
            [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
                self->onRead(ec, n);
            });
    }

    void onRead(const std::error_code& ec, std::size_t n) {
        if (!m_open)
            return;
        if (ec == asio::error::eof) {
            end(EndReason::ClientClosed, {});
            return;
        }
        if (ec) {
            end(EndReason::Error, ec.message());
            return;
        }
        net::CodecStatus st = m_cutter.OnReceive(std::span<const std::uint8_t>(m_buffer.data(), n),
                                                 [this](net::TemplateMessage&& m) { handle(m); });
        // No check of m_open is needed here: handle only queues and starts a write, and asio does
        // not run the completion inside the call that starts it, so the session is still open.
        if (!st) {
            Log::error("devserver: socket {}: {}", m_id, st.error);
            end(EndReason::Error, "undecodable message");
            return;
        }
        read();
    }

    void handle(net::TemplateMessage& m) {
        // The size has to be read here, because socketEcho empties the buffer further down.
        Log::info("devserver: socket {}: message {} ({} bytes after the id)", m_id, m.id,
                  m.buffer->remaining());
        m_server.update([](ServerStats& s) { ++s.socketMessages; });
        auto it = m_server.socket.find(m.id);
        if (it == m_server.socket.end()) {
            Log::warning("devserver: socket {}: no reply scripted for message {}", m_id, m.id);
            return;
        }
        // Taken once and shared by all echo replies, as the buffer can be read only once.
        const Bytes echo = socketEcho(*m.buffer);
        Chunk chunk;
        for (const PreparedSocketReply& reply : it->second) {
            if (!reply.echo) {
                chunk.bytes.insert(chunk.bytes.end(), reply.frame.begin(), reply.frame.end());
                ++chunk.replies;
                continue;
            }
            net::CodecResult frame = socketFrame(reply.id, reply.body, &echo);
            if (!frame) {
                Log::error("devserver: socket {}: reply {} to message {} not sent: {}", m_id,
                           reply.id, m.id, frame.error);
                continue;
            }
            chunk.bytes.insert(chunk.bytes.end(), frame.data.begin(), frame.data.end());
            ++chunk.replies;
        }
        // With an empty script list or only failed echo replies there is nothing to write.
        if (chunk.replies == 0)
            return;
        m_out.push_back(std::move(chunk));
        pump();
    }

    void pump() {
        // One write at a time; onWritten calls again, so queued chunks leave in the order of their
        // messages.
        if (m_writing || m_out.empty() || !m_open)
            return;
        m_writing = true;
        asio::async_write(m_socket, asio::buffer(m_out.front().bytes),
                          [self = shared_from_this()](const std::error_code& ec, std::size_t) {
                              self->onWritten(ec);
                          });
    }

    void onWritten(const std::error_code& ec) {
        m_writing = false;
        if (!m_open)
            return;
        if (ec) {
            end(EndReason::Error, "write failed: " + ec.message());
            return;
        }
        const std::size_t n = m_out.front().replies;
        m_out.pop_front();
        m_server.update([n](ServerStats& s) { s.socketRepliesSent += n; });
        pump();
    }

    // The reply count travels with the bytes, so that socketRepliesSent grows by the number of
    // replies when the write is complete.
    struct Chunk {
        Bytes bytes;
        std::size_t replies = 0;
    };

    Server::Impl& m_server;
    tcp::socket m_socket;
    const int m_id;
    net::TemplateFrameCutter m_cutter;
    std::array<std::uint8_t, kReadSize> m_buffer{};
    std::deque<Chunk> m_out;
    bool m_writing = false;
    bool m_open = true;
};

}  // namespace

std::string Server::Impl::typedBody(const std::string& type, const nlohmann::json& body,
                                    Bytes& out) const {
    if (type.empty()) {
        out = bodyBytes(body, nullptr);
        return {};
    }
    if (!options.schema)
        return fmt::format("type {} needs a schema (--schema)", type);
    return options.schema->encode(type, body, out);
}

std::string Server::Impl::prepare() {
    for (const auto& [event, replies] : options.script.game) {
        std::vector<PreparedReply>& out = game[event];
        for (const GameReply& r : replies) {
            PreparedReply p;
            // Requests are looked up by event, so the key is the request's own event.
            p.event = r.event.value_or(event);
            p.compress = r.compress;
            p.encrypt = r.encrypt;
            p.echo = r.echo;
            p.body = r.body;
            if (!r.echo) {
                Bytes body;
                if (std::string why = typedBody(r.type, r.body, body); !why.empty())
                    return fmt::format("reply script: game.{}: {}", event, why);
                net::CodecResult frame =
                    net::encodeReply(p.event, 0, body, r.compress, r.encrypt, cipher);
                if (!frame)
                    return fmt::format("reply script: game.{}: {}", event, frame.error);
                p.frame = std::move(frame.data);
            }
            out.push_back(std::move(p));
        }
    }
    for (const GamePush& push : options.script.pushes) {
        Bytes body;
        if (std::string why = typedBody(push.type, push.body, body); !why.empty())
            return fmt::format("reply script: pushes: {}", why);
        net::CodecResult frame =
            net::encodeReply(push.event, 0, body, push.compress, push.encrypt, cipher);
        if (!frame)
            return fmt::format("reply script: pushes: {}", frame.error);
        if (push.afterRequest)
            afterRequest[*push.afterRequest].push_back(std::move(frame.data));
        else
            afterConnect[push.afterConnect.value_or(std::chrono::milliseconds(0))].push_back(
                std::move(frame.data));
    }
    for (const auto& [id, replies] : options.script.socket) {
        std::vector<PreparedSocketReply>& out = socket[id];
        for (const SocketReply& r : replies) {
            PreparedSocketReply p;
            p.id = r.id;
            p.echo = r.echo;
            p.body = r.body;
            if (!r.echo) {
                net::CodecResult frame = socketFrame(r.id, r.body, nullptr);
                if (!frame)
                    return fmt::format("reply script: socket.{}: {}", id, frame.error);
                p.frame = std::move(frame.data);
            }
            out.push_back(std::move(p));
        }
    }

    if (!options.garbage.empty()) {
        garbage = options.garbage;
    } else {
        std::mt19937 rng(options.garbageSeed);
        garbage.resize(kGarbageSize);
        for (std::uint8_t& b : garbage)
            b = static_cast<std::uint8_t>(rng());
    }
    if (options.limits.maxReplyBody < static_cast<std::size_t>(INT32_MAX)) {
        oversizeLength = static_cast<std::int32_t>(options.limits.maxReplyBody + 1);
    } else {
        oversizeLength = INT32_MAX;
        Log::warning(
            "devserver: the client's reply body cap is the largest length a frame can "
            "announce; fault oversize-length cannot exceed it");
    }
    return {};
}

const Bytes& Server::Impl::bombBody() {
    // Built on first use and kept for later connections, so a server without this fault does not
    // spend the time or memory. With a cap of 64 MiB the content inflates to 65 MiB.
    if (!bomb) {
        const std::size_t size = options.limits.maxInflatedBody + kBombMargin;
        bomb = buildBomb(size);
        Log::info("devserver: gzip bomb ready: {} bytes that inflate to {}", bomb->size(), size);
    }
    return *bomb;
}

// Accepts one connection and then calls itself for the next, so one accept is pending until the
// server stops.
void Server::Impl::acceptGame() {
    gameAcceptor.async_accept([this](const std::error_code& ec, tcp::socket s) {
        if (stopping)
            return;
        if (ec) {
            // Closing the acceptor ends the pending accept this way. Other errors concern one
            // attempt, so accepting goes on.
            if (ec == asio::error::operation_aborted)
                return;
            Log::warning("devserver: accepting a game connection failed: {}", ec.message());
            acceptGame();
            return;
        }
        // A queued fault wins over the default and is used up by one connection. With Reset queued
        // and Slow as default, the next connection is reset and the one after it is slow.
        Fault fault = options.fault;
        {
            std::lock_guard l(lock);
            if (!faults.empty()) {
                fault = faults.front();
                faults.pop_front();
            }
            ++stats.gameAccepted;
        }
        changed.notify_all();
        auto session = std::make_shared<GameSession>(*this, std::move(s), nextGame++, fault);
        games.insert(session);
        session->start();
        acceptGame();
    });
}

void Server::Impl::acceptSocket() {
    socketAcceptor.async_accept([this](const std::error_code& ec, tcp::socket s) {
        if (stopping)
            return;
        if (ec) {
            if (ec == asio::error::operation_aborted)
                return;
            Log::warning("devserver: accepting a socket connection failed: {}", ec.message());
            acceptSocket();
            return;
        }
        update([](ServerStats& st) { ++st.socketAccepted; });
        auto session = std::make_shared<SocketSession>(*this, std::move(s), nextSocket++);
        sockets.insert(session);
        session->start();
        acceptSocket();
    });
}

// Runs on the I/O thread, posted by stop. Once it has closed the acceptors and ended the sessions,
// their handlers run out and io.run can return.
void Server::Impl::closeAll() {
    stopping = true;
    std::error_code ignored;
    gameAcceptor.close(ignored);
    socketAcceptor.close(ignored);
    // Iterates over a copy, because end erases the session from the original set; the copy also
    // keeps each session alive during the call.
    for (auto& s : std::set(sockets))
        s->end(EndReason::ServerClosed, "server stopping");
    for (auto& g : std::set(games))
        g->end(EndReason::ServerClosed, "server stopping");
}

void Server::Impl::closeGames(bool reset) {
    // A copy for the same reason as in closeAll. The acceptor stays open, so clients can
    // reconnect.
    for (auto& g : std::set(games))
        g->end(reset ? EndReason::Reset : EndReason::ServerClosed, "asked to close");
}

// Takes the cipher key and the size limits from the settings. A bad key returns the reason and
// leaves options untouched. An empty key is accepted here; start refuses it only when the script
// encrypts.
std::string applySettings(const app::Settings& settings, ServerOptions& options) {
    const std::string& key = settings.bodyCipherKey();
    const std::string source = settings.source().empty() ? "settings" : settings.source();
    if (!key.empty()) {
        std::string why = net::AESHelper::checkKey(key);
        if (!why.empty())
            return fmt::format("{}: \"bodyCipherKey\": {}", source, why);
    }
    options.cipherKey = key;
    options.limits = net::CodecLimits::fromSettings(settings);
    return {};
}

namespace {

// Opens, sets up, binds and listens. Each step runs only if the ones before it succeeded, so ec
// holds the first failure for the message.
std::string listen(tcp::acceptor& acceptor, const asio::ip::address& address, std::uint16_t port,
                   std::string_view what) {
    std::error_code ec;
    const tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol(), ec);
    // Set before bind, where it takes effect; on POSIX systems it allows a restart on the same
    // port while old connections are still in TIME_WAIT.
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return fmt::format("cannot listen for the {} on {}:{}: {}", what, address.to_string(), port,
                           ec.message());
    return {};
}

}  // namespace

Server::Started Server::start(ServerOptions options) {
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(options.host, ec);
    if (ec)
        return {nullptr, fmt::format("host '{}' is not a numeric IP address", options.host)};
    if (!options.cipherKey.empty()) {
        std::string why = net::AESHelper::checkKey(options.cipherKey);
        if (!why.empty())
            return {nullptr, "body cipher key: " + why};
    }
    if (options.script.needsSchema() && !options.schema)
        return {nullptr,
                "the reply script names message types, but no schema is loaded (--schema)"};
    if (options.cipherKey.empty() && options.script.needsCipher()) {
        return {nullptr,
                "the reply script encrypts bodies, but no body cipher key is set "
                "(\"bodyCipherKey\" in the settings)"};
    }
    if (!address.is_loopback())
        Log::warning("devserver: listening on {}, which is not a loopback address",
                     address.to_string());

    auto impl = std::make_unique<Impl>(std::move(options));
    impl->faults.assign(impl->options.faults.begin(), impl->options.faults.end());
    if (std::string why = impl->prepare(); !why.empty())
        return {nullptr, why};
    if (std::string why =
            listen(impl->gameAcceptor, address, impl->options.gamePort, "game protocol");
        !why.empty())
        return {nullptr, why};
    if (std::string why =
            listen(impl->socketAcceptor, address, impl->options.socketPort, "template socket");
        !why.empty())
        return {nullptr, why};
    impl->host = address.to_string();
    impl->gamePort = impl->gameAcceptor.local_endpoint().port();
    impl->socketPort = impl->socketAcceptor.local_endpoint().port();

    impl->guard.emplace(asio::make_work_guard(impl->io));
    impl->acceptGame();
    impl->acceptSocket();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] {
        for (;;) {
            try {
                raw->io.run();
                return;
            } catch (const std::exception& e) {
                Log::error("devserver: completion failed: {}", e.what());
            }
        }
    });
    return {std::unique_ptr<Server>(new Server(std::move(impl))), {}};
}

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// The thread uses Impl through a plain pointer, so it has to be joined before m_impl is destroyed.
Server::~Server() {
    stop();
}

// Closes everything and waits for the I/O thread. Further calls do nothing, and a call made at the
// same time waits on stopLock until the first has finished. It must not be called on the I/O
// thread, which cannot join itself.
void Server::stop() {
    std::lock_guard l(m_impl->stopLock);
    if (m_impl->stopped)
        return;
    m_impl->stopped = true;
    Impl* impl = m_impl.get();
    // Posted, since sessions and acceptors may only be touched on the I/O thread. The guard is
    // released afterwards, so run returns as soon as the closing is done.
    asio::post(impl->io, [impl] { impl->closeAll(); });
    impl->guard.reset();
    if (impl->thread.joinable())
        impl->thread.join();
}

std::uint16_t Server::gamePort() const {
    return m_impl->gamePort;
}

std::uint16_t Server::socketPort() const {
    return m_impl->socketPort;
}

const std::string& Server::host() const {
    return m_impl->host;
}

std::string Server::listeningLine() const {
    return fmt::format("devserver: listening game={}:{} socket={}:{}", m_impl->host,
                       m_impl->gamePort, m_impl->host, m_impl->socketPort);
}

// Callable from other threads. Queued faults go to the next accepted game connections in order,
// one each.
void Server::queueFault(Fault fault) {
    std::lock_guard l(m_impl->lock);
    m_impl->faults.push_back(fault);
}

void Server::closeGameConnections(bool reset) {
    Impl* impl = m_impl.get();
    // Returns before the connections are closed; a caller that needs them gone can wait for
    // gameEnded with waitFor.
    asio::post(impl->io, [impl, reset] { impl->closeGames(reset); });
}

// Returns a copy, so the values belong to one moment and do not change under the caller.
ServerStats Server::stats() const {
    std::lock_guard l(m_impl->lock);
    return m_impl->stats;
}

std::vector<RequestRecord> Server::requests() const {
    std::lock_guard l(m_impl->lock);
    // Copies the kept records, oldest first, at most the last 1024, including their bodies.
    return std::vector<RequestRecord>(m_impl->records.begin(), m_impl->records.end());
}

// Tests the condition at once and after every notification, and returns its last result when the
// time is up. The condition runs with lock held, so it must look only at the stats it is given;
// calling stats, requests or queueFault from it would block for good.
bool Server::waitFor(const std::function<bool(const ServerStats&)>& done,
                     std::chrono::milliseconds timeout) const {
    std::unique_lock l(m_impl->lock);
    return m_impl->changed.wait_for(l, timeout, [&] { return done(m_impl->stats); });
}

}  // namespace pc::devserver
