#pragma once

// Byte-string helpers for the wire-format tests, built on zlib and the
// cipher library directly so they never share a fault with the code under test.
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/event_args.hpp"

namespace pc::net::testing {

// A key for tests only; it keys nothing real.
inline constexpr std::string_view kTestKey = "TEST-ONLY-KEY-16";

// "0a 0b ff" (spaces ignored) to bytes.
inline Bytes hex(std::string_view text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits.push_back(c);
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
inline std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One gzip member, straight from zlib.
inline Bytes zlibGzip(const Bytes& data) {
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&zs, data.size()));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline Bytes zlibGunzip(const Bytes& data) {
    z_stream zs{};
    inflateInit2(&zs, 16 + MAX_WBITS);
    Bytes out(1 << 20);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    if (inflate(&zs, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("inflate");
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

// AES-128-ECB with PKCS7 under the test key, straight from the library.
inline Bytes sslCrypt(const Bytes& data, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                      reinterpret_cast<const unsigned char*>(kTestKey.data()), nullptr,
                      encrypt ? 1 : 0);
    Bytes out(data.size() + 16);
    int n = 0, tail = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    const int ok = EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    if (ok != 1)
        throw std::runtime_error("cipher final");
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}
inline Bytes sslEncrypt(const Bytes& data) {
    return sslCrypt(data, true);
}
inline Bytes sslDecrypt(const Bytes& data) {
    return sslCrypt(data, false);
}

}  // namespace pc::net::testing
