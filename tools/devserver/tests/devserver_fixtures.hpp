#pragma once

// What the development server's tests share: an in-process server on
// ephemeral loopback ports and a blocking client of it. The deadline waits
// and the byte helpers are those of the game-server client's own tests.
#include <gtest/gtest.h>
#include <zlib.h>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "client_fixtures.hpp"
#include "devserver/server.hpp"
#include "net/event_args.hpp"
#include "wire_fixtures.hpp"

namespace pc::devserver::testing {

using net::Bytes;
using net::testing::bytes;
using net::testing::Clock;
using net::testing::kDeadline;
using net::testing::sslCrypt;
using net::testing::text;
using net::testing::waitUntil;
using net::testing::zlibGunzip;
using net::testing::zlibGzip;

constexpr auto kDeadlineMs = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline);
constexpr std::string_view kKey = net::testing::kTestKey;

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
