/*
 * Turns byte bodies into gzip data and back with zlib, under size caps read from the app settings.
 * Failures come back as text in the result's error field with the data left empty, so callers look
 * at the error first. Compression is one call into a buffer sized for the worst case.
 * Decompression can't know its output size, so it loops with a growing buffer and stops once the
 * cap is passed.
 */
#include "net/body_codec.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "runtime/app/settings.hpp"
#include "wire.hpp"

namespace pc::net {

namespace {

// zlib's window bits plus 16 select the gzip wrapper.
constexpr int kGzipWindow = 16 + MAX_WBITS;
// Header and trailer of an empty gzip member.
constexpr std::size_t kGzipMinimum = 18;
// Deflate cannot expand data more than about this much.
constexpr std::size_t kDeflateMaxRatio = 1032;

// Forces the setting into 0..most before the unsigned cast, so a configured -5 becomes a cap of 0
// and not a huge size.
std::size_t capFrom(const app::Settings& settings, const char* name, std::int64_t fallback,
                    std::int64_t most) {
    std::int64_t v = settings.limitInt(name, fallback);
    return static_cast<std::size_t>(std::clamp<std::int64_t>(v, 0, most));
}

std::string zlibText(const z_stream& zs, int rc) {
    return zs.msg ? std::string(zs.msg) : fmt::format("zlib code {}", rc);
}

}  // namespace

CodecLimits CodecLimits::fromSettings(const app::Settings& settings) {
    CodecLimits l;
    l.maxReplyBody = capFrom(settings, kMaxReplyBodyName, kDefaultMaxReplyBody, INT32_MAX);
    l.maxInflatedBody =
        capFrom(settings, kMaxInflatedBodyName, kDefaultMaxInflatedBody, INT64_MAX / 2);
    return l;
}

CodecResult gzipCompress(std::span<const std::uint8_t> data) {
    if (data.size() > UINT_MAX)
        return {{}, fmt::format("gzip: a body of {} bytes is too large", data.size())};
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return {{}, "gzip: cannot start the compressor"};
    CodecResult r;
    // deflateBound gives the worst-case size, which is what lets a single deflate call with
    // Z_FINISH complete. Any return code but Z_STREAM_END is therefore treated as a failure.
    r.data.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = r.data.data();
    zs.avail_out = static_cast<uInt>(r.data.size());
    int rc = deflate(&zs, Z_FINISH);
    if (rc != Z_STREAM_END) {
        r.error = fmt::format("gzip: compressing failed ({})", zlibText(zs, rc));
        r.data.clear();
    } else {
        r.data.resize(zs.total_out);
    }
    deflateEnd(&zs);
    return r;
}

// Empty input is an empty body without error, although gzipCompress writes a whole member even for
// no data. Members that follow one another are joined into one output.
CodecResult gzipDecompress(std::span<const std::uint8_t> data, std::size_t maxOutput) {
    CodecResult r;
    if (data.empty())
        return r;
    if (data.size() > UINT_MAX)
        return {{}, fmt::format("gzip: a body of {} bytes is too large", data.size())};
    z_stream zs{};
    if (inflateInit2(&zs, kGzipWindow) != Z_OK)
        return {{}, "gzip: cannot start the decompressor"};
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());

    // Size the output from the last member's length field, which the sender
    // controls, so believe it only up to deflate's best possible ratio; else
    // start at five times the input. Grow by doubling and never hold more
    // than one byte over the cap.
    const std::size_t hardLimit = maxOutput < SIZE_MAX ? maxOutput + 1 : SIZE_MAX;
    std::size_t want = data.size() > SIZE_MAX / 5 ? SIZE_MAX : data.size() * 5;
    if (data.size() >= kGzipMinimum) {
        // With 1000 bytes of input, a stated length of 20000 asks for 20001 bytes, while a stated
        // four billion is held to 1000 * 1032 = 1032000.
        const std::size_t stated = wire::getLittle<std::uint32_t>(data.data() + data.size() - 4);
        if (stated > 0 && data.size() <= SIZE_MAX / kDeflateMaxRatio)
            want = std::min(stated + 1, data.size() * kDeflateMaxRatio);
    }
    // The cap is applied last and so beats the 4096 floor: a cap of 100 allocates 101 bytes. That
    // spare byte is how an oversized body shows itself.
    r.data.resize(std::min(std::max<std::size_t>(want, 4096), hardLimit));
    std::size_t produced = 0;
    for (;;) {
        if (produced == r.data.size()) {
            if (produced >= hardLimit)
                break;
            // Comparing with half the limit keeps the doubling from overflowing. With a limit of
            // 10001, the sizes run 4096, 8192, 10001.
            r.data.resize(
                std::min(r.data.size() > hardLimit / 2 ? hardLimit : r.data.size() * 2, hardLimit));
        }
        // zlib counts in uInt, so a larger buffer is offered in slices.
        std::size_t room = std::min<std::size_t>(r.data.size() - produced, UINT_MAX);
        zs.next_out = r.data.data() + produced;
        zs.avail_out = static_cast<uInt>(room);
        int rc = inflate(&zs, Z_NO_FLUSH);
        // Counted here and not taken from total_out, which inflateReset sets back to zero between
        // members.
        produced += room - zs.avail_out;
        // Tested before the return code, so a stream that ends exactly one byte over the cap is
        // still refused.
        if (produced > maxOutput)
            break;
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0) {
                inflateEnd(&zs);
                r.data.resize(produced);
                return r;
            }
            // Another member follows; anything that is not one fails below.
            inflateReset(&zs);
            // The reset keeps next_in and avail_in, so the next pass starts at the following
            // member's header.
            continue;
        }
        if (rc == Z_OK)
            continue;
        // With no output room left this only means the buffer must grow; with room left, the input
        // ran out before the stream's end.
        if (rc == Z_BUF_ERROR && zs.avail_out == 0)
            continue;
        std::string why = rc == Z_BUF_ERROR ? "the stream ends early" : zlibText(zs, rc);
        inflateEnd(&zs);
        return {{}, fmt::format("gzip: not a valid gzip stream ({})", why)};
    }
    inflateEnd(&zs);
    return {{},
            fmt::format("gzip: the body inflates to more than the cap of {} bytes (limits.{})",
                        maxOutput, CodecLimits::kMaxInflatedBodyName)};
}

}  // namespace pc::net
