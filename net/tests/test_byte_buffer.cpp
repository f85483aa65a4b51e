/*
 * Pins down the bytes ByteBuffer writes and what it accepts when reading. Integers and counts are
 * little-endian, floats and doubles big-endian; strings carry a 2-byte count, byte blocks a 4-byte
 * one. A buffer built without data is for writing and one built from bytes is for reading, so
 * round trips go through ToBytes into a second buffer. A refused operation has to report an error
 * and leave the buffer as it was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "net/byte_buffer.hpp"
#include "wire_fixtures.hpp"

namespace pc::net {
namespace {

using namespace testing;

TEST(ByteBuffer, WritesExactBytes) {
    const Bytes raw = hex("0a0b");
    struct Case {
        const char* name;
        std::function<BufferStatus(ByteBuffer&)> write;
        const char* expected;
    };
    // The count before a string is in bytes, not characters: the UTF-8 case is one character but
    // two bytes, so it starts with 02 00. The mixed byte orders are part of the format, and making
    // them uniform would break the float and double cases.
    const Case cases[] = {
        {"byte", [](auto& b) { return b.WriteByte(0xFE); }, "fe"},
        {"short little-endian", [](auto& b) { return b.WriteShort(0x1234); }, "3412"},
        {"int 1", [](auto& b) { return b.WriteInt(1); }, "01000000"},
        {"int -2", [](auto& b) { return b.WriteInt(-2); }, "feffffff"},
        {"long", [](auto& b) { return b.WriteLong(0x0102030405060708); }, "0807060504030201"},
        {"float 1.0 big-endian", [](auto& b) { return b.WriteFloat(1.0f); }, "3f800000"},
        {"double 1.0 big-endian", [](auto& b) { return b.WriteDouble(1.0); }, "3ff0000000000000"},
        {"string abc", [](auto& b) { return b.WriteString("abc"); }, "0300616263"},
        {"string UTF-8 bytes", [](auto& b) { return b.WriteString("\xc3\xa9"); }, "0200c3a9"},
        {"empty string", [](auto& b) { return b.WriteString(""); }, "0000"},
        {"bytes", [&](auto& b) { return b.WriteBytes(raw); }, "020000000a0b"},
        {"buffer", [&](auto& b) { return b.WriteBuffer(raw); }, "020000000a0b"},
    };
    for (const auto& c : cases) {
        ByteBuffer b;
        ASSERT_TRUE(c.write(b).ok()) << c.name;
        auto out = b.ToBytes();
        ASSERT_TRUE(out.ok()) << c.name;
        EXPECT_EQ(out.value, hex(c.expected)) << c.name;
    }
}

TEST(ByteBuffer, ReadsBackEveryType) {
    ByteBuffer w;
    w.WriteByte(7);
    w.WriteShort(65535);
    w.WriteInt(std::numeric_limits<std::int32_t>::min());
    w.WriteLong(-3);
    w.WriteFloat(-2.5f);
    w.WriteDouble(1e300);
    w.WriteString("text");
    w.WriteBytes(hex("0102"));
    w.WriteBuffer(Bytes{});
    // The stream holds no type marks, so the reads below must follow the order of the writes
    // exactly.
    auto r = ByteBuffer::create(w.ToBytes().value);
    EXPECT_EQ(r->ReadByte().value, 7);
    // Comes back as 65535 and not -1, so the short is read as unsigned.
    EXPECT_EQ(r->ReadShort().value, 65535);
    EXPECT_EQ(r->ReadInt().value, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(r->ReadLong().value, -3);
    // -2.5 has an exact binary form, and the bits are only copied, so plain equality is right.
    EXPECT_EQ(r->ReadFloat().value, -2.5f);
    EXPECT_EQ(r->ReadDouble().value, 1e300);
    EXPECT_EQ(r->ReadString().value, "text");
    EXPECT_EQ(r->ReadBytes().value, hex("0102"));
    // An empty block still takes four count bytes and reads back as a success.
    auto empty = r->ReadBuffer();
    EXPECT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value.empty());
    // Everything written has been used up, so one more read has to fail.
    EXPECT_EQ(r->remaining(), 0u);
    EXPECT_FALSE(r->ReadByte().ok());
}

TEST(ByteBuffer, ShortReadsFailWithoutConsuming) {
    struct Case {
        const char* name;
        const char* data;
        std::function<bool(ByteBuffer&)> read;
        const char* errorPart;
    };
    // Each input is too short for its type or count, or has a negative count. 0500616263 announces
    // 5 bytes and holds 3; ffffffff is -1 and 00000080 the lowest 32-bit value.
    const Case cases[] = {
        {"byte of nothing", "", [](auto& b) { return b.ReadByte().ok(); }, "ReadByte"},
        {"short of 1", "01", [](auto& b) { return b.ReadShort().ok(); }, "ReadShort"},
        {"int of 3", "010203", [](auto& b) { return b.ReadInt().ok(); }, "ReadInt"},
        {"long of 7", "01020304050607", [](auto& b) { return b.ReadLong().ok(); }, "ReadLong"},
        {"float of 3", "3f8000", [](auto& b) { return b.ReadFloat().ok(); }, "ReadFloat"},
        {"double of 7", "3ff00000000000", [](auto& b) { return b.ReadDouble().ok(); },
         "ReadDouble"},
        {"string count over the rest", "0500616263", [](auto& b) { return b.ReadString().ok(); },
         "over"},
        {"string count of 65535", "ffff61", [](auto& b) { return b.ReadString().ok(); }, "over"},
        {"bytes count negative", "ffffffff0102", [](auto& b) { return b.ReadBytes().ok(); },
         "negative"},
        {"bytes count most negative", "00000080", [](auto& b) { return b.ReadBytes().ok(); },
         "negative"},
        // Would be a 2 GiB allocation if the count were trusted.
        {"bytes count huge", "ffffff7f0102", [](auto& b) { return b.ReadBytes().ok(); }, "over"},
        {"buffer count over the rest", "0300000001", [](auto& b) { return b.ReadBuffer().ok(); },
         "over"},
    };
    for (const auto& c : cases) {
        const Bytes data = hex(c.data);
        ByteBuffer b(data);
        EXPECT_FALSE(c.read(b)) << c.name;
        // A refused read gives back the count as well: 0500616263 still has all five bytes unread,
        // not three.
        EXPECT_EQ(b.remaining(), data.size()) << c.name;
    }
    ByteBuffer b(hex("ffffffff"));
    // The message must show the count as signed, -1 and not 4294967295.
    auto r = b.ReadBytes();
    EXPECT_NE(r.error.find("ReadBytes count -1 is negative"), std::string::npos) << r.error;
}

TEST(ByteBuffer, ModesGuardEveryOperation) {
    ByteBuffer w;
    EXPECT_NE(w.ReadByte().error.find("write buffer"), std::string::npos);
    EXPECT_FALSE(w.ReadString().ok());
    ByteBuffer r(hex("0102"));
    EXPECT_NE(r.WriteByte(1).error.find("read buffer"), std::string::npos);
    EXPECT_FALSE(r.ToBytes().ok());
    EXPECT_FALSE(r.Flush().ok());
    // None of the refused calls has moved the read position.
    EXPECT_EQ(r.remaining(), 2u);

    // The refused reads above have not spoiled the write buffer.
    w.WriteInt(5);
    EXPECT_TRUE(w.Flush().ok());
    w.Close();
    // Closing a second time is allowed and changes nothing.
    w.Close();
    EXPECT_EQ(w.mode(), ByteBuffer::Mode::Closed);
    EXPECT_NE(w.WriteByte(1).error.find("closed"), std::string::npos);
    EXPECT_NE(w.ToBytes().error.find("closed"), std::string::npos);
    r.Close();
    EXPECT_NE(r.ReadByte().error.find("closed"), std::string::npos);
}

TEST(ByteBuffer, StringsStopAt65535Bytes) {
    ByteBuffer b;
    ASSERT_TRUE(b.WriteString(std::string(65535, 'a')).ok());
    auto atLimit = b.ToBytes().value;
    // Two count bytes and 65535 of text. The count ff ff is the largest that two bytes can hold.
    EXPECT_EQ(atLimit.size(), 65537u);
    EXPECT_EQ(atLimit[0], 0xFF);
    EXPECT_EQ(atLimit[1], 0xFF);
    EXPECT_EQ(ByteBuffer(atLimit).ReadString().value.size(), 65535u);

    ByteBuffer over;
    // One byte more would wrap the count to 0, so the string is refused whole and not cut short.
    BufferStatus s = over.WriteString(std::string(65536, 'a'));
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.error.find("65536"), std::string::npos) << s.error;
    EXPECT_TRUE(over.ToBytes().value.empty());  // nothing half-written
}

}  // namespace
}  // namespace pc::net
