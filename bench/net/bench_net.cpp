// Wire-format costs against the raw libraries that do the real work.
//
// encode_64k / decode_64k: a 64 KiB body with both flags through the request
// encoder (gzip, then encrypt, then the header) and through the reply cutter
// (cut, gunzip, decrypt, trailing-zero cut), against calling zlib and the
// cipher library directly on the same bytes with buffers prepared up front.
// "throughput_ratio" is raw time / our time; "limit" is the lowest it may be.
//
// cut_small_frames: a 1 MiB read of frames with 100-byte plain bodies through
// the reply cutter, against memcpy of the same bytes. "ratio" is our time /
// memcpy time (reported; no limit).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>

#include "net/aes_helper.hpp"
#include "net/reply_cutter.hpp"
#include "net/request_encoder.hpp"

namespace {

using namespace pc::net;
using Clock = std::chrono::steady_clock;

// A key for benchmarks only; it keys nothing real.
constexpr std::string_view kBenchKey = "BENCH-ONLY-KEY16";
constexpr double kThroughputLimit = 0.9;
constexpr std::size_t kBodySize = 64 * 1024;

// Body bytes shaped like serialized messages: field tags, small numbers and
// runs of text, so gzip has about the work it has in practice.
Bytes messageLikeBody(std::size_t n) {
    std::mt19937 rng(42);
    static const char* words[] = {"player", "harbor", "ship", "gold", "level", "city", "id"};
    Bytes out;
    while (out.size() < n) {
        out.push_back(static_cast<std::uint8_t>(0x08 + (rng() % 16) * 8));
        if (rng() % 3 == 0) {
            const char* w = words[rng() % 7];
            out.push_back(static_cast<std::uint8_t>(std::strlen(w)));
            out.insert(out.end(), w, w + std::strlen(w));
        } else {
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    out.resize(n);
    out.back() = 1;  // no trailing zero to cut
    return out;
}

std::int64_t fixedClock() {
    return 0;
}

struct RawCodec {
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    z_stream def{};
    z_stream inf{};
    Bytes scratch = Bytes(4 * kBodySize);
    Bytes out = Bytes(4 * kBodySize);

    RawCodec() {
        const auto* key = reinterpret_cast<const unsigned char*>(kBenchKey.data());
        EVP_EncryptInit_ex(enc, EVP_aes_128_ecb(), nullptr, key, nullptr);
        EVP_DecryptInit_ex(dec, EVP_aes_128_ecb(), nullptr, key, nullptr);
        deflateInit2(&def, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY);
        inflateInit2(&inf, 16 + MAX_WBITS);
    }
    ~RawCodec() {
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
        deflateEnd(&def);
        inflateEnd(&inf);
    }
    // gzip, then encrypt: the request path.
    std::size_t encode(const Bytes& body) {
        deflateReset(&def);
        def.next_in = const_cast<Bytef*>(body.data());
        def.avail_in = static_cast<uInt>(body.size());
        def.next_out = scratch.data();
        def.avail_out = static_cast<uInt>(scratch.size());
        if (deflate(&def, Z_FINISH) != Z_STREAM_END)
            throw std::runtime_error("deflate");
        int n = 0, tail = 0;
        EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, nullptr);
        EVP_EncryptUpdate(enc, out.data(), &n, scratch.data(), static_cast<int>(def.total_out));
        EVP_EncryptFinal_ex(enc, out.data() + n, &tail);
        return static_cast<std::size_t>(n + tail);
    }
    // gunzip, then decrypt: the reply path.
    std::size_t decode(const std::uint8_t* data, std::size_t size) {
        inflateReset(&inf);
        inf.next_in = const_cast<Bytef*>(data);
        inf.avail_in = static_cast<uInt>(size);
        inf.next_out = scratch.data();
        inf.avail_out = static_cast<uInt>(scratch.size());
        if (inflate(&inf, Z_FINISH) != Z_STREAM_END)
            throw std::runtime_error("inflate");
        int n = 0, tail = 0;
        EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, nullptr);
        EVP_DecryptUpdate(dec, out.data(), &n, scratch.data(), static_cast<int>(inf.total_out));
        if (EVP_DecryptFinal_ex(dec, out.data() + n, &tail) != 1)
            throw std::runtime_error("decrypt");
        return static_cast<std::size_t>(n + tail);
    }
};

template <class Raw, class Ours>
void compareThroughput(benchmark::State& st, Raw raw, Ours ours) {
    double rawNs = 0, oursNs = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        raw();
        auto t1 = Clock::now();
        ours();
        auto t2 = Clock::now();
        rawNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const auto n = static_cast<double>(st.iterations());
    st.counters["raw_us"] = rawNs / n / 1000;
    st.counters["ours_us"] = oursNs / n / 1000;
    st.counters["throughput_ratio"] = rawNs / oursNs;
    st.counters["limit"] = kThroughputLimit;
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * kBodySize));
}

void BM_Encode64kBothFlags(benchmark::State& st) {
    const Bytes body = messageLikeBody(kBodySize);
    AESHelper cipher(kBenchKey);
    RequestEncoder encoder(cipher, &fixedClock);
    RawCodec raw;
    compareThroughput(
        st, [&] { benchmark::DoNotOptimize(raw.encode(body)); },
        [&] {
            EncodedRequest r = encoder.clientCallWithZip(12, body, true, true);
            if (!r)
                throw std::runtime_error(r.error);
            benchmark::DoNotOptimize(r.frame.data());
        });
}

void BM_Decode64kBothFlags(benchmark::State& st) {
    const Bytes body = messageLikeBody(kBodySize);
    AESHelper cipher(kBenchKey);
    CodecResult frame = encodeReply(12, 1, body, true, true, cipher);
    if (!frame)
        throw std::runtime_error(frame.error);
    ReplyCutter cutter(CodecLimits{}, cipher);
    RawCodec raw;
    std::size_t delivered = 0;
    compareThroughput(
        st,
        [&] {
            benchmark::DoNotOptimize(raw.decode(frame.data.data() + kPackageHeadSize,
                                                frame.data.size() - kPackageHeadSize));
        },
        [&] {
            CodecStatus s =
                cutter.OnReceive(frame.data, [&](DecodedReply&& r) { delivered = r.body.size(); });
            if (!s || delivered != kBodySize)
                throw std::runtime_error("decode");
        });
}

void BM_CutSmallFrames(benchmark::State& st) {
    AESHelper cipher(kBenchKey);
    Bytes stream;
    const Bytes body = messageLikeBody(100);
    std::size_t frames = 0;
    while (stream.size() + kPackageHeadSize + body.size() <= (1u << 20)) {
        CodecResult f =
            encodeReply(3, static_cast<std::int32_t>(frames), body, false, false, cipher);
        stream.insert(stream.end(), f.data.begin(), f.data.end());
        ++frames;
    }
    ReplyCutter cutter(CodecLimits{}, cipher);
    Bytes copy(stream.size());
    std::size_t seen = 0;
    double rawNs = 0, oursNs = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        std::memcpy(copy.data(), stream.data(), stream.size());
        benchmark::ClobberMemory();
        auto t1 = Clock::now();
        seen = 0;
        cutter.OnReceive(stream, [&](DecodedReply&& r) { seen += r.body.size(); });
        auto t2 = Clock::now();
        if (seen != frames * body.size())
            throw std::runtime_error("cut");
        rawNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const auto n = static_cast<double>(st.iterations());
    st.counters["frames_per_read"] = static_cast<double>(frames);
    st.counters["memcpy_us"] = rawNs / n / 1000;
    st.counters["ours_us"] = oursNs / n / 1000;
    st.counters["ns_per_frame"] = oursNs / n / static_cast<double>(frames);
    st.counters["ratio"] = oursNs / rawNs;
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * stream.size()));
}

}  // namespace

BENCHMARK(BM_Encode64kBothFlags)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode64kBothFlags)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CutSmallFrames)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
