/*
 * Cuts the byte stream from the server into replies and builds frames of the same format. Received
 * bytes enter through either OnReceive overload and both run cut, which reads and checks each
 * header and passes every whole frame to a callback; the callback decodes the body and hands it to
 * a sink or a packet batch. Between reads m_data holds just the unfinished frame, so reads must be
 * passed in stream order. A bad header or body ends the call with an error, and the bytes after it
 * are dropped.
 */
#include "net/reply_cutter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "net/aes_helper.hpp"
#include "wire.hpp"

namespace pc::net {

// The header is 12 bytes, big-endian. Length 6, no flags, event 5 and call 7 give 00000006 00 00
// 0005 00000007. How many bytes putBig writes follows from the field's type, while read names the
// widths itself, so a changed field type must be changed in both.
void ReplyHeader::write(std::span<std::uint8_t, kPackageHeadSize> out) const {
    wire::putBig(out.data(), bodyLength);
    out[4] = encrypt;
    out[5] = compress;
    wire::putBig(out.data() + 6, eventType);
    wire::putBig(out.data() + 8, netCall);
}

ReplyHeader ReplyHeader::read(std::span<const std::uint8_t, kPackageHeadSize> in) {
    ReplyHeader h;
    // Taken as sent and possibly negative; checkHeader has to pass before the value is used as a
    // size.
    h.bodyLength = wire::getBig<std::int32_t>(in.data());
    h.encrypt = in[4];
    h.compress = in[5];
    h.eventType = wire::getBig<std::int16_t>(in.data() + 6);
    h.netCall = wire::getBig<std::int32_t>(in.data() + 8);
    return h;
}

namespace {

// A body that is neither compressed nor encrypted (an empty body is never
// decrypted) is delivered as it was sent, less its padding.
bool arrivesAsSent(const ReplyHeader& header, std::span<const std::uint8_t> body) {
    // Any non-zero flag byte counts as set, not just 1.
    return header.compress == 0 && (header.encrypt == 0 || body.empty());
}

// Bodies are padded with zero bytes by the server; scripts get them cut.
std::size_t withoutPadding(std::span<const std::uint8_t> body) {
    std::size_t n = body.size();
    // Only zeros at the end go: 00 61 62 00 00 00 becomes 00 61 62. A body of nothing but zeros
    // becomes empty.
    while (n > 0 && body[n - 1] == 0)
        --n;
    return n;
}

}  // namespace

// Undoes encodeReply in reverse: that encrypts and then compresses, so this inflates first and
// decrypts second. A failed result has an error naming the event and call, and no data.
CodecResult decodeReplyBody(const ReplyHeader& header, std::span<const std::uint8_t> body,
                            const CodecLimits& limits, AESHelper& cipher) {
    CodecResult r;
    if (arrivesAsSent(header, body)) {
        r.data.assign(body.begin(),
                      body.begin() + static_cast<std::ptrdiff_t>(withoutPadding(body)));
        return r;
    }
    if (header.compress != 0) {
        // The header's length bounds only the compressed size, so the inflated size needs a cap of
        // its own.
        CodecResult z = gzipDecompress(body, limits.maxInflatedBody);
        if (!z) {
            r.error = fmt::format("reply event {} call {}: {}", header.eventType, header.netCall,
                                  z.error);
            return r;
        }
        r.data = std::move(z.data);
    }
    // An uncompressed body is decrypted straight from the bytes received.
    const auto staged = header.compress != 0 ? std::span<const std::uint8_t>(r.data) : body;
    // Emptiness is tested after inflating, so a compressed body that inflates to nothing skips the
    // cipher too.
    if (header.encrypt != 0 && !staged.empty()) {
        CipherResult c = cipher.Decrypt(staged);
        if (!c) {
            r.error = fmt::format("reply event {} call {}: cannot decrypt the body: {}",
                                  header.eventType, header.netCall, c.error);
            // After inflating, r.data holds bytes that are still encrypted; they must not leave
            // with the error.
            r.data.clear();
            return r;
        }
        // staged may point into r.data, so it must not be read after this move.
        r.data = std::move(c.data);
    }
    // Padding is cut last, because zeros at the end of the encrypted bytes belong to the
    // ciphertext.
    r.data.resize(withoutPadding(r.data));
    return r;
}

// The length field counts the body after both steps, without the header: a 10-byte body sent plain
// makes a 22-byte frame with length 10.
CodecResult encodeReply(std::int16_t eventType, std::int32_t netCall,
                        std::span<const std::uint8_t> body, bool bZip, bool bEncrypt,
                        AESHelper& cipher) {
    // Each step reads the previous one's output in place; only the frame
    // below copies the bytes.
    std::span<const std::uint8_t> staged = body;
    // Declared outside the branches because staged points into them until the final copy.
    Bytes encrypted, zipped;
    if (bEncrypt) {
        CipherResult c = cipher.Encrypt(staged);
        if (!c)
            return {{},
                    fmt::format("reply event {}: cannot encrypt the body: {}", eventType, c.error)};
        encrypted = std::move(c.data);
        staged = encrypted;
    }
    if (bZip) {
        CodecResult z = gzipCompress(staged);
        if (!z)
            return {{}, fmt::format("reply event {}: {}", eventType, z.error)};
        zipped = std::move(z.data);
        staged = zipped;
    }
    // The length field is signed 32-bit; a larger size would wrap in the cast below, possibly to a
    // negative length that checkHeader refuses.
    if (staged.size() > static_cast<std::size_t>(INT32_MAX))
        return {{},
                fmt::format("reply event {}: the body does not fit the length field", eventType)};
    ReplyHeader h{static_cast<std::int32_t>(staged.size()), static_cast<std::uint8_t>(bEncrypt),
                  static_cast<std::uint8_t>(bZip), eventType, netCall};
    CodecResult r;
    r.data.resize(kPackageHeadSize + staged.size());
    h.write(std::span<std::uint8_t, kPackageHeadSize>(r.data.data(), kPackageHeadSize));
    // An empty span may have a null pointer, which memcpy does not allow even for zero bytes.
    if (!staged.empty())
        std::memcpy(r.data.data() + kPackageHeadSize, staged.data(), staged.size());
    return r;
}

// The order event, call, body is the parameter order a subscribed handler has to declare.
EventArgs replyEventArgs(DecodedReply reply) {
    EventArgs args;
    args.reserve(3);
    args.emplace_back(reply.eventType);
    args.emplace_back(reply.netCall);
    args.emplace_back(std::move(reply.body));
    return args;
}

void fireReply(EventQueue& queue, DecodedReply reply) {
    queue.fireOut(kReplyEventName, replyEventArgs(std::move(reply)));
}

ReplyCutter::ReplyCutter(const CodecLimits& limits, AESHelper& cipher)
    : m_limits(limits), m_cipher(cipher) {}

// After this the next byte received is read as the first byte of a header.
void ReplyCutter::reset() {
    m_data.clear();
}

// The sink runs inside this call, once per reply in stream order, so replies ahead of a fault are
// already delivered when the error returns. It must not call OnReceive on the same cutter: m_data
// may still hold the frame being delivered.
CodecStatus ReplyCutter::OnReceive(std::span<const std::uint8_t> bytes, const Sink& sink) {
    return cut(bytes,
               [&](const ReplyHeader& h, std::span<const std::uint8_t> body, CodecStatus& status) {
                   CodecResult decoded = decodeReplyBody(h, body, m_limits, m_cipher);
                   if (!decoded) {
                       status.error = std::move(decoded.error);
                       return false;
                   }
                   sink(DecodedReply{h.eventType, h.netCall, std::move(decoded.data)});
                   return true;
               });
}

CodecStatus ReplyCutter::OnReceive(std::span<const std::uint8_t> bytes,
                                   EventQueue::PacketBatch& batch) {
    return cut(bytes,
               [&](const ReplyHeader& h, std::span<const std::uint8_t> body, CodecStatus& status) {
                   // A body needing no decoding goes to the batch straight from the view, without
                   // a vector in between.
                   if (arrivesAsSent(h, body)) {
                       batch.add(h.eventType, h.netCall, body.first(withoutPadding(body)));
                       return true;
                   }
                   CodecResult decoded = decodeReplyBody(h, body, m_limits, m_cipher);
                   if (!decoded) {
                       status.error = std::move(decoded.error);
                       return false;
                   }
                   batch.add(h.eventType, h.netCall, std::move(decoded.data));
                   return true;
               });
}

bool ReplyCutter::checkHeader(const ReplyHeader& h, CodecStatus& status) const {
    // Tested before the cast below, which would turn -1 into a huge size and report it as over the
    // cap. A length equal to the cap passes.
    if (h.bodyLength < 0) {
        status.error = fmt::format("reply event {} call {}: body length {} is negative",
                                   h.eventType, h.netCall, h.bodyLength);
        return false;
    }
    const auto length = static_cast<std::size_t>(h.bodyLength);
    if (length > m_limits.maxReplyBody) {
        status.error = fmt::format(
            "reply event {} call {}: body length {} is over the cap of {} bytes "
            "(limits.{})",
            h.eventType, h.netCall, length, m_limits.maxReplyBody, CodecLimits::kMaxReplyBodyName);
        return false;
    }
    return true;
}

template <class OnFrame>
CodecStatus ReplyCutter::cut(std::span<const std::uint8_t> bytes, OnFrame onFrame) {
    CodecStatus status;
    // A frame begun in an earlier read is completed first, taking from
    // these bytes only what it lacks. The frames after it are cut straight
    // from the bytes given and only an incomplete tail is kept, so a read
    // copies at most the two partial frames at its ends, never the bytes
    // in between.
    std::size_t used = 0;
    // Tops m_data up to upTo bytes and tells whether it got there. With 7 header bytes held and 3
    // arriving, it takes 3, holds 10 of 12 and returns false. m_data must not already exceed upTo,
    // or the subtraction wraps.
    auto hold = [&](std::size_t upTo) {
        const std::size_t take = std::min(upTo - m_data.size(), bytes.size() - used);
        m_data.insert(m_data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(used),
                      bytes.begin() + static_cast<std::ptrdiff_t>(used + take));
        used += take;
        return m_data.size() == upTo;
    };
    if (!m_data.empty()) {
        if (m_data.size() < kPackageHeadSize && !hold(kPackageHeadSize))
            return status;
        // No parsed header is kept between reads, so a frame arriving in many pieces has its
        // header read and checked again each time.
        const ReplyHeader h = ReplyHeader::read(
            std::span<const std::uint8_t, kPackageHeadSize>(m_data.data(), kPackageHeadSize));
        if (!checkHeader(h, status)) {
            reset();
            return status;
        }
        const auto length = static_cast<std::size_t>(h.bodyLength);
        if (!hold(kPackageHeadSize + length))
            return status;
        if (!onFrame(h, std::span<const std::uint8_t>(m_data).subspan(kPackageHeadSize, length),
                     status)) {
            reset();
            return status;
        }
        // Cleared only now, because the body passed to onFrame was a view into m_data.
        m_data.clear();
    }
    const std::span<const std::uint8_t> data = bytes.subspan(used);
    std::size_t pos = 0;
    while (data.size() - pos >= kPackageHeadSize) {
        ReplyHeader h = ReplyHeader::read(
            std::span<const std::uint8_t, kPackageHeadSize>(data.data() + pos, kPackageHeadSize));
        if (!checkHeader(h, status))
            break;
        const auto length = static_cast<std::size_t>(h.bodyLength);
        // Not a fault: pos still points at the header, so header and partial body are kept
        // together. Subtracting the sizes avoids a sum that could overflow.
        if (data.size() - pos - kPackageHeadSize < length)
            break;
        if (!onFrame(h, data.subspan(pos + kPackageHeadSize, length), status))
            break;
        pos += kPackageHeadSize + length;
    }
    if (!status) {
        reset();
        return status;
    }
    // When the read ended exactly on a frame boundary this range is empty, and so is m_data.
    m_data.assign(data.begin() + static_cast<std::ptrdiff_t>(pos), data.end());
    return status;
}

}  // namespace pc::net
