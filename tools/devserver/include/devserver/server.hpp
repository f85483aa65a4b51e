#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devserver/fault.hpp"
#include "devserver/message_schema.hpp"
#include "devserver/reply_script.hpp"
#include "devserver/request_cutter.hpp"
#include "net/body_codec.hpp"

namespace pc::app {
class Settings;
}

namespace pc::devserver {

/// Default ports of the two protocols.
inline constexpr std::uint16_t kDefaultGamePort = 6690;
inline constexpr std::uint16_t kDefaultSocketPort = 6691;

/// What the server is started with.
struct ServerOptions {
    /// Numeric address to listen on; loopback unless told otherwise.
    std::string host = "127.0.0.1";
    /// 0: an ephemeral port (see Server::gamePort()).
    std::uint16_t gamePort = 0;
    std::uint16_t socketPort = 0;
    ReplyScript script;
    /// The body cipher's key ("" for none: then nothing can be encrypted or
    /// decrypted). Secret: never logged.
    std::string cipherKey;
    /// The caps the client enforces; they size the oversize length and the
    /// gzip bomb so that both just pass them.
    net::CodecLimits limits;
    /// The fault of every game connection once `faults` is used up.
    Fault fault = Fault::None;
    /// The faults of the next accepted game connections, in order.
    std::vector<Fault> faults;
    /// The pause after each byte in Fault::Slow.
    std::chrono::milliseconds slowByteDelay{1};
    /// What Fault::Garbage sends; empty: 4 KiB of pseudo-random bytes from
    /// `garbageSeed`.
    net::Bytes garbage;
    std::uint32_t garbageSeed = 1;
    /// The message types that typed replies, pushes and requests name;
    /// required when the script names any.
    std::shared_ptr<const MessageSchema> schema;
};

/// Any thread. Takes the body key and the caps from the program's settings
/// (the same file the client reads). "" on success, else one line naming the
/// settings file; never the key's value.
std::string applySettings(const app::Settings& settings, ServerOptions& options);

/// What the server has seen so far (tests wait on these).
struct ServerStats {
    std::size_t gameAccepted = 0;
    std::size_t gameEnded = 0;
    /// Game connections that ended because the client closed its side.
    std::size_t gameClosedByClient = 0;
    std::size_t requests = 0;
    /// Batches of game frames (replies to one request, or timed pushes)
    /// wholly handed to the socket, fault bytes included.
    std::size_t batchesSent = 0;
    std::size_t socketAccepted = 0;
    std::size_t socketEnded = 0;
    std::size_t socketMessages = 0;
    std::size_t socketRepliesSent = 0;
};

/// One received game request, kept for tests.
struct RequestRecord : ReceivedRequest {
    /// 1 for the first accepted game connection, and so on.
    int connection = 0;
};

/// The development game server: the game-server frame protocol on one port
/// and the template socket on another, on its own I/O thread. Replies follow
/// the reply script; each game connection gets a fault mode when accepted.
///
/// Threads: every public member may be called from any thread except stop()
/// (and the destructor), which must not run on the server's own thread.
class Server {
  public:
    struct Started {
        std::unique_ptr<Server> server;
        /// Why it could not start; empty on success.
        std::string error;
        explicit operator bool() const { return server != nullptr; }
    };

    /// Any thread. Checks the options (a script that encrypts needs a key),
    /// binds both ports and starts serving.
    static Started start(ServerOptions options);

    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Any thread. The bound ports (the ephemeral ones when 0 was asked for).
    std::uint16_t gamePort() const;
    std::uint16_t socketPort() const;
    const std::string& host() const;
    /// "devserver: listening game=HOST:PORT socket=HOST:PORT".
    std::string listeningLine() const;

    /// Any thread. Queues `fault` for one game connection to come: accepted
    /// connections take the queued faults in order (ServerOptions::faults
    /// first), then ServerOptions::fault.
    void queueFault(Fault fault);

    /// Any thread. Ends every open game connection from the server's side,
    /// with a clean close or, when `reset`, with RST; whatever is still
    /// unsent is dropped. The server goes on accepting.
    void closeGameConnections(bool reset = false);

    /// Any thread. What the server has seen so far.
    ServerStats stats() const;
    /// Any thread. The last 1024 game requests received, oldest first.
    std::vector<RequestRecord> requests() const;
    /// Any thread. Waits until `done(stats)` holds or the time is up.
    bool waitFor(const std::function<bool(const ServerStats&)>& done,
                 std::chrono::milliseconds timeout) const;

    /// Not on the server's thread. Closes the listeners and every
    /// connection, then joins the thread. Repeatable.
    void stop();

    struct Impl;

  private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace pc::devserver
