/*
 * Checks template framing in both directions: the encoder's two-byte length prefix, and the cutter
 * that turns a received byte stream back into messages. The cutter tests feed hand-written bytes
 * to OnReceive, collect what the sink delivers in got, then compare ids, bodies and the count of
 * bytes still held. Unfinished bytes stay in the cutter between calls, so the order of the reads
 * matters.
 */
#include <gtest/gtest.h>

#include "net/template_framing.hpp"
#include "wire_fixtures.hpp"

namespace pc::net {
namespace {

using namespace testing;

struct TemplateCutterTest : ::testing::Test {
    TemplateFrameCutter cutter;
    std::vector<TemplateMessage> got;
    TemplateFrameCutter::Sink sink() {
        return [this](TemplateMessage&& m) { got.push_back(std::move(m)); };
    }
};

TEST(TemplateFrame, EncodesLittleEndianLengthAndRefusesOversize) {
    struct Case {
        std::size_t size;
        bool ok;
        const char* head;
    };
    // The prefix is low byte first: 258 is 0x0102, so it goes out as 02 01. 65535 is the largest
    // length two bytes can hold.
    for (Case c : {Case{0, true, "0000"}, Case{3, true, "0300"}, Case{258, true, "0201"},
                   Case{65535, true, "ffff"}, Case{65536, false, ""}}) {
        CodecResult r = encodeTemplateFrame(Bytes(c.size, 0x5a));
        EXPECT_EQ(r.ok(), c.ok) << c.size;
        if (!c.ok) {
            EXPECT_NE(r.error.find("65536"), std::string::npos) << r.error;
            EXPECT_TRUE(r.data.empty());
            continue;
        }
        ASSERT_EQ(r.data.size(), c.size + 2);
        EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 2), hex(c.head)) << c.size;
    }
}

TEST_F(TemplateCutterTest, TwoMessagesAndHalfOfAThird) {
    // The length counts the two id bytes plus the body: 5 = 2 + 3. The first read ends after the
    // id, leaving four bytes waiting.
    const Bytes third = hex("0500 0300 aabbcc");
    const Bytes read1 =
        concat({hex("0400 e903 1122"), hex("0200 0100"), Bytes(third.begin(), third.begin() + 4)});
    ASSERT_TRUE(cutter.OnReceive(read1, sink()).ok());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, 1001);
    EXPECT_EQ(got[0].buffer->ReadShort().value, 0x2211);  // positioned after the id
    EXPECT_EQ(got[1].id, 1);
    EXPECT_EQ(got[1].buffer->remaining(), 0u);
    EXPECT_EQ(cutter.RemainingBytes(), 4);
    ASSERT_TRUE(cutter.OnReceive(std::span(third).subspan(4), sink()).ok());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].id, 3);
    EXPECT_EQ(got[2].buffer->ReadByte().value, 0xaa);
}

TEST_F(TemplateCutterTest, ByteAtATimeDeliversTheSame) {
    const Bytes stream = hex("0400 e903 1122 0200 0100 0300 0700 ff");
    for (std::uint8_t b : stream)
        ASSERT_TRUE(cutter.OnReceive(std::span(&b, 1), sink()).ok());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, 1001);
    EXPECT_EQ(got[1].id, 1);
    EXPECT_EQ(got[2].id, 7);
    EXPECT_EQ(got[2].buffer->ReadByte().value, 0xff);
    EXPECT_EQ(cutter.RemainingBytes(), 0);
}

TEST_F(TemplateCutterTest, TooShortMessagesFailAfterEarlierOnes) {
    // An empty frame alone waits: only two unread bytes.
    ASSERT_TRUE(cutter.OnReceive(hex("0000"), sink()).ok());
    EXPECT_EQ(cutter.RemainingBytes(), 2);
    EXPECT_TRUE(got.empty());
    // Once more bytes follow, it is taken, and it has no room for an id.
    CodecStatus s = cutter.OnReceive(hex("02"), sink());
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.error.find("id"), std::string::npos) << s.error;
    EXPECT_EQ(cutter.RemainingBytes(), 0);

    TemplateFrameCutter c2;
    // The second frame's length of 1 cannot hold a two-byte id, yet id 9 before it is still
    // delivered.
    s = c2.OnReceive(hex("0200 0900 0100 aa"), sink());
    EXPECT_FALSE(s.ok());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 9);
}

TEST_F(TemplateCutterTest, ResetDropsAPartialFrame) {
    // The length promises 16 bytes and only two follow. Without the reset, the next four bytes
    // would count towards this frame and nothing would be delivered.
    ASSERT_TRUE(cutter.OnReceive(hex("1000 0100"), sink()).ok());
    cutter.reset();
    ASSERT_TRUE(cutter.OnReceive(hex("0200 0800"), sink()).ok());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 8);
}

}  // namespace
}  // namespace pc::net
