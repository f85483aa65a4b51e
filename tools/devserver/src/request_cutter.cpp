/*
 * Cuts the byte stream of one connection into requests and turns their bodies into plain bytes.
 * Received bytes gather in m_data until a header and its whole body are there; decodeRequestBody
 * then decrypts and inflates the body, and the result goes to the sink in arrival order. A body
 * that cannot be decoded is still delivered, empty and with its error set, but a bad length stops
 * the cutting, since nothing marks where the next header would start.
 */
#include "devserver/request_cutter.hpp"

#include <fmt/format.h>

#include "net/aes_helper.hpp"

namespace pc::devserver {

namespace {

bool looksGzipped(std::span<const std::uint8_t> data) {
    return data.size() >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

}  // namespace

ReceivedRequest decodeRequestBody(const net::RequestHeader& header,
                                  std::span<const std::uint8_t> body, std::size_t maxInflated,
                                  net::AESHelper& cipher) {
    ReceivedRequest r;
    r.header = header;
    r.body.assign(body.begin(), body.end());
    if (header.encrypt != 0 && !r.body.empty()) {
        // Decryption comes first: the gzip marker can only be seen in the plain bytes.
        net::CipherResult plain = cipher.Decrypt(r.body);
        if (!plain) {
            r.error = fmt::format("cannot decrypt the body: {}", plain.error);
            r.body.clear();
            return r;
        }
        r.body = std::move(plain.data);
    }
    // The bytes decide whether to inflate, not the compress field. That field only settles what a
    // failed inflation means: at 0 the body stays as it was, otherwise the request carries the
    // error.
    if (looksGzipped(r.body)) {
        net::CodecResult inflated = net::gzipDecompress(r.body, maxInflated);
        if (inflated) {
            r.body = std::move(inflated.data);
            r.inflated = true;
        } else if (header.compress != 0) {
            r.error = inflated.error;
            r.body.clear();
        }
    }
    return r;
}

RequestCutter::RequestCutter(std::size_t maxInflated, net::AESHelper& cipher)
    : m_maxInflated(maxInflated), m_cipher(cipher) {}

net::CodecStatus RequestCutter::OnReceive(std::span<const std::uint8_t> bytes, const Sink& sink) {
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
    std::size_t pos = 0;
    net::CodecStatus status;
    while (m_data.size() - pos >= net::kRequestHeadSize) {
        const net::RequestHeader h =
            net::RequestHeader::read(std::span<const std::uint8_t, net::kRequestHeadSize>(
                m_data.data() + pos, net::kRequestHeadSize));
        if (h.bodyLength < 0 || static_cast<std::size_t>(h.bodyLength) > kMaxRequestBody) {
            status.error = fmt::format("request event {} call {}: body length {} is outside 0..{}",
                                       h.event, h.callId, h.bodyLength, kMaxRequestBody);
            break;
        }
        const auto length = static_cast<std::size_t>(h.bodyLength);
        if (m_data.size() - pos - net::kRequestHeadSize < length)
            break;
        auto body =
            std::span<const std::uint8_t>(m_data.data() + pos + net::kRequestHeadSize, length);
        ReceivedRequest request = decodeRequestBody(h, body, m_maxInflated, m_cipher);
        pos += net::kRequestHeadSize + length;
        sink(std::move(request));
    }
    if (!status) {
        m_data.clear();
        return status;
    }
    // One erase after the loop drops all finished requests and leaves a partial one at the front
    // for the next call.
    if (pos > 0)
        m_data.erase(m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(pos));
    return status;
}

}  // namespace pc::devserver
