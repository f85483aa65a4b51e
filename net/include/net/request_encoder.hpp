#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "net/body_codec.hpp"

namespace pc::net {

class AESHelper;

/// Size of a request header: length, encrypt flag, compress flag, event,
/// call id, send time.
inline constexpr std::size_t kRequestHeadSize = 20;
/// The request event whose requests carry call id 0 and leave the counter alone.
inline constexpr std::uint16_t kUncountedEvent = 0xFFFF;

/// A request header as it travels (big-endian on the wire).
struct RequestHeader {
    std::int32_t bodyLength = 0;
    std::uint8_t encrypt = 0;
    std::uint8_t compress = 0;
    std::int16_t event = 0;
    std::int32_t callId = 0;
    std::int64_t sendTimeMs = 0;

    /// Any thread. Writes the 20 header bytes to `out`.
    void write(std::span<std::uint8_t, kRequestHeadSize> out) const;
    /// Any thread. Reads the 20 header bytes.
    static RequestHeader read(std::span<const std::uint8_t, kRequestHeadSize> in);
};

/// One encoded request: the whole frame and the call id it carries.
struct EncodedRequest {
    /// The id written into the header (0 for the uncounted event).
    std::int32_t callId = 0;
    /// Header and body, ready for one write.
    Bytes frame;
    /// Why encoding failed; empty on success.
    std::string error;
    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};

/// Any thread. Local wall-clock milliseconds since 1970-01-01 00:00 read as a
/// date without time zone: UTC milliseconds plus the current UTC offset.
std::int64_t localSendTimeMs();

/// Builds request frames and owns the connection's call counter. Not locked:
/// the client uses it from the thread that sends (the main thread).
class RequestEncoder {
  public:
    /// Source of the send time stamp; a plain function so tests can pin it.
    using Clock = std::int64_t (*)();

    /// Any thread. `cipher` must outlive the encoder.
    explicit RequestEncoder(AESHelper& cipher, Clock clock = &localSendTimeMs);

    /// The next call id to be written.
    std::int32_t callID() const { return m_callID; }
    /// Starts the ids of a new connection at 1.
    void resetCallId() { m_callID = 1; }
    /// Sets the next call id (to carry a counter over or to test its wrap).
    void setCallID(std::int32_t next) { m_callID = next; }

    /// Encrypts the body when `bEncrypt` (never compresses), writes both flag
    /// bytes as passed and the low 16 bits of the event, and takes a call id
    /// unless the event's low 16 bits are 0xFFFF (then 0 is written). The
    /// counter wraps from 2^31-1 to -2^31. On failure (cipher, oversize
    /// body) nothing is counted and no frame is given.
    EncodedRequest WriteMessage(int requestEvent, std::span<const std::uint8_t> message, bool bZip,
                                bool bEncrypt);
    /// The plain send: body as given, flags as passed, never compressed.
    EncodedRequest clientCall(int requestEvent, std::span<const std::uint8_t> body, bool bZip,
                              bool bEncrypt);
    /// The compressing send: gzip of the body, then WriteMessage with the
    /// flags as passed (so encrypt(gzip(body)) when `bEncrypt`).
    EncodedRequest clientCallWithZip(int requestEvent, std::span<const std::uint8_t> body,
                                     bool bZip, bool bEncrypt);
    /// The text send: the text's bytes, always compress flag 0 and encrypt
    /// flag 1, whatever flags the caller had.
    EncodedRequest clientCallByString(int requestEvent, std::string_view text);

  private:
    AESHelper& m_cipher;
    Clock m_clock;
    std::int32_t m_callID = 1;
};

}  // namespace pc::net
