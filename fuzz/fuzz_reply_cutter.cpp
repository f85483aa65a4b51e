// The game-server reply cutter and body decoder on outside bytes, with the
// size caps on. The first byte picks how the stream is split into reads; the
// split must never change what is delivered.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "net/aes_helper.hpp"
#include "net/reply_cutter.hpp"

namespace {

// A key for fuzzing only; it keys nothing real.
pc::net::AESHelper& cipher() {
    static pc::net::AESHelper c("FUZZ-ONLY-KEY-16");
    return c;
}

struct Run {
    std::vector<pc::net::DecodedReply> replies;
    bool failed = false;
};

Run feed(std::span<const uint8_t> stream, std::size_t chunk) {
    pc::net::CodecLimits limits;
    limits.maxReplyBody = 1 << 16;
    limits.maxInflatedBody = 1 << 20;
    pc::net::ReplyCutter cutter(limits, cipher());
    Run run;
    auto sink = [&](pc::net::DecodedReply&& r) {
        if (!r.body.empty() && r.body.back() == 0)
            std::abort();  // trailing zeros must have been cut
        if (r.body.size() > limits.maxInflatedBody)
            std::abort();
        run.replies.push_back(std::move(r));
    };
    for (std::size_t at = 0; at < stream.size() && !run.failed; at += chunk) {
        auto part = stream.subspan(at, std::min(chunk, stream.size() - at));
        pc::net::CodecStatus s = cutter.OnReceive(part, sink);
        if (!s) {
            run.failed = true;
            if (s.error.empty() || cutter.RemainingBytes() != 0)
                std::abort();
        }
    }
    if (!run.failed && cutter.RemainingBytes() >= 12) {
        // Twelve unread bytes are a header whose body has not all arrived.
        if (stream.size() < 12)
            std::abort();
    }
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    auto stream = std::span<const uint8_t>(data + 1, size - 1);
    Run whole = feed(stream, stream.size() + 1);
    Run split = feed(stream, chunk);
    if (whole.failed != split.failed || whole.replies.size() != split.replies.size())
        std::abort();
    for (std::size_t i = 0; i < whole.replies.size(); ++i) {
        const auto &a = whole.replies[i], &b = split.replies[i];
        if (a.eventType != b.eventType || a.netCall != b.netCall || a.body != b.body)
            std::abort();
    }
    return 0;
}
