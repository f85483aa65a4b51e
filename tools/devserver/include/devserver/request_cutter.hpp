#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "net/body_codec.hpp"
#include "net/event_args.hpp"
#include "net/request_encoder.hpp"

namespace pc::net {
class AESHelper;
}

namespace pc::devserver {

/// Largest request body the server takes; a longer announced length ends
/// the connection before the body arrives.
inline constexpr std::size_t kMaxRequestBody = 16 * 1024 * 1024;

/// One request as the server reads it.
struct ReceivedRequest {
    net::RequestHeader header;
    /// The body as the scripts built it: decrypted when flagged, inflated
    /// when it is a gzip stream.
    net::Bytes body;
    /// The body arrived as a gzip stream.
    bool inflated = false;
    /// Why the body could not be read (the frame itself was whole, so the
    /// stream goes on); empty when it could.
    std::string error;
};

/// Any thread. Reads one request body the way the client builds it: a body
/// sent with compression is encrypt(gzip(body)), so it is decrypted first
/// (when the encrypt flag is set) and inflated second. The compress flag is
/// written as the caller passed it and does not say whether the body really
/// is compressed (a plain call may set it, a zipping call may clear it), so a
/// body is inflated when it starts with the gzip magic bytes; one that is
/// flagged and begins with them but does not inflate is an error, one that
/// is not flagged is then taken as it is. Inflating stops at `maxInflated`.
ReceivedRequest decodeRequestBody(const net::RequestHeader& header,
                                  std::span<const std::uint8_t> body, std::size_t maxInflated,
                                  net::AESHelper& cipher);

/// Cuts one connection's received stream into request frames (20-byte
/// header, big-endian) and reads each body. Used by one thread at a time.
class RequestCutter {
  public:
    using Sink = std::function<void(ReceivedRequest&&)>;

    /// Any thread. `cipher` must outlive the cutter.
    RequestCutter(std::size_t maxInflated, net::AESHelper& cipher);

    /// Appends the bytes and hands every complete frame to `sink`, in order;
    /// an incomplete frame waits for more bytes. A negative or oversize
    /// length fails as soon as its header is there (the stream cannot be cut
    /// any further); a body that cannot be read does not fail the stream but
    /// arrives with its error.
    net::CodecStatus OnReceive(std::span<const std::uint8_t> bytes, const Sink& sink);
    /// Bytes received and not yet cut into frames.
    std::size_t pending() const { return m_data.size(); }

  private:
    std::size_t m_maxInflated;
    net::AESHelper& m_cipher;
    net::Bytes m_data;
};

}  // namespace pc::devserver
