#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pc::updateserver {

/// The port the demo looks for the update server on (DemoConfig.lua).
inline constexpr uint16_t kDefaultPort = 6692;

struct ServerOptions {
    /// The folder the build prepares (build/update): it holds serve/ and
    /// serve-tamper/, each with a file list and the archive it names.
    std::filesystem::path root;
    /// A loopback address; anything else is refused.
    std::string host = "127.0.0.1";
    /// 0 picks a free port.
    uint16_t port = kDefaultPort;
    /// The first GET of the archive is cut off partway, once, so the client
    /// has to resume it with a range request.
    bool cutFirstTransfer = true;
    /// Serve serve-tamper/ in place of serve/.
    bool tamper = false;
};

/// One parsed "Range" header against a file of `size` bytes.
struct ByteRange {
    uint64_t first = 0;
    /// Inclusive; clamped to the last byte of the file.
    uint64_t last = 0;
};
enum class RangeKind {
    /// No header, or one this server ignores (several ranges, not bytes,
    /// malformed): the whole file is sent with 200.
    Whole,
    /// One satisfiable range: 206 with Content-Range.
    Part,
    /// The range starts at or past the end: 416.
    Unsatisfiable,
};
struct RangeRequest {
    RangeKind kind = RangeKind::Whole;
    ByteRange range;
};
/// Any thread. Reads "bytes=A-B", "bytes=A-" or "bytes=-N". An end past the
/// file's last byte is clamped to it (clients that send the length itself as
/// the end get the rest of the file).
RangeRequest parseRange(std::string_view header, uint64_t size);

/// The content update over HTTP on loopback: HEAD gives a file's length, GET
/// sends it whole or, with a "Range" header, the part asked for (206). One
/// request per connection. Files are read from disk at each request, so a
/// rebuilt update is served without a restart.
class UpdateServer {
  public:
    /// Any thread. Binds and starts serving on a thread of its own; nothing,
    /// with the reason, when the host is not loopback, the port cannot be
    /// bound, or the served folder has no usable file list.
    static std::unique_ptr<UpdateServer> start(const ServerOptions& options, std::string& error);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    /// The bound port (the one picked when 0 was asked for).
    uint16_t port() const;
    /// "http://<host>:<port>/".
    std::string url() const;
    /// The folder being served.
    const std::filesystem::path& servedFolder() const;
    /// The archive's name as the file list gives it.
    const std::string& archiveName() const;
    /// Any thread. Stops accepting, ends open connections and joins the
    /// thread; idempotent.
    void stop();

  private:
    struct Impl;
    explicit UpdateServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace pc::updateserver
