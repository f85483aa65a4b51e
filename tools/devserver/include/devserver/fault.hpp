#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc::devserver {

/// How the server misbehaves on one game-protocol connection. Every mode but
/// `Slow` and `Silent` breaks the reply stream exactly once, in place of the
/// last frame of the first batch the connection would write (the replies to
/// one request with the pushes that follow them, or one timed set of
/// pushes); after that the connection writes nothing more.
enum class Fault {
    /// Replies as scripted.
    None,
    /// The last frame is cut in half, then the server closes its sending side.
    CloseMidFrame,
    /// The last frame announces a body length over the client's cap.
    OversizeLength,
    /// The frames before the last go out, then the connection is reset (RST).
    Reset,
    /// The last frame's body becomes a small gzip stream that inflates past
    /// the client's cap.
    GzipBomb,
    /// The last frame is replaced by the configured garbage bytes.
    Garbage,
    /// Everything goes out byte by byte, each byte its own write.
    Slow,
    /// Requests are read and never answered; nothing is ever written.
    Silent,
};

/// Any thread. The mode's command-line name: "none", "close-mid-frame",
/// "oversize-length", "reset", "gzip-bomb", "garbage", "slow", "silent".
std::string_view faultName(Fault fault);
/// Any thread. Parses a command-line name; false for anything else.
bool parseFault(std::string_view text, Fault& out);
/// Any thread. Parses "a,b,c"; on failure names the bad item in `error`.
bool parseFaultList(std::string_view text, std::vector<Fault>& out, std::string& error);
/// Every mode, in declaration order.
std::span<const Fault> allFaults();

}  // namespace pc::devserver
