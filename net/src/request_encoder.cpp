/*
 * Builds request frames, a fixed header followed by the body. The public calls differ in how they
 * prepare the body and set the flags; all end in WriteMessage(), which encrypts, numbers, stamps
 * and copies. Where the encoder compresses, it does so before encryption, the opposite of the
 * order used for reply bodies. The call counter is read and advanced in separate steps, so calls
 * on one encoder must not overlap.
 */
#include "net/request_encoder.hpp"

#include <fmt/format.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>

#include "net/aes_helper.hpp"
#include "wire.hpp"

namespace pc::net {

// Byte layout, shared with read(): length at 0, encrypt at 4, compress at 5, event at 6, call
// number at 8 and the 64-bit send time at 12.
void RequestHeader::write(std::span<std::uint8_t, kRequestHeadSize> out) const {
    wire::putBig(out.data(), bodyLength);
    out[4] = encrypt;
    out[5] = compress;
    wire::putBig(out.data() + 6, event);
    wire::putBig(out.data() + 8, callId);
    wire::putBig(out.data() + 12, sendTimeMs);
}

RequestHeader RequestHeader::read(std::span<const std::uint8_t, kRequestHeadSize> in) {
    RequestHeader h;
    h.bodyLength = wire::getBig<std::int32_t>(in.data());
    h.encrypt = in[4];
    h.compress = in[5];
    h.event = wire::getBig<std::int16_t>(in.data() + 6);
    h.callId = wire::getBig<std::int32_t>(in.data() + 8);
    h.sendTimeMs = wire::getBig<std::int64_t>(in.data() + 12);
    return h;
}

std::int64_t localSendTimeMs() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // The server expects the local clock read as if it were UTC.
    auto sinceEpoch = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // At UTC+8 the offset is 28800 seconds, so 28800000 ms are added.
    return sinceEpoch + static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
}

RequestEncoder::RequestEncoder(AESHelper& cipher, Clock clock)
    : m_cipher(cipher), m_clock(clock ? clock : &localSendTimeMs) {}

// bZip only sets the header flag here; compressing the bytes is done beforehand, as in
// clientCallWithZip().
EncodedRequest RequestEncoder::WriteMessage(int requestEvent, std::span<const std::uint8_t> message,
                                            bool bZip, bool bEncrypt) {
    EncodedRequest r;
    // Only the low 16 bits travel: 70000 goes out as 4464. The header field is signed, so 40000 is
    // stored as -25536 with the same bits.
    const auto event16 = static_cast<std::uint16_t>(static_cast<unsigned>(requestEvent) & 0xFFFFu);

    Bytes encrypted;
    std::span<const std::uint8_t> body = message;
    if (bEncrypt) {
        CipherResult c = m_cipher.Encrypt(message);
        if (!c) {
            r.error =
                fmt::format("request event {}: cannot encrypt the body: {}", requestEvent, c.error);
            return r;
        }
        encrypted = std::move(c.data);
        body = encrypted;
    }
    if (body.size() > static_cast<std::size_t>(INT32_MAX)) {
        r.error = fmt::format("request event {}: a body of {} bytes does not fit the length field",
                              requestEvent, body.size());
        return r;
    }

    RequestHeader h;
    h.bodyLength = static_cast<std::int32_t>(body.size());
    h.encrypt = bEncrypt ? 1 : 0;
    h.compress = bZip ? 1 : 0;
    h.event = static_cast<std::int16_t>(event16);
    // Numbers are given out after the encryption and size checks, so a request refused by them
    // leaves no gap. An uncounted event keeps the header's default call number and does not
    // advance the counter.
    if (event16 != kUncountedEvent) {
        h.callId = m_callID;
        // Wraps modulo 2^32 instead of overflowing a signed integer.
        m_callID = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_callID) + 1u);
    }
    h.sendTimeMs = m_clock();

    r.callId = h.callId;
    r.frame.resize(kRequestHeadSize + body.size());
    h.write(std::span<std::uint8_t, kRequestHeadSize>(r.frame.data(), kRequestHeadSize));
    if (!body.empty())
        std::memcpy(r.frame.data() + kRequestHeadSize, body.data(), body.size());
    return r;
}

EncodedRequest RequestEncoder::clientCall(int requestEvent, std::span<const std::uint8_t> body,
                                          bool bZip, bool bEncrypt) {
    return WriteMessage(requestEvent, body, bZip, bEncrypt);
}

EncodedRequest RequestEncoder::clientCallWithZip(int requestEvent,
                                                 std::span<const std::uint8_t> body, bool bZip,
                                                 bool bEncrypt) {
    CodecResult z = gzipCompress(body);
    if (!z) {
        EncodedRequest r;
        r.error = fmt::format("request event {}: {}", requestEvent, z.error);
        return r;
    }
    return WriteMessage(requestEvent, z.data, bZip, bEncrypt);
}

// Text has fixed flags: not zipped, encrypted.
EncodedRequest RequestEncoder::clientCallByString(int requestEvent, std::string_view text) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return WriteMessage(requestEvent, bytes, false, true);
}

}  // namespace pc::net
