#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "net/body_codec.hpp"
#include "net/byte_buffer.hpp"

namespace pc::net {

/// Size of the template socket's length field.
inline constexpr std::size_t kTemplateHeadSize = 2;
/// Longest message the 16-bit length can carry.
inline constexpr std::size_t kTemplateMaxMessage = 65535;

/// One received template-socket message: its id and a read buffer over the
/// whole message, positioned after the id.
struct TemplateMessage {
    std::uint16_t id = 0;
    std::shared_ptr<ByteBuffer> buffer;
};

/// Any thread. The 16-bit little-endian length and the message; fails for a
/// message over 65,535 bytes rather than writing a truncated length.
CodecResult encodeTemplateFrame(std::span<const std::uint8_t> message);

/// Cuts the template socket's received stream into messages. Used by one
/// thread at a time (the read completion); not locked.
class TemplateFrameCutter {
  public:
    using Sink = std::function<void(TemplateMessage&&)>;

    /// Appends the bytes and, while more than 2 unread bytes are there, takes
    /// each complete frame as a message for `sink`. A message too short for
    /// its id fails; the messages before it have been handed over and the
    /// cutter is reset.
    CodecStatus OnReceive(std::span<const std::uint8_t> bytes, const Sink& sink);
    /// Bytes received and not yet cut into messages.
    std::int64_t RemainingBytes() const { return static_cast<std::int64_t>(m_data.size()); }
    /// Forgets any partial frame.
    void reset() { m_data.clear(); }

  private:
    Bytes m_data;
};

}  // namespace pc::net
