#pragma once

// What the development server's tests share: an in-process server on
// ephemeral loopback ports, deadline waits, and byte helpers built on zlib
// and the cipher library directly so they never share a fault with the code
// under test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "devserver/server.hpp"
#include "net/event_args.hpp"

namespace pc::devserver::testing {

using net::Bytes;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(20);
constexpr auto kDeadlineMs = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline);
// A key for tests only; it keys nothing real.
constexpr std::string_view kKey = "TEST-ONLY-KEY-16";

inline Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
inline std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Polls `done` until it holds or the deadline passes.
inline bool waitUntil(const std::function<bool()>& done) {
    const auto end = Clock::now() + kDeadline;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

inline ReplyScript script(std::string_view json) {
    ReplyScript s;
    ScriptResult r = ReplyScript::parse(json, "test script", s);
    if (!r)
        throw std::runtime_error(r.error);
    return s;
}

// Options for a server of `json` with the test key and default caps.
inline ServerOptions options(std::string_view json) {
    ServerOptions o;
    o.script = script(json);
    o.cipherKey = std::string(kKey);
    o.slowByteDelay = std::chrono::milliseconds(0);
    return o;
}

inline std::unique_ptr<Server> startServer(ServerOptions o) {
    Server::Started s = Server::start(std::move(o));
    if (!s)
        throw std::runtime_error(s.error);
    return std::move(s.server);
}

inline std::unique_ptr<Server> startServer(std::string_view json) {
    return startServer(options(json));
}

// A port nothing listens on: one the server had and gave back.
inline std::uint16_t freedPort() {
    auto s = startServer("{}");
    const std::uint16_t port = s->gamePort();
    s->stop();
    return port;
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

// The inflated size of a gzip stream, counted without keeping the output.
inline std::size_t zlibInflatedSize(const Bytes& data) {
    z_stream zs{};
    inflateInit2(&zs, 16 + MAX_WBITS);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    std::vector<std::uint8_t> chunk(1 << 20);
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = chunk.data();
        zs.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&zs, Z_NO_FLUSH);
    }
    const std::size_t n = zs.total_out;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("inflate");
    return n;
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
                      reinterpret_cast<const unsigned char*>(kKey.data()), nullptr,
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

// A blocking loopback client whose reads end at the deadline.
class RawClient {
  public:
    explicit RawClient(std::uint16_t port) : m_socket(m_io) {
        m_socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
        timeval tv{};
        tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kDeadline).count();
        ::setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void write(const Bytes& b) { asio::write(m_socket, asio::buffer(b)); }
    Bytes read(std::size_t n) {
        Bytes b(n);
        asio::read(m_socket, asio::buffer(b));
        return b;
    }
    // Everything up to the end of the stream, and how it ended.
    Bytes readToEnd(std::error_code& how) {
        Bytes all;
        std::array<std::uint8_t, 4096> chunk{};
        for (;;) {
            std::size_t n = m_socket.read_some(asio::buffer(chunk), how);
            all.insert(all.end(), chunk.begin(), chunk.begin() + n);
            if (how)
                return all;
        }
    }
    asio::ip::tcp::socket& socket() { return m_socket; }

  private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
};

}  // namespace pc::devserver::testing
