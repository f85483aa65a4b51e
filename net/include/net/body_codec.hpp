#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "net/event_args.hpp"

namespace pc::app {
class Settings;
}

namespace pc::net {

/// Outcome of one body transform or frame operation.
struct CodecResult {
    Bytes data;
    /// Why it failed; empty on success.
    std::string error;
    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};

/// Outcome of an operation that produces no bytes of its own.
struct CodecStatus {
    /// Why it failed; empty on success.
    std::string error;
    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};

/// Caps on sizes the server announces or makes us produce. The server is
/// outside our control, so a length field or a gzip bomb must never make us
/// allocate without bound.
struct CodecLimits {
    static constexpr std::int64_t kDefaultMaxReplyBody = 16 * 1024 * 1024;
    static constexpr std::int64_t kDefaultMaxInflatedBody = 64 * 1024 * 1024;
    /// Settings names of the caps (under "limits").
    static constexpr const char* kMaxReplyBodyName = "maxReplyBody";
    static constexpr const char* kMaxInflatedBodyName = "maxInflatedBody";

    /// Largest body length a reply header may announce.
    std::size_t maxReplyBody = kDefaultMaxReplyBody;
    /// Largest body a gzip reply may inflate to.
    std::size_t maxInflatedBody = kDefaultMaxInflatedBody;

    /// Any thread. The caps from the settings' "limits", defaults where unset;
    /// a negative value counts as 0, a reply body cap is at most 2^31-1.
    static CodecLimits fromSettings(const app::Settings& settings);
};

/// Any thread. One gzip member holding all of `data` (default level).
CodecResult gzipCompress(std::span<const std::uint8_t> data);
/// Any thread. Inflates every gzip member of `data` back to back; an empty
/// input gives an empty output. Fails for corrupt or truncated input, for any
/// bytes after the last member that do not form another member, and once the
/// output would exceed `maxOutput` (never holding more than that plus one).
CodecResult gzipDecompress(std::span<const std::uint8_t> data, std::size_t maxOutput);

}  // namespace pc::net
