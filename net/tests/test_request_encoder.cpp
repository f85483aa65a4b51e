/*
 * Checks request frames byte for byte: a 20-byte big-endian header of length, two flags, event,
 * call id and send time, then the body. A RequestEncoder takes a cipher and a clock, and a fixed
 * clock makes whole frames comparable. The encoder also holds the call id counter, so the order of
 * sends on one encoder matters, and cases that expect id 1 start with a new one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "net/aes_helper.hpp"
#include "net/request_encoder.hpp"
#include "wire_fixtures.hpp"

namespace pc::net {
namespace {

using namespace testing;

// The eight bytes all differ, so a swapped byte order in the stamp would show. kStamp is the same
// number as it stands on the wire.
std::int64_t pinnedClock() {
    return 0x0102030405060708;
}
constexpr std::string_view kStamp = "0102030405060708";

struct EncoderTest : ::testing::Test {
    AESHelper cipher{kTestKey};
    RequestEncoder encoder{cipher, &pinnedClock};
};

// clientCall sets the compress flag without touching the body, so its caller passes bytes that are
// already compressed. Encryption does change the body: "abc" and an empty body both become one
// padded block of 16 bytes, hence length 00000010.
TEST_F(EncoderTest, SendCallsWriteExactFrames) {
    using Send = std::function<EncodedRequest(RequestEncoder&)>;
    const Bytes abc = bytes("abc");
    struct Case {
        const char* name;
        Send send;
        std::string header;  // length, flags, event, call id; the stamp follows
        Bytes body;
    };
    // The event is cut to 16 bits: 0x18005 becomes 8005. Both 65535 and -1 become ffff, the event
    // that takes no call id.
    const Case cases[] = {
        {"plain", [&](auto& e) { return e.clientCall(5, abc, false, false); },
         "00000003 00 00 0005 00000001", abc},
        {"compress flag only marks the frame",
         [&](auto& e) { return e.clientCall(7, abc, true, false); }, "00000003 00 01 0007 00000001",
         abc},
        {"encrypted", [&](auto& e) { return e.clientCall(7, abc, false, true); },
         "00000010 01 00 0007 00000001", sslEncrypt(abc)},
        {"encrypted empty body is one block",
         [&](auto& e) { return e.clientCall(7, Bytes{}, false, true); },
         "00000010 01 00 0007 00000001", sslEncrypt({})},
        {"event keeps its low 16 bits",
         [&](auto& e) { return e.clientCall(0x18005, abc, false, false); },
         "00000003 00 00 8005 00000001", abc},
        {"negative event", [&](auto& e) { return e.clientCall(-2, abc, false, false); },
         "00000003 00 00 fffe 00000001", abc},
        {"uncounted event 65535 carries id 0",
         [&](auto& e) { return e.clientCall(65535, abc, false, false); },
         "00000003 00 00 ffff 00000000", abc},
        {"uncounted event -1 carries id 0",
         [&](auto& e) { return e.clientCall(-1, abc, false, false); },
         "00000003 00 00 ffff 00000000", abc},
        {"text send is encrypted and uncompressed",
         [&](auto& e) { return e.clientCallByString(9, "abc"); }, "00000010 01 00 0009 00000001",
         sslEncrypt(abc)},
    };
    for (const auto& c : cases) {
        RequestEncoder e(cipher, &pinnedClock);
        EncodedRequest r = c.send(e);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error;
        EXPECT_EQ(r.frame, concat({hex(c.header), hex(kStamp), c.body})) << c.name;
        // The expected id is read off the last eight hex digits of the header text, where the call
        // id stands.
        EXPECT_EQ(r.callId, c.header.substr(c.header.size() - 8) == "00000000" ? 0 : 1) << c.name;
    }
}

// The body is compressed even when zip is false; the argument just sets the header flag.
// Encryption goes on top here, the reverse of replies, where gzip is the outer layer. That is why
// the check decrypts first and gunzips in all four cases.
TEST_F(EncoderTest, ZipSendCompressesThenEncryptsWithFlagsAsPassed) {
    const Bytes body = bytes("a body that the zip send compresses, compresses, compresses");
    struct Case {
        bool zip, encrypt;
    };
    for (Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
        RequestEncoder e(cipher, &pinnedClock);
        EncodedRequest r = e.clientCallWithZip(3, body, c.zip, c.encrypt);
        ASSERT_TRUE(r.ok()) << r.error;
        RequestHeader h = RequestHeader::read(
            std::span<const std::uint8_t, kRequestHeadSize>(r.frame.data(), kRequestHeadSize));
        EXPECT_EQ(h.compress, c.zip ? 1 : 0);
        EXPECT_EQ(h.encrypt, c.encrypt ? 1 : 0);
        Bytes wireBody(r.frame.begin() + kRequestHeadSize, r.frame.end());
        EXPECT_EQ(static_cast<std::size_t>(h.bodyLength), wireBody.size());
        EXPECT_EQ(zlibGunzip(c.encrypt ? sslDecrypt(wireBody) : wireBody), body);
    }
}

// The counter holds the id the next counted request will take. After INT32_MAX it goes on at
// INT32_MIN, so ids can be negative. Bytes 8 to 11 of the frame hold the id, after 4 of length, 2
// of flags and 2 of event.
TEST_F(EncoderTest, CallIdsCountSkipTheUncountedEventAndWrap) {
    auto send = [&](int event) { return encoder.clientCall(event, Bytes{}, false, false).callId; };
    EXPECT_EQ(send(1), 1);
    EXPECT_EQ(send(2), 2);
    EXPECT_EQ(send(0xFFFF), 0);
    EXPECT_EQ(send(3), 3);  // the uncounted request left the counter alone
    encoder.resetCallId();
    EXPECT_EQ(send(1), 1);

    encoder.setCallID(INT32_MAX);
    EncodedRequest last = encoder.clientCall(1, Bytes{}, false, false);
    EXPECT_EQ(last.callId, INT32_MAX);
    EXPECT_EQ(Bytes(last.frame.begin() + 8, last.frame.begin() + 12), hex("7fffffff"));
    EncodedRequest wrapped = encoder.clientCall(1, Bytes{}, false, false);
    EXPECT_EQ(wrapped.callId, INT32_MIN);
    EXPECT_EQ(Bytes(wrapped.frame.begin() + 8, wrapped.frame.begin() + 12), hex("80000000"));
}

// A key of the wrong size shows up when a send has to encrypt, not when the helper is built. The
// two failed sends use up no id, so the plain send that follows still gets 1.
TEST(RequestEncoder, CipherFailureSendsNothingAndCountsNothing) {
    AESHelper broken{"short"};
    RequestEncoder e(broken, &pinnedClock);
    EncodedRequest r = e.clientCall(4, bytes("x"), false, true);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("request event 4"), std::string::npos) << r.error;
    EXPECT_TRUE(r.frame.empty());
    EXPECT_EQ(e.callID(), 1);
    EXPECT_TRUE(e.clientCallByString(4, "x").frame.empty());
    // A plain send needs no cipher.
    EXPECT_EQ(e.clientCall(4, bytes("x"), false, false).callId, 1);
}

// Negative values in the wide fields would reveal a lost sign: event 8000 must come back as
// -32768, not 32768.
TEST(RequestHeader, ReadsWhatItWrites) {
    RequestHeader h{-2, 1, 0, -32768, INT32_MIN, -1};
    std::uint8_t raw[kRequestHeadSize];
    h.write(raw);
    EXPECT_EQ(Bytes(raw, raw + kRequestHeadSize),
              hex("fffffffe 01 00 8000 80000000 ffffffffffffffff"));
    RequestHeader back = RequestHeader::read(raw);
    EXPECT_EQ(back.bodyLength, -2);
    EXPECT_EQ(back.event, -32768);
    EXPECT_EQ(back.callId, INT32_MIN);
    EXPECT_EQ(back.sendTimeMs, -1);
}

TEST(SendTime, IsUtcMillisecondsPlusTheLocalOffset) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards old serves just to
    // tell an unset TZ from an empty one.
    std::string saved = old ? old : "";
    // POSIX zone names count west as positive: this is eight hours east.
    setenv("TZ", "TEST-8", 1);
    tzset();
    using namespace std::chrono;
    auto utcMs = [] {
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    };
    // The stamp must lie between two clock readings, each moved by 8 x 3600 x 1000 = 28,800,000
    // ms. TZ belongs to the whole process and is put back before the checks.
    const std::int64_t before = utcMs();
    const std::int64_t stamp = localSendTimeMs();
    const std::int64_t after = utcMs();
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_GE(stamp, before + 28'800'000);
    EXPECT_LE(stamp, after + 28'800'000);
}

}  // namespace
}  // namespace pc::net
