#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "net/body_codec.hpp"
#include "net/event_args.hpp"
#include "net/event_queue.hpp"

namespace pc::net {

class AESHelper;

/// Size of a reply header (`packageHeadSize`): length, encrypt flag, compress
/// flag, event, call id.
inline constexpr std::size_t kPackageHeadSize = 12;
/// The out-event each decoded reply becomes.
inline constexpr std::string_view kReplyEventName = "onEventBackFromServer";

/// A reply header as it travels (big-endian on the wire).
struct ReplyHeader {
    std::int32_t bodyLength = 0;
    std::uint8_t encrypt = 0;
    std::uint8_t compress = 0;
    std::int16_t eventType = 0;
    std::int32_t netCall = 0;

    /// Any thread. Writes the 12 header bytes to `out`.
    void write(std::span<std::uint8_t, kPackageHeadSize> out) const;
    /// Any thread. Reads the 12 header bytes.
    static ReplyHeader read(std::span<const std::uint8_t, kPackageHeadSize> in);
};

/// One decoded reply, as it is handed to the scripts.
struct DecodedReply {
    std::int16_t eventType = 0;
    std::int32_t netCall = 0;
    Bytes body;
};

/// Any thread. The body of one reply as delivered: inflated first when the
/// compress flag is set (within `limits`), then decrypted when the encrypt
/// flag is set and there are bytes, then cut of its trailing zero bytes.
CodecResult decodeReplyBody(const ReplyHeader& header, std::span<const std::uint8_t> body,
                            const CodecLimits& limits, AESHelper& cipher);

/// Any thread. A whole reply frame as the server builds it: the body is
/// encrypted first and then compressed, so that decodeReplyBody undoes it.
CodecResult encodeReply(std::int16_t eventType, std::int32_t netCall,
                        std::span<const std::uint8_t> body, bool bZip, bool bEncrypt,
                        AESHelper& cipher);

/// Any thread. The out-event arguments of a reply: the event as a 16-bit
/// number, the call id as a 32-bit number, the body as bytes.
EventArgs replyEventArgs(DecodedReply reply);
/// Any thread. Fires "onEventBackFromServer" with replyEventArgs on `queue`.
void fireReply(EventQueue& queue, DecodedReply reply);

/// Cuts the received byte stream of one connection into reply frames and
/// decodes each. Used by one thread at a time (the connection's read
/// completion); not locked.
class ReplyCutter {
  public:
    /// Receives each decoded reply, in stream order.
    using Sink = std::function<void(DecodedReply&&)>;

    /// Any thread. `cipher` must outlive the cutter.
    ReplyCutter(const CodecLimits& limits, AESHelper& cipher);

    /// Appends the bytes and hands every complete frame to `sink`. A header
    /// is read once 12 unread bytes are there; its length is checked at once
    /// (negative or over the cap fails before the body arrives). The bytes of
    /// an incomplete frame wait for the next call. On failure the frames
    /// before the bad one have been handed over and the cutter is reset.
    CodecStatus OnReceive(std::span<const std::uint8_t> bytes, const Sink& sink);
    /// The same, adding each reply to `batch` as (event, call id, body): a
    /// body that arrives as sent is copied once into the batch, a decoded
    /// one is moved there.
    CodecStatus OnReceive(std::span<const std::uint8_t> bytes, EventQueue::PacketBatch& batch);
    /// Bytes received and not yet cut into frames.
    std::int64_t RemainingBytes() const { return static_cast<std::int64_t>(m_data.size()); }
    /// Forgets any partial frame (a new connection starts from its first byte).
    void reset();

  private:
    // Cuts the frames and hands each to `onFrame(header, body, status)`,
    // which returns false after setting the status's error.
    template <class OnFrame>
    CodecStatus cut(std::span<const std::uint8_t> bytes, OnFrame onFrame);
    // False, with the error set, for a header the limits refuse.
    bool checkHeader(const ReplyHeader& h, CodecStatus& status) const;

    CodecLimits m_limits;
    AESHelper& m_cipher;
    Bytes m_data;
};

}  // namespace pc::net
