/*
 * Puts a two-byte little-endian length before each message and cuts a received byte stream back
 * into messages. The cutter gathers chunks in m_data, hands each complete message to the sink with
 * its id already read off, and keeps an unfinished tail for the next call.
 */
#include "net/template_framing.hpp"

#include <fmt/format.h>

#include <cstring>

#include "wire.hpp"

namespace pc::net {

CodecResult encodeTemplateFrame(std::span<const std::uint8_t> message) {
    if (message.size() > kTemplateMaxMessage)
        return {{},
                fmt::format("template socket: a message of {} bytes is over the limit of {}",
                            message.size(), kTemplateMaxMessage)};
    CodecResult r;
    r.data.resize(kTemplateHeadSize + message.size());
    // The length leaves out the head itself: a 5-byte message starts with 05 00.
    wire::putLittle(r.data.data(), static_cast<std::uint16_t>(message.size()));
    // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!message.empty())
        std::memcpy(r.data.data() + kTemplateHeadSize, message.data(), message.size());
    return r;
}

CodecStatus TemplateFrameCutter::OnReceive(std::span<const std::uint8_t> bytes, const Sink& sink) {
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
    std::size_t pos = 0;
    CodecStatus status;
    // More than the two length bytes must be unread before a frame is looked
    // at, so an empty frame at the end waits for whatever follows it.
    while (m_data.size() - pos > kTemplateHeadSize) {
        const auto n = wire::getLittle<std::uint16_t>(m_data.data() + pos);
        // The subtraction cannot wrap, since the loop condition guarantees more unread bytes than
        // the head.
        if (m_data.size() - pos - kTemplateHeadSize < n)
            break;
        // The length counts the id, so 0 or 1 must be refused before ReadShort, whose result is
        // used unchecked.
        if (n < 2) {
            status.error = fmt::format(
                "template socket: a message of {} bytes has no room for its 2-byte id", n);
            break;
        }
        auto buffer = ByteBuffer::create(
            Bytes(m_data.begin() + static_cast<std::ptrdiff_t>(pos + kTemplateHeadSize),
                  m_data.begin() + static_cast<std::ptrdiff_t>(pos + kTemplateHeadSize + n)));
        pos += kTemplateHeadSize + n;
        const std::uint16_t id = buffer->ReadShort().value;
        sink(TemplateMessage{id, std::move(buffer)});
    }
    // Messages cut before the bad frame have already reached the sink.
    if (!status) {
        reset();
        return status;
    }
    if (pos > 0)
        m_data.erase(m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(pos));
    return status;
}

}  // namespace pc::net
