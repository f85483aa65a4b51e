/*
 * Feeds raw request bytes through a RequestCutter and checks which requests come out and how
 * failures are told apart. The bytes come from net::RequestEncoder, as a client builds them, or
 * from frame(), whose flags and length need not match the body. cut() passes a stream in and
 * collects what the callback delivers. The cutter keeps unfinished bytes between calls, so the
 * split-frame test reuses one cutter while the table cases construct a new one each. A bad body
 * shows up in ReceivedRequest::error, a bad length in the returned CodecStatus.
 */
#include <gtest/gtest.h>

#include "devserver/request_cutter.hpp"
#include "devserver_fixtures.hpp"
#include "net/aes_helper.hpp"
#include "net/request_encoder.hpp"

namespace pc::devserver {
namespace {

using net::Bytes;
using testing::bytes;
using testing::kKey;
using testing::sslCrypt;
using testing::zlibGzip;

// Handed to the encoder in place of a real clock, so that the send time in the header can be
// compared with an exact value.
std::int64_t fixedClock() {
    return 1234;
}

// Limit on an inflated body, 1048576 bytes. The gzip bomb case goes one byte over it.
constexpr std::size_t kCap = 1 << 20;

// With no status pointer, a stream error fails the test here; a test that expects one must pass
// `status` and check it itself.
std::vector<ReceivedRequest> cut(RequestCutter& cutter, const Bytes& stream,
                                 net::CodecStatus* status = nullptr) {
    std::vector<ReceivedRequest> out;
    net::CodecStatus st =
        cutter.OnReceive(stream, [&](ReceivedRequest&& r) { out.push_back(std::move(r)); });
    if (status)
        *status = st;
    else
        EXPECT_TRUE(st) << st.error;
    return out;
}

// Writes the flags as given without encrypting or compressing the body, so the caller has to
// prepare bytes that match them, or deliberately not. The send time keeps the header's default.
Bytes frame(std::int16_t event, std::int32_t callId, std::uint8_t encrypt, std::uint8_t compress,
            const Bytes& body) {
    net::RequestHeader h;
    h.bodyLength = static_cast<std::int32_t>(body.size());
    h.encrypt = encrypt;
    h.compress = compress;
    h.event = event;
    h.callId = callId;
    Bytes out(net::kRequestHeadSize);
    h.write(std::span<std::uint8_t, net::kRequestHeadSize>(out.data(), net::kRequestHeadSize));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Every way the client builds a request reads back as the body the scripts
// gave, whatever the flags claim.
TEST(RequestCutter, ReadsEveryRequestTheClientBuilds) {
    net::AESHelper cipher(kKey);
    net::RequestEncoder encoder(cipher, &fixedClock);
    const Bytes body = bytes(R"({"hello":"harbor","n":[1,2,3]})");
    struct Case {
        const char* name;
        std::function<net::EncodedRequest()> build;
        std::uint8_t encrypt;
        std::uint8_t compress;
        bool inflated;
    };
    // `inflated` follows the bytes and not the flag: the second case sets compress on plain text
    // and expects false, while the fifth clears it on gzip data and still expects true.
    const std::vector<Case> cases = {
        {"plain", [&] { return encoder.clientCall(1001, body, false, false); }, 0, 0, false},
        {"compress flag without compressing",
         [&] { return encoder.clientCall(1001, body, true, false); }, 0, 1, false},
        {"encrypted", [&] { return encoder.clientCall(1001, body, false, true); }, 1, 0, false},
        {"zipped and encrypted", [&] { return encoder.clientCallWithZip(1002, body, true, true); },
         1, 1, true},
        {"zipped with the flag cleared",
         [&] { return encoder.clientCallWithZip(1002, body, false, false); }, 0, 0, true},
        {"by string",
         [&] {
             return encoder.clientCallByString(
                 1003, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
         },
         1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::EncodedRequest request = c.build();
        ASSERT_TRUE(request) << request.error;
        RequestCutter cutter(kCap, cipher);
        std::vector<ReceivedRequest> got = cut(cutter, request.frame);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].error, "");
        EXPECT_EQ(got[0].body, body);
        EXPECT_EQ(got[0].inflated, c.inflated);
        EXPECT_EQ(got[0].header.encrypt, c.encrypt);
        EXPECT_EQ(got[0].header.compress, c.compress);
        EXPECT_EQ(got[0].header.callId, request.callId);
        EXPECT_EQ(got[0].header.sendTimeMs, 1234);
    }
}

TEST(RequestCutter, FramesSplitAcrossReadsWaitForTheirLastByte) {
    net::AESHelper cipher(kKey);
    RequestCutter cutter(kCap, cipher);
    const Bytes a = frame(1, 1, 0, 0, bytes("first"));
    const Bytes b = frame(2, 2, 0, 0, bytes("second"));
    const Bytes c = frame(3, 3, 0, 0, bytes("third"));
    Bytes stream = a;
    stream.insert(stream.end(), b.begin(), b.end());
    stream.insert(stream.end(), c.begin(), c.begin() + 5);  // part of a header
    // The two whole frames are delivered at once; the five header bytes of the third stay in the
    // cutter, which pending() then reports.
    std::vector<ReceivedRequest> got = cut(cutter, stream);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].body, bytes("second"));
    EXPECT_EQ(cutter.pending(), 5u);

    // The header completes, the body does not yet.
    EXPECT_TRUE(cut(cutter, Bytes(c.begin() + 5, c.begin() + 22)).empty());
    // Only the rest of the third frame is passed. Its first 22 bytes must still be held from the
    // two earlier calls, or the event and body would not read back.
    got = cut(cutter, Bytes(c.begin() + 22, c.end()));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header.event, 3);
    EXPECT_EQ(got[0].body, bytes("third"));
    EXPECT_EQ(cutter.pending(), 0u);
}

// A body that cannot be read is reported with its frame and the stream goes
// on; a length that cannot be trusted ends the stream at once.
TEST(RequestCutter, BadBodiesAndBadLengths) {
    net::AESHelper cipher(kKey);
    net::AESHelper noKey("");
    // Starts with the gzip magic 1f 8b but holds no valid stream. The same five bytes are an error
    // when compress is 1 and pass through unchanged when it is 0.
    const Bytes gzipMagicText = {0x1f, 0x8b, 'n', 'o', 't'};
    struct Case {
        const char* name;
        Bytes frame;
        net::AESHelper* cipher;
        const char* bodyError;  // nullptr: read fine
        Bytes body;
    };
    const std::vector<Case> cases = {
        {"encrypted body of 15 bytes",
         frame(1, 1, 1, 0, Bytes(15, 7)),
         &cipher,
         "cannot decrypt",
         {}},
        {"encrypted under another key",
         frame(1, 1, 1, 0, Bytes(16, 7)),
         &cipher,
         "cannot decrypt",
         {}},
        {"encrypted without a key",
         frame(1, 1, 1, 0, sslCrypt(bytes("x"), true)),
         &noKey,
         "cannot decrypt",
         {}},
        {"flagged gzip that is not",
         frame(1, 1, 0, 1, gzipMagicText),
         &cipher,
         "not a valid gzip stream",
         {}},
        {"unflagged bytes that only look like gzip", frame(1, 1, 0, 0, gzipMagicText), &cipher,
         nullptr, gzipMagicText},
        {"encrypted empty body", frame(1, 1, 1, 0, {}), &cipher, nullptr, {}},
        {"gzip bomb",
         frame(1, 1, 0, 1, zlibGzip(Bytes(kCap + 1, 0))),
         &cipher,
         "more than the cap",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestCutter cutter(kCap, *c.cipher);
        Bytes stream = c.frame;
        // A good frame behind the one under test shows that the cutter skipped exactly the bad
        // body: had it lost its place, "next" would not come out second.
        const Bytes next = frame(9, 2, 0, 0, bytes("next"));
        stream.insert(stream.end(), next.begin(), next.end());
        std::vector<ReceivedRequest> got = cut(cutter, stream);
        ASSERT_EQ(got.size(), 2u);
        if (c.bodyError) {
            EXPECT_NE(got[0].error.find(c.bodyError), std::string::npos) << got[0].error;
            EXPECT_TRUE(got[0].body.empty());
        } else {
            EXPECT_EQ(got[0].error, "");
            EXPECT_EQ(got[0].body, c.body);
        }
        EXPECT_EQ(got[1].body, bytes("next"));
    }

    for (std::int32_t length : {-1, static_cast<std::int32_t>(kMaxRequestBody + 1)}) {
        SCOPED_TRACE(length);
        RequestCutter cutter(kCap, cipher);
        Bytes head = frame(5, 1, 0, 0, {});
        // The length sits in the first four bytes, highest byte first, so -1 becomes ff ff ff ff.
        // It is overwritten by hand because frame() always writes the body's true size.
        head[0] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(length) >> 24);
        head[1] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(length) >> 16);
        head[2] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(length) >> 8);
        head[3] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(length));
        net::CodecStatus st;
        EXPECT_TRUE(cut(cutter, head, &st).empty());
        EXPECT_FALSE(st);
        EXPECT_NE(st.error.find("request event 5 call 1: body length"), std::string::npos)
            << st.error;
        // After a bad length there is no way to find the next frame, so the cutter keeps none of
        // the bytes.
        EXPECT_EQ(cutter.pending(), 0u);
    }
}

}  // namespace
}  // namespace pc::devserver
