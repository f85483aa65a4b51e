// The development server's request cutter and body reader on outside bytes.
// The first byte picks how the stream is split into reads; the split must
// never change what is delivered.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "devserver/request_cutter.hpp"
#include "net/aes_helper.hpp"

namespace {

// A key for fuzzing only; it keys nothing real.
pc::net::AESHelper& cipher() {
    static pc::net::AESHelper c("FUZZ-ONLY-KEY-16");
    return c;
}

constexpr std::size_t kMaxInflated = 1 << 20;

struct Run {
    std::vector<std::string> seen;
    bool failed = false;
};

Run feed(std::span<const uint8_t> stream, std::size_t chunk) {
    pc::devserver::RequestCutter cutter(kMaxInflated, cipher());
    Run run;
    auto sink = [&](pc::devserver::ReceivedRequest&& r) {
        if (r.body.size() > kMaxInflated)
            std::abort();
        run.seen.push_back(std::to_string(r.header.event) + ":" + std::to_string(r.header.callId) +
                           ":" + std::string(r.body.begin(), r.body.end()) + ":" + r.error);
    };
    for (std::size_t at = 0; at < stream.size() && !run.failed; at += chunk) {
        auto part = stream.subspan(at, std::min(chunk, stream.size() - at));
        if (!cutter.OnReceive(part, sink))
            run.failed = true;
    }
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    std::span<const uint8_t> stream(data + 1, size - 1);
    const Run whole = feed(stream, stream.size() ? stream.size() : 1);
    const Run split = feed(stream, chunk);
    if (whole.seen != split.seen || whole.failed != split.failed)
        std::abort();
    return 0;
}
