#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "net/body_codec.hpp"
#include "net/event_args.hpp"
#include "net/event_queue.hpp"
#include "net/event_subscriber.hpp"
#include "net/reply_cutter.hpp"
#include "net/request_encoder.hpp"

namespace pc::net {

class AESHelper;
class IoThread;

/// The out-event of connection status changes (one bool).
inline constexpr std::string_view kConnectStatusEvent = "onConnectStatus";

/// The one TCP client of the game server. The scripts connect it and send
/// through it; results reach the main thread only as out-events of the event
/// queue ("onConnectStatus", "onEventBackFromServer").
///
/// Threads: the public operations run on the main thread; connect, read and
/// write completions run on the I/O thread. One lock guards the current
/// connection, its socket, its write queue and the status flag; a completion
/// whose connection has been closed or replaced does nothing. Handlers hold
/// the connection they belong to and only a weak reference to the client.
class MinaClient : public std::enable_shared_from_this<MinaClient> {
  public:
    /// The read buffer size of each connection.
    static constexpr std::size_t MAX_READ = 1048576;
    /// The reply header size.
    static constexpr std::size_t packageHeadSize = kPackageHeadSize;
    /// The text of the error when a second client is created.
    static constexpr std::string_view kOnlyOneInstance = "Only one instance of MinaClient!";

    /// What the client works with; every reference must outlive the client.
    struct Options {
        IoThread* io = nullptr;       // nullptr: the process-wide I/O thread
        EventQueue* queue = nullptr;  // nullptr: the process-wide queue
        AESHelper* cipher = nullptr;  // nullptr: the process-wide cipher
        CodecLimits limits;
        RequestEncoder::Clock clock = &localSendTimeMs;
    };

    /// Outcome of creating the client.
    struct Created {
        std::shared_ptr<MinaClient> client;
        /// Why it was refused; empty on success.
        std::string error;
        explicit operator bool() const { return client != nullptr; }
    };

    /// Main thread. Creates the client, makes it `app`, logs
    /// "clientapp::start()", subscribes its in-event and creates its receive
    /// state. Refused with "Only one instance of MinaClient!" while `app` is
    /// set (the existing client stays).
    static Created create(Options options);
    /// Main thread. The same with the default options.
    static Created create();

    /// Use create(); public only for make_shared.
    struct Private {};
    MinaClient(Private, Options options);
    ~MinaClient();
    MinaClient(const MinaClient&) = delete;
    MinaClient& operator=(const MinaClient&) = delete;

    /// Main thread. The one client, or null.
    static std::shared_ptr<MinaClient> app();
    /// Main thread. Replaces `app` (null clears it); the holder shares ownership.
    static void setApp(std::shared_ptr<MinaClient> client);

    /// Main thread. Closes the current connection and starts a new attempt;
    /// call ids start at 1 again. The outcome arrives as "onConnectStatus".
    void ConnectServer(std::string_view host, int port);
    /// Main thread. -1 without a live connection; else sends the body as
    /// given (flags written as passed) and returns the call id written.
    int SendClientCall(int requestEvent, std::span<const std::uint8_t> protobuf, bool bZip,
                       bool bEncrypt);
    /// Main thread. As SendClientCall, but the body is gzipped first.
    int SendClientCallWithZip(int requestEvent, std::span<const std::uint8_t> protobuf, bool bZip,
                              bool bEncrypt);
    /// Main thread. Sends the text's bytes with compress flag 0, encrypt flag
    /// 1 whatever the flags say; -1 without a live connection.
    int SendClienCallByString(int requestEvent, std::string_view protobuf, bool bZip,
                              bool bEncrypt);
    /// Main thread. The same as SendClienCallByString.
    int SendClientParamCall(int requestEvent, std::string_view protobuf, bool bZip, bool bEncrypt);
    /// Any thread. A connection exists and is connected.
    bool NetIsConnect() const;
    /// Any thread. Closes and forgets the connection; queues no status.
    void Close();
    /// Any thread. Drops every queued event of both directions, then Close.
    void reset();
    /// Any thread. Logs "log:OnDisconnected:" + msg, reset, one failure status.
    void OnDisconnected(std::string_view msg);
    /// Main thread. Logs "MinaClient::destroy()", OnRemove, drops this
    /// client's in-event subscriptions, clears `app` when it is this client.
    void destroy();
    /// Main thread. Subscribes SendClientCall to the in-event "SendClientCall".
    void installEvents();
    /// Main thread. OnRegister.
    void initMinaClient();
    /// Any thread. Starts an empty receive accumulator.
    void OnRegister();
    /// Any thread. reset, then drops the receive accumulator.
    void OnRemove();

    /// Main thread. The next call id of the current connection.
    std::int32_t callID() const;
    /// Any thread. A failure status has been reported for the current attempt.
    bool hasDisConect() const;

    /// The methods the event queue may call by name.
    static const EventMethods<MinaClient>& eventMethods();

  private:
    struct Connection;
    enum class Send { Plain, Zip, Text };

    int send(Send kind, int requestEvent, std::span<const std::uint8_t> body, bool bZip,
             bool bEncrypt);
    // In-event form of SendClientCall (arguments as fired).
    void sendFromEvent(int requestEvent, Bytes protobuf, bool bZip, bool bEncrypt);

    // All *Locked members need m_lock held.
    void closeLocked();
    void resetLocked();
    void disconnectedLocked(std::string_view msg);
    void connectStatusLocked(bool success);
    void startReadLocked(const std::shared_ptr<Connection>& conn);
    void startWriteLocked(const std::shared_ptr<Connection>& conn);
    bool currentLocked(const std::shared_ptr<Connection>& conn) const;

    void OnConnect(const std::shared_ptr<Connection>& conn, const std::error_code& ec);
    void OnRead(const std::shared_ptr<Connection>& conn, const std::error_code& ec,
                std::size_t bytesRead);
    void OnWrite(const std::shared_ptr<Connection>& conn, const std::error_code& ec);

    IoThread& m_io;
    EventQueue& m_queue;
    AESHelper& m_cipher;
    CodecLimits m_limits;
    RequestEncoder m_encoder;  // main thread only

    mutable std::mutex m_lock;
    std::shared_ptr<Connection> m_client;  // guarded by m_lock
    bool m_hasDisConect = false;           // guarded by m_lock
    bool m_registered = false;             // guarded by m_lock
    // The replies of the read in progress; guarded by m_lock.
    EventQueue::PacketBatch m_replies;
};

}  // namespace pc::net
