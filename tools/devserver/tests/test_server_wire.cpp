// The server's side of both protocols, read byte by byte through plain
// blocking sockets.
#include <gtest/gtest.h>

#include "devserver_fixtures.hpp"
#include "net/byte_buffer.hpp"
#include "net/reply_cutter.hpp"
#include "net/request_encoder.hpp"
#include "runtime/app/log.hpp"

namespace pc::devserver {
namespace {

using namespace testing;
using app::LogCapture;
using app::LogLevel;

// A reply without its own "event" goes out under the request's event, as the first reply to 1
// does; the second goes out as event 7. The encrypted entry also means this script needs a cipher
// key to start.
constexpr std::string_view kScript = R"({
  "game": {
    "1": [{"body": "one"}, {"event": 7, "body": {"n": 2}, "compress": true}],
    "2": [{"body": {"ok": true}, "echo": true, "compress": true, "encrypt": true}],
    "3": [{"body": "x"}]
  },
  "pushes": [{"event": -100, "afterRequest": 1, "body": "pushed"}],
  "socket": {"3001": [{"id": 3002, "body": {"ok": true}, "echo": true}, {"id": 9}]}
})";

struct Frame {
    net::ReplyHeader header;
    Bytes body;
};

// The body size is known only from the header, so the two are read in turn. Exactly one frame is
// consumed, which leaves the next one for the following call.
Frame readFrame(RawClient& c) {
    Bytes head = c.read(net::kPackageHeadSize);
    Frame f;
    f.header = net::ReplyHeader::read(
        std::span<const std::uint8_t, net::kPackageHeadSize>(head.data(), head.size()));
    f.body = c.read(static_cast<std::size_t>(f.header.bodyLength));
    return f;
}

// `encrypt` only sets the header flag. The caller encrypts the body beforehand, or sends bytes
// that do not decrypt to provoke an error.
Bytes request(std::int16_t event, std::int32_t callId, const Bytes& body,
              std::uint8_t encrypt = 0) {
    net::RequestHeader h;
    h.bodyLength = static_cast<std::int32_t>(body.size());
    h.event = event;
    h.callId = callId;
    h.encrypt = encrypt;
    Bytes out(net::kRequestHeadSize);
    h.write(std::span<std::uint8_t, net::kRequestHeadSize>(out.data(), out.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

class ServerWire : public ::testing::Test {
  protected:
    // As a fixture member it exists before a test's server starts and outlives it, so it can also
    // catch what is logged while the server stops.
    LogCapture m_log;
};

TEST_F(ServerWire, RepliesCarryTheRequestsCallIdAndPushesFollowTheFirstRequestOnly) {
    auto server = startServer(kScript);
    RawClient c(server->gamePort());
    c.write(request(1, 41, {}));
    Frame one = readFrame(c);
    EXPECT_EQ(one.header.eventType, 1);
    EXPECT_EQ(one.header.netCall, 41);
    EXPECT_EQ(one.header.compress, 0);
    EXPECT_EQ(text(one.body), "one");
    Frame two = readFrame(c);
    EXPECT_EQ(two.header.eventType, 7);
    EXPECT_EQ(two.header.netCall, 41);
    EXPECT_EQ(two.header.compress, 1);
    EXPECT_EQ(text(zlibGunzip(two.body)), R"({"n":2})");
    Frame push = readFrame(c);
    EXPECT_EQ(push.header.eventType, -100);
    // A push answers no request and so carries call id 0, unlike the two replies before it, which
    // both repeat 41.
    EXPECT_EQ(push.header.netCall, 0);
    EXPECT_EQ(text(push.body), "pushed");

    // The second request of the event gets its replies and no second push.
    c.write(request(1, 42, {}));
    // Sent so that a wrongly repeated push would be noticed: the frame after the two replies to
    // call 42 has to be the answer to call 43.
    c.write(request(3, 43, {}));
    EXPECT_EQ(readFrame(c).header.netCall, 42);
    EXPECT_EQ(readFrame(c).header.netCall, 42);
    Frame three = readFrame(c);
    EXPECT_EQ(three.header.eventType, 3);
    EXPECT_EQ(three.header.netCall, 43);
}

TEST_F(ServerWire, BothFlagsMeanGzipOfTheEncryptedBody) {
    auto server = startServer(kScript);
    RawClient c(server->gamePort());
    // The request as a zipping, encrypting client sends it.
    c.write(request(2, 5, sslCrypt(zlibGzip(bytes(R"({"q":1})")), true), 1));
    Frame f = readFrame(c);
    EXPECT_EQ(f.header.encrypt, 1);
    EXPECT_EQ(f.header.compress, 1);
    // The layers come off in the reverse order of the request's: the request was zipped and then
    // encrypted, while the reply was encrypted and then zipped, so it is unzipped first. The
    // echoed body appears as a JSON value under "echo", not as quoted text.
    EXPECT_EQ(text(sslCrypt(zlibGunzip(f.body), false)), R"({"echo":{"q":1},"ok":true})");
    std::vector<RequestRecord> seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    // The request left its compress flag at the default, yet its body was still inflated. The
    // record holds the readable body, not the bytes from the wire.
    EXPECT_TRUE(seen[0].inflated);
    EXPECT_EQ(text(seen[0].body), R"({"q":1})");
}

TEST_F(ServerWire, UnansweredRequestsAreLoggedAndTheStreamGoesOn) {
    auto server = startServer(kScript);
    RawClient c(server->gamePort());
    c.write(request(99, 1, {}));              // nothing scripted
    // AES works on blocks of 16 bytes, so an encrypted body of 15 can't be decrypted under any
    // key.
    c.write(request(2, 2, Bytes(15, 1), 1));  // cannot be decrypted
    c.write(request(3, 3, {}));
    Frame f = readFrame(c);
    // The first frame to arrive belongs to call 3, so calls 1 and 2 put nothing on the wire and
    // did not end the connection.
    EXPECT_EQ(f.header.netCall, 3);
    EXPECT_EQ(m_log.sink().count(LogLevel::Warning, "no reply scripted for request event 99"), 1u);
    EXPECT_EQ(m_log.sink().count(LogLevel::Error,
                                 "request event 2 call 2 not answered: cannot "
                                 "decrypt"),
              1u);

    // A length that cannot be trusted ends the connection.
    Bytes bad = request(4, 4, {});
    // The length is stored highest byte first, so this sets its sign bit and makes it negative.
    bad[0] = 0x80;
    c.write(bad);
    std::error_code how;
    EXPECT_TRUE(c.readToEnd(how).empty());
    EXPECT_EQ(how, asio::error::eof);
    // The client can see the end of the stream before the server has counted it, so the test waits
    // for the count before it looks for the log line.
    ASSERT_TRUE(
        server->waitFor([](const ServerStats& s) { return s.gameEnded == 1; }, kDeadlineMs));
    EXPECT_EQ(m_log.sink().count(LogLevel::Error, "cannot be cut any further"), 1u);
}

TEST_F(ServerWire, PushesOnConnectGoOutTogether) {
    auto server = startServer(R"({"pushes": [
        {"event": 1, "afterConnectMs": 0, "body": "a"},
        {"event": 2, "afterConnectMs": 0, "body": "b"},
        {"event": 3, "afterConnectMs": 30, "body": "c"}]})");
    RawClient c(server->gamePort());
    EXPECT_EQ(text(readFrame(c).body), "a");
    EXPECT_EQ(text(readFrame(c).body), "b");
    EXPECT_EQ(text(readFrame(c).body), "c");

    // The pushes of one delay are one batch: a fault takes the place of its
    // last frame, and nothing follows.
    server->queueFault(Fault::CloseMidFrame);
    // The fault was queued before this connect because a connection takes its fault from the
    // queue; the already open client `c` is not affected.
    RawClient broken(server->gamePort());
    EXPECT_EQ(text(readFrame(broken).body), "a");
    std::error_code how;
    // The frame of "b" is a 12-byte header and one body byte, so half of it, rounded down, is 13 /
    // 2 = 6 bytes. "c", due 30 ms after connecting, never arrives.
    EXPECT_EQ(broken.readToEnd(how).size(), (net::kPackageHeadSize + 1) / 2);
    EXPECT_EQ(how, asio::error::eof);
}

TEST_F(ServerWire, TemplateSocketRepliesAreLittleEndianFramesWithAString) {
    auto server = startServer(kScript);
    RawClient c(server->socketPort());
    net::ByteBuffer message;
    message.WriteShort(3001);
    message.WriteString("hi");
    Bytes frame = {0, 0};
    Bytes m = message.ToBytes().value;
    // The two-byte length counts the message without itself, low byte first. The message is far
    // shorter than 256 bytes, so the high byte can stay 0.
    frame[0] = static_cast<std::uint8_t>(m.size());
    frame.insert(frame.end(), m.begin(), m.end());
    c.write(frame);

    const std::string body = R"({"echo":"hi","ok":true})";
    // Frame length, message id and string length take two bytes each, then comes the text. The
    // body has 23 characters, so 29 bytes are read and the length field says 27.
    Bytes first = c.read(2 + 2 + 2 + body.size());
    EXPECT_EQ(first[0], 2 + 2 + body.size());
    EXPECT_EQ(first[1], 0);
    // Low byte first: 3002 is 0x0bba, so the bytes are ba 0b.
    EXPECT_EQ(first[2] | first[3] << 8, 3002);
    EXPECT_EQ(first[4] | first[5] << 8, static_cast<int>(body.size()));
    EXPECT_EQ(std::string(first.begin() + 6, first.end()), body);
    // A reply without a body is the id alone.
    EXPECT_EQ(c.read(4), (Bytes{2, 0, 9, 0}));

    // A message too short for its id ends the connection.
    c.write(Bytes{1, 0, 7});
    std::error_code how;
    c.readToEnd(how);
    ASSERT_TRUE(
        server->waitFor([](const ServerStats& s) { return s.socketEnded == 1; }, kDeadlineMs));
    // Both replies belong to message 3001; the message that was too short got none.
    EXPECT_EQ(server->stats().socketRepliesSent, 2u);
}

// What each fault puts on the wire in place of the batch's last frame.
TEST_F(ServerWire, FaultsReplaceTheLastFrameOfTheFirstBatch) {
    const Bytes garbage = bytes("not a frame at all, just bytes");
    ServerOptions o = options(R"({"game": {"1": [{"body": "first"}, {"body": "second!"}]}})");
    o.garbage = garbage;
    // Small limits keep the faults cheap to check: the oversize length is one above this, 1001,
    // and the gzip bomb has to inflate beyond the 4 MiB set below.
    o.limits.maxReplyBody = 1000;
    o.limits.maxInflatedBody = 4 << 20;
    auto server = startServer(std::move(o));

    // Sizes of the two reply frames: "first" has 5 body bytes and "second!" has 7, so with a
    // 12-byte header they take 17 and 19 bytes.
    const std::size_t frame = net::kPackageHeadSize + 5;
    const std::size_t lastFrame = net::kPackageHeadSize + 7;
    struct Case {
        Fault fault;
        // Gets what arrived after the intact "first" frame, and how the stream ended.
        std::function<void(const Bytes& rest, std::error_code how)> check;
    };
    const std::vector<Case> cases = {
        {Fault::CloseMidFrame,
         [&](const Bytes& rest, std::error_code how) {
             // Half of 19, rounded down: 9 bytes, which is not even a whole header.
             EXPECT_EQ(rest.size(), lastFrame / 2);
             EXPECT_EQ(how, asio::error::eof);
         }},
        {Fault::OversizeLength,
         [&](const Bytes& rest, std::error_code) {
             // The frame has its normal 19 bytes and only its length field is wrong: 00 00 03 e9,
             // which is 1001.
             ASSERT_EQ(rest.size(), lastFrame);
             EXPECT_EQ(rest[0] << 24 | rest[1] << 16 | rest[2] << 8 | rest[3], 1001);
         }},
        {Fault::Reset,
         [&](const Bytes& rest, std::error_code how) {
             EXPECT_TRUE(rest.empty());
             EXPECT_EQ(how, asio::error::connection_reset);
         }},
        {Fault::GzipBomb,
         [&](const Bytes& rest, std::error_code) {
             ASSERT_GT(rest.size(), net::kPackageHeadSize);
             // Small on the wire although it inflates to more than 4 MiB, so a reader that checks
             // only the received length would accept it.
             EXPECT_LT(rest.size(), 64u * 1024);
             EXPECT_EQ(rest[5], 1);  // compress flag
             EXPECT_GT(zlibInflatedSize(Bytes(rest.begin() + net::kPackageHeadSize, rest.end())),
                       std::size_t{4 << 20});
         }},
        {Fault::Garbage, [&](const Bytes& rest, std::error_code) { EXPECT_EQ(rest, garbage); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(faultName(c.fault)));
        server->queueFault(c.fault);
        // One server runs all the cases and its counters keep growing, so the wait below counts
        // from this value.
        const std::size_t before = server->stats().requests;
        RawClient client(server->gamePort());
        client.write(request(1, 1, {}));
        Bytes first = client.read(frame);
        EXPECT_EQ(std::string(first.begin() + net::kPackageHeadSize, first.end()), "first");
        std::error_code how;
        // These two faults end the connection from the server's side. After the others it stays
        // open, so the client has to end it or readToEnd() would not return.
        if (c.fault == Fault::CloseMidFrame || c.fault == Fault::Reset) {
            Bytes rest = client.readToEnd(how);
            c.check(rest, how);
        } else {
            // A second request is read but changes nothing: the stream is broken.
            client.write(request(1, 2, {}));
            ASSERT_TRUE(server->waitFor(
                [&](const ServerStats& s) { return s.requests >= before + 2; }, kDeadlineMs));
            // Closes only the sending half, so the server sees the end of the requests while the
            // client can still read what is left. It comes after the wait, when both requests are
            // known to have been read.
            client.socket().shutdown(asio::ip::tcp::socket::shutdown_send);
            Bytes rest = client.readToEnd(how);
            EXPECT_EQ(how, asio::error::eof);
            c.check(rest, how);
        }
        client.socket().close();
        // The next case starts only when no connection is left, so the cases can't overlap.
        ASSERT_TRUE(server->waitFor(
            [&](const ServerStats& s) { return s.gameEnded == s.gameAccepted; }, kDeadlineMs));
    }
}

TEST_F(ServerWire, SlowAndSilent) {
    ServerOptions o = options(R"({"game": {"1": [{"body": "abc"}, {"body": "de"}]}})");
    // Handed out by order of connection: the first is slow, the second silent. The clients below
    // must therefore connect in this order.
    o.faults = {Fault::Slow, Fault::Silent};
    auto server = startServer(std::move(o));
    {
        RawClient slow(server->gamePort());
        slow.write(request(1, 1, {}));
        // Slow delays the bytes but does not change them: two 12-byte headers and 3 + 2 body bytes
        // make 29, with "abc" at offsets 12 to 14 and "de" at the end.
        Bytes all = slow.read(2 * net::kPackageHeadSize + 5);
        EXPECT_EQ(std::string(all.begin() + 12, all.begin() + 15), "abc");
        EXPECT_EQ(std::string(all.end() - 2, all.end()), "de");
    }
    RawClient silent(server->gamePort());
    silent.write(request(1, 1, {}));
    // Silent still reads and counts the request, one for each client so far; only the reply is
    // held back.
    ASSERT_TRUE(server->waitFor([](const ServerStats& s) { return s.requests == 2; }, kDeadlineMs));
    silent.socket().shutdown(asio::ip::tcp::socket::shutdown_send);
    std::error_code how;
    EXPECT_TRUE(silent.readToEnd(how).empty());
    EXPECT_EQ(how, asio::error::eof);
    // The slow client counts by leaving its scope, the silent one by shutting down its sending
    // side.
    ASSERT_TRUE(server->waitFor([](const ServerStats& s) { return s.gameClosedByClient == 2; },
                                kDeadlineMs));
    // The third connection is past the list and gets the default: none.
    RawClient plain(server->gamePort());
    plain.write(request(1, 1, {}));
    EXPECT_EQ(text(plain.read(net::kPackageHeadSize + 3)).substr(12), "abc");
}

TEST_F(ServerWire, StartRefusesWhatCannotWork) {
    struct Case {
        const char* name;
        std::function<void(ServerOptions&)> change;
        // Searched for as a part of the message, so the port case can stop at the colon before a
        // number that differs between runs.
        const char* error;
    };
    // Lives until the end of the test, so that its game port is still taken when the port case
    // tries to listen on it.
    auto busy = startServer("{}");
    const std::vector<Case> cases = {
        {"encryption without a key", [](ServerOptions& o) { o.cipherKey.clear(); },
         "the reply script encrypts bodies, but no body cipher key is set"},
        {"a short key", [](ServerOptions& o) { o.cipherKey = "short"; },
         "body cipher key: the key must be exactly 16 bytes"},
        {"a host name", [](ServerOptions& o) { o.host = "localhost"; },
         "host 'localhost' is not a numeric IP address"},
        {"a port in use", [&](ServerOptions& o) { o.gamePort = busy->gamePort(); },
         "cannot listen for the game protocol on 127.0.0.1:"},
        {"a socket reply too long",
         [](ServerOptions& o) {
             // 70000 characters can't be expressed in the two-byte length of a socket frame, whose
             // largest value is 65535. The refusal comes at start and not when the reply is due.
             o.script.socket[1].push_back({2, std::string(70000, 'x'), false});
         },
         "reply script: socket.1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions o = options(kScript);
        c.change(o);
        Server::Started s = Server::start(std::move(o));
        EXPECT_FALSE(s);
        EXPECT_NE(s.error.find(c.error), std::string::npos) << s.error;
    }
    // The key is required only because kScript encrypts a reply; a script that encrypts nothing
    // starts without one.
    ServerOptions plain = options(R"({"game": {"1": [{"body": "x"}]}})");
    plain.cipherKey.clear();
    EXPECT_TRUE(Server::start(std::move(plain)));
}

}  // namespace
}  // namespace pc::devserver
