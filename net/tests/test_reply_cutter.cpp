/*
 * Feeds hand-built reply bytes to a ReplyCutter and checks the replies that come out. A frame is a
 * 12-byte big-endian header and a body; OnReceive keeps unfinished bytes between calls and hands
 * finished replies to a sink that appends them to the fixture's got. The cases cover decoding,
 * splits of the stream, reset and bad frames. A cutter carries stream state, so the looped cases
 * take a new one and clear got for each stream.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <climits>

#include "net/aes_helper.hpp"
#include "net/reply_cutter.hpp"
#include "wire_fixtures.hpp"

namespace pc::net {
namespace {

using namespace testing;

// A reply frame built by hand: header fields, then the body bytes as sent.
Bytes frame(std::string_view headerHex, const Bytes& body) {
    // The length field is taken as written, not computed, so the caller must make it match the
    // body, as 00000003 does for "one".
    return concat({hex(headerHex), body});
}

// A test that wants tighter limits sets them before it calls makeCutter. got gathers the replies
// of several cutters in delivery order.
struct CutterTest : ::testing::Test {
    AESHelper cipher{kTestKey};
    CodecLimits limits;
    std::vector<DecodedReply> got;

    ReplyCutter makeCutter() { return ReplyCutter(limits, cipher); }
    ReplyCutter::Sink sink() {
        return [this](DecodedReply&& r) { got.push_back(std::move(r)); };
    }
};

// The values expose byte order and sign: 00000100 is 256 only when read high byte first, and 8001
// as a signed 16-bit event is 32769 - 65536 = -32767.
TEST(ReplyHeader, ReadsBigEndianFields) {
    std::uint8_t raw[kPackageHeadSize];
    const Bytes in = hex("00000100 01 00 8001 fffffffe");
    std::copy(in.begin(), in.end(), raw);
    ReplyHeader h = ReplyHeader::read(raw);
    EXPECT_EQ(h.bodyLength, 256);
    EXPECT_EQ(h.encrypt, 1);
    EXPECT_EQ(h.compress, 0);
    EXPECT_EQ(h.eventType, -32767);
    EXPECT_EQ(h.netCall, -2);
    std::uint8_t out[kPackageHeadSize];
    h.write(out);
    EXPECT_EQ(Bytes(out, out + kPackageHeadSize), in);
}

// With both flags set, gzip is the outer layer: the body is gunzipped first and then decrypted.
// Trailing zeros are cut last, as the encrypted padding case shows, since its zeros lie inside the
// ciphertext.
TEST_F(CutterTest, EveryBodyPathDecodes) {
    const Bytes body = bytes("reply body");
    struct Case {
        const char* name;
        std::string flags;  // encrypt byte, compress byte
        Bytes wire;
        Bytes expected;
    };
    // An empty body has to skip both decoders, because zero bytes are neither a gzip stream nor a
    // padded cipher block.
    const Case cases[] = {
        {"plain", "00 00", body, body},
        {"gzip", "00 01", zlibGzip(body), body},
        {"encrypted", "01 00", sslEncrypt(body), body},
        {"gzip of the encrypted body", "01 01", zlibGzip(sslEncrypt(body)), body},
        {"any non-zero flag counts", "07 ff", zlibGzip(sslEncrypt(body)), body},
        {"trailing zeros are cut", "00 00", concat({body, hex("0000")}), body},
        {"zeros inside stay", "00 00", hex("00 41 00 42 00"), hex("00 41 00 42")},
        {"encrypted zero padding is cut", "01 00", sslEncrypt(concat({body, hex("00000000")})),
         body},
        {"all zeros arrive empty", "00 00", hex("000000"), {}},
        {"empty encrypted body is not decrypted", "01 00", {}, {}},
        {"empty compressed body", "00 01", {}, {}},
        {"empty with both flags", "01 01", {}, {}},
    };
    for (const auto& c : cases) {
        got.clear();
        ReplyCutter cutter = makeCutter();
        Bytes header = hex("00000000" + c.flags + "0102 00000009");
        // The length counts the bytes on the wire, after gzip and encryption, and goes in high
        // byte first: 300 would be 00 00 01 2c.
        auto len = static_cast<std::uint32_t>(c.wire.size());
        header[0] = static_cast<std::uint8_t>(len >> 24);
        header[1] = static_cast<std::uint8_t>(len >> 16);
        header[2] = static_cast<std::uint8_t>(len >> 8);
        header[3] = static_cast<std::uint8_t>(len);
        CodecStatus s = cutter.OnReceive(concat({header, c.wire}), sink());
        ASSERT_TRUE(s.ok()) << c.name << ": " << s.error;
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0].eventType, 0x0102) << c.name;
        EXPECT_EQ(got[0].netCall, 9) << c.name;
        EXPECT_EQ(got[0].body, c.expected) << c.name;
    }
}

TEST_F(CutterTest, EncodedRepliesRoundTrip) {
    const Bytes body = bytes("pushed by the server");
    for (int flags = 0; flags < 4; ++flags) {
        got.clear();
        CodecResult f = encodeReply(-1, 77, body, flags & 1, flags & 2, cipher);
        ASSERT_TRUE(f.ok()) << f.error;
        ReplyCutter cutter = makeCutter();
        ASSERT_TRUE(cutter.OnReceive(f.data, sink()).ok());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].eventType, -1);
        EXPECT_EQ(got[0].body, body);
    }
    // The reply order is gunzip then decrypt, so a body compressed before it
    // was encrypted does not decode.
    Bytes wrongOrder = sslEncrypt(zlibGzip(body));
    // Both flags are set, so decoding starts with gunzip, which meets cipher bytes here.
    ReplyHeader h{static_cast<std::int32_t>(wrongOrder.size()), 1, 1, 1, 1};
    EXPECT_FALSE(decodeReplyBody(h, wrongOrder, limits, cipher).ok());
}

// The frames take 15, 12 and 17 bytes, 44 in all. The middle one has no body and is complete with
// its header; a cutter that waited for a body byte would hold it back.
TEST_F(CutterTest, StreamIsCutTheSameHoweverItIsSplit) {
    const Bytes stream = concat({
        frame("00000003 00 00 0001 00000001", bytes("one")),
        frame("00000000 00 00 0002 00000002", {}),
        frame("00000005 00 00 ffff 00000003", bytes("three")),
    });
    auto check = [&](const char* how) {
        ASSERT_EQ(got.size(), 3u) << how;
        EXPECT_EQ(got[0].body, bytes("one")) << how;
        EXPECT_TRUE(got[1].body.empty()) << how;
        EXPECT_EQ(got[2].eventType, -1) << how;
        EXPECT_EQ(got[2].body, bytes("three")) << how;
    };
    {
        ReplyCutter c = makeCutter();
        ASSERT_TRUE(c.OnReceive(stream, sink()).ok());
        EXPECT_EQ(c.RemainingBytes(), 0);
        check("one read");
    }
    {
        got.clear();
        ReplyCutter c = makeCutter();
        // The span covers the loop variable, which is gone after this step, so the cutter must
        // copy what it keeps before OnReceive returns.
        for (std::uint8_t b : stream)
            ASSERT_TRUE(c.OnReceive(std::span(&b, 1), sink()).ok());
        EXPECT_EQ(c.RemainingBytes(), 0);
        check("one byte at a time");
    }
    // Cuts from 1 to 43 fall inside headers, inside bodies and exactly between frames (at 15 and
    // 27).
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        got.clear();
        ReplyCutter c = makeCutter();
        ASSERT_TRUE(c.OnReceive(std::span(stream).first(cut), sink()).ok());
        ASSERT_TRUE(c.OnReceive(std::span(stream).subspan(cut), sink()).ok());
        check("two reads");
    }
}

// The first read is 13 + 13 + 5 = 31 bytes: two frames leave at once and 5 header bytes stay.
// Seven more fill the 12-byte header, and the last 4 are the body.
TEST_F(CutterTest, PartialFramesWaitForTheReadThatCompletesThem) {
    ReplyCutter c = makeCutter();
    const Bytes third = frame("00000004 00 00 0003 00000003", bytes("tail"));
    const Bytes first = concat({frame("00000001 00 00 0001 00000001", bytes("a")),
                                frame("00000001 00 00 0002 00000002", bytes("b")),
                                Bytes(third.begin(), third.begin() + 5)});
    ASSERT_TRUE(c.OnReceive(first, sink()).ok());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body, bytes("a"));
    EXPECT_EQ(got[1].body, bytes("b"));
    EXPECT_EQ(c.RemainingBytes(), 5);
    // The rest of the header alone delivers nothing yet.
    ASSERT_TRUE(c.OnReceive(std::span(third).subspan(5, 7), sink()).ok());
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(c.RemainingBytes(), 12);
    ASSERT_TRUE(c.OnReceive(std::span(third).subspan(12), sink()).ok());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].body, bytes("tail"));
    EXPECT_EQ(c.RemainingBytes(), 0);
}

// The header promises 16 body bytes and 2 arrive, so 14 are missing. The frame after the reset is
// also 14 bytes long: had the old bytes stayed, it would have completed the stale body as one
// reply for event 1. The count alone would not show that; the event and body do.
TEST_F(CutterTest, ResetDropsAPartialFrame) {
    ReplyCutter c = makeCutter();
    ASSERT_TRUE(c.OnReceive(hex("00000010 00 00 0001 00000001 6162"), sink()).ok());
    c.reset();
    EXPECT_EQ(c.RemainingBytes(), 0);
    // The next connection's first byte starts a frame.
    ASSERT_TRUE(c.OnReceive(frame("00000002 00 00 0005 00000001", bytes("ok")), sink()).ok());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].eventType, 5);
    EXPECT_EQ(got[0].body, bytes("ok"));
}

TEST_F(CutterTest, BadFramesFailAfterTheGoodOnesBeforeThem) {
    // The cases sit just past these limits: 0x41 is 65, one over 64, and the gzip case inflates to
    // 1001, one over 1000.
    limits.maxReplyBody = 64;
    limits.maxInflatedBody = 1000;
    const Bytes good = frame("00000002 00 00 0001 00000001", bytes("ok"));
    // Equal bytes pack to fewer than 64, so this frame passes the body limit and fails on the
    // inflated size.
    const Bytes bomb = zlibGzip(Bytes(1001, 'x'));
    // Three bytes encrypt to one 16-byte block; the 15 left after the cut are no whole block.
    Bytes badCipher = sslEncrypt(bytes("abc"));
    badCipher.pop_back();
    struct Case {
        const char* name;
        Bytes bad;
        const char* errorPart;
    };
    const Case cases[] = {
        // Header alone: the length is judged before any body arrives.
        {"negative length", hex("ffffffff 00 00 0001 00000002"), "negative"},
        {"most negative length", hex("80000000 00 00 0001 00000002"), "negative"},
        {"length over the cap", hex("00000041 00 00 0001 00000002"), "limits.maxReplyBody"},
        {"largest length", hex("7fffffff 00 00 0001 00000002"), "limits.maxReplyBody"},
        {"corrupt gzip", frame("00000004 00 01 0001 00000002", bytes("nope")), "gzip"},
        {"inflates over the cap",
         frame(fmt::format("{:08x} 00 01 0001 00000002", bomb.size()), bomb),
         "limits.maxInflatedBody"},
        {"cipher length not a block multiple",
         frame(fmt::format("{:08x} 01 00 0001 00000002", badCipher.size()), badCipher), "decrypt"},
        {"bad padding",
         frame("00000010 01 00 0001 00000002", hex("00112233445566778899aabbccddeeff")), "decrypt"},
    };
    for (const auto& c : cases) {
        got.clear();
        ReplyCutter cutter = makeCutter();
        CodecStatus s = cutter.OnReceive(concat({good, c.bad}), sink());
        EXPECT_FALSE(s.ok()) << c.name;
        EXPECT_NE(s.error.find(c.errorPart), std::string::npos) << c.name << ": " << s.error;
        EXPECT_NE(s.error.find("event 1"), std::string::npos) << c.name << ": " << s.error;
        EXPECT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(cutter.RemainingBytes(), 0) << c.name;
    }
    // Exactly at the cap is fine.
    got.clear();
    ReplyCutter cutter = makeCutter();
    EXPECT_TRUE(
        cutter.OnReceive(frame("00000040 00 00 0001 00000002", Bytes(64, 'y')), sink()).ok());
    EXPECT_EQ(got.size(), 1u);
}

// Widening keeps the sign: a reader that asks for 32 bits gets -1 for ffff, not 65535.
TEST(ReplyEvent, CarriesNarrowTypesThatWidenToNegativeEvents) {
    const struct {
        std::int16_t event;
        std::int32_t scriptSees;
    } cases[] = {{0x7FFF, 32767}, {-32768, -32768}, {-1, -1}};
    for (const auto& c : cases) {
        EventArgs args = replyEventArgs(DecodedReply{c.event, 42, bytes("b")});
        ASSERT_EQ(args.size(), 3u);
        EXPECT_TRUE(std::holds_alternative<std::int16_t>(args[0]));
        EXPECT_TRUE(std::holds_alternative<std::int32_t>(args[1]));
        EXPECT_EQ(eventArgAs<std::int32_t>(args, 0), c.scriptSees);
        EXPECT_EQ(eventArgAs<std::int32_t>(args, 1), 42);
        EXPECT_EQ(eventArgAs<Bytes>(args, 2), bytes("b"));
    }
}

}  // namespace
}  // namespace pc::net
