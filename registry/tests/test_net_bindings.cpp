/*
 * Runs short Lua snippets against a fully registered state and compares the text they give, for
 * the byte buffer and for the network client. In the tables given to check(), an expected text
 * that starts with "error: " asks for a raised error containing the rest, and other texts are the
 * returned value, with "nil" for none. The buffer tests stand alone, as each snippet makes its own
 * buffers. The client tests form one sequence on a single client held by the host, which is why
 * TearDown has to clear it.
 */
#include <string>

#include "net/mina_client.hpp"
#include "registry_fixture.hpp"

namespace pc::registry::test {
namespace {

// The client slot is static to the host and not part of the fixture, so without the TearDown a
// client left by one test would make the next test's New() fail.
class NetBindings : public RegistryTest {
  protected:
    void SetUp() override { registerAll(); }
    void TearDown() override {
        // Most tests here make no client, so the slot may well be empty.
        if (auto client = net::MinaClient::app())
            client->destroy();
        net::MinaClient::setApp(nullptr);
    }
};

// Hex of what a write buffer holds, so the wire forms read as in a dump.
constexpr std::string_view kHex =
    "local function hex(b) local s = b:ToBytes() return (s:gsub('.', function(c) "
    "return string.format('%02X ', c:byte()) end)) end ";

TEST_F(NetBindings, ByteBufferWritesTheWireFormsAndReadsThemBack) {
    struct Case {
        const char* write;
        const char* hex;
    };
    // Whole numbers go low byte first: 258 is 0x0102 and gives 02 01. The float goes high byte
    // first, since 1.0 is 0x3F800000 and gives 3F 80 00 00. A string carries a two-byte length and
    // a byte block a four-byte count, both low byte first. No form holds a type tag.
    const Case cases[] = {
        {"b:WriteFloat(1.0)", "3F 80 00 00 "},
        {"b:WriteInt(1)", "01 00 00 00 "},
        {"b:WriteString('abc')", "03 00 61 62 63 "},
        {"b:WriteShort(258)", "02 01 "},
        {"b:WriteBytes('\\0x')", "02 00 00 00 00 78 "},
        {"b:WriteLong(-2)", "FE FF FF FF FF FF FF FF "},
    };
    for (const Case& c : cases) {
        const std::string code = std::string(kHex) + "local b = LuaFramework.ByteBuffer.New() " +
                                 c.write + " return hex(b)";
        EXPECT_EQ(eval(code), c.hex) << c.write;
    }
    // With no tags in the stream, the reads must follow the order of the writes exactly. The zero
    // inside the last buffer must not cut it short, so its length is 3.
    EXPECT_EQ(eval("local w = LuaFramework.ByteBuffer.New() w:WriteShort(3001) w:WriteString('hé') "
                   "w:WriteDouble(0.5) w:WriteBuffer('\\1\\0\\2') "
                   "local r = LuaFramework.ByteBuffer.New(w:ToBytes()) "
                   "return r:ReadShort() .. '|' .. r:ReadString() .. '|' .. r:ReadDouble() .. "
                   "'|' .. #r:ReadBuffer()"),
              "3001|hé|0.5|3");
}

TEST_F(NetBindings, ByteBufferMisuseIsAScriptError) {
    // A buffer made from bytes can only be read and one made from nothing can only be written,
    // which is why WriteByte and ReadByte fail here. 65536 is one more than a two-byte length can
    // hold. The bytes 255, 255, 255, 127 read as a count of 2147483647 with nothing behind them.
    check({
        {"local r = LuaFramework.ByteBuffer.New('\\1') r:ReadInt()", "error: ReadInt"},
        {"LuaFramework.ByteBuffer.New('ab'):WriteByte(1)", "error: WriteByte"},
        {"LuaFramework.ByteBuffer.New():ReadByte()", "error: ReadByte"},
        {"LuaFramework.ByteBuffer.New():WriteByte(256)", "error: out of range"},
        {"LuaFramework.ByteBuffer.New():WriteString(string.rep('x', 65536))", "error: WriteString"},
        // A count that claims more than is there fails before anything is made.
        {"LuaFramework.ByteBuffer.New('\\255\\255\\255\\127'):ReadBytes()", "error: ReadBytes"},
        {"local b = LuaFramework.ByteBuffer.New() b:Close() b:WriteInt(1)", "error: WriteInt"},
    });
}

// Converting a double that does not fit to an integer type is undefined in C++, so the range must
// be tested first. 2^63 is one past the largest 64-bit value and must fail. The nearest double
// below it is 2^63 - 1024, which passes. On the negative side -2^63 itself fits, and -2^63 - 2^11
// is the next double down. For floats, infinity passes while the finite 1e300 does not.
TEST_F(NetBindings, NumbersBeyondTheHostTypeAreOutOfRange) {
    // Each is checked on the script's double before it becomes a host value.
    check({
        {"LuaFramework.ByteBuffer.New():WriteLong(2^63)", "error: WriteLong: number out of range"},
        {"LuaFramework.ByteBuffer.New():WriteLong(-2^63 - 2^11)", "error: number out of range"},
        {"LuaFramework.ByteBuffer.New():WriteLong(2^64)", "error: number out of range"},
        {"LuaFramework.ByteBuffer.New():WriteLong(0/0)", "error: number is not finite"},
        {"LuaFramework.ByteBuffer.New():WriteLong(-math.huge)", "error: number is not finite"},
        {"LuaFramework.ByteBuffer.New():WriteLong(1.5)", "error: not a whole number"},
        {"LuaFramework.ByteBuffer.New():WriteInt(2^31)", "error: out of range"},
        {"LuaFramework.ByteBuffer.New():WriteShort(-2^40)", "error: out of range"},
        {"LuaFramework.ByteBuffer.New():WriteFloat(1e300)", "error: number out of range"},
        {"LuaFramework.Util.Random(1, 1e300)", "error: Util.Random: number out of range"},
        // The largest values that fit pass whole.
        {"local w = LuaFramework.ByteBuffer.New() w:WriteLong(-2^63) w:WriteLong(2^63 - 1024) "
         "w:WriteFloat(math.huge) local r = LuaFramework.ByteBuffer.New(w:ToBytes()) "
         "return r:ReadLong() == -2^63 and r:ReadLong() == 2^63 - 1024 and r:ReadFloat()",
         "inf"},
        {"local n = LuaFramework.Util.Random(2^31, 2^31 + 1) return n >= 2^31 and n <= 2^31 + 1",
         "true"},
    });
}

TEST_F(NetBindings, OneMinaClientWhoseAppTakesOnlyAClientOrNil) {
    EXPECT_EQ(eval("return Mina.MinaClient.app"), "nil");
    // New() puts the client in `app` itself, and both routes hand the script the same Lua object.
    EXPECT_EQ(eval("local c = Mina.MinaClient.New() return rawequal(c, Mina.MinaClient.app)"),
              "true");
    check({{"Mina.MinaClient.New()", "error: Only one instance of MinaClient!"}});
    EXPECT_NE(net::MinaClient::app(), nullptr);
    check({{"Mina.MinaClient.app = 5", "error: "},
           {"Mina.MinaClient.app = LuaFramework.ByteBuffer.New()", "error: "}});
    EXPECT_NE(net::MinaClient::app(), nullptr) << "a refused value leaves app as it was";
    // No connection has been made, so each of the three send forms reports -1 and does not raise,
    // whatever its flags or a nil body.
    EXPECT_EQ(eval("local c = Mina.MinaClient.app "
                   "return c:SendClientCall(1001, 'x', false, false) .. ' ' .. "
                   "c:SendClientCallWithZip(1002, nil, true, true) .. ' ' .. "
                   "c:SendClienCallByString(1003, 'x', true, false) .. ' ' .. "
                   "tostring(c:NetIsConnect())"),
              "-1 -1 -1 false");
    // The scripts may keep the client while clearing app, and set it back.
    EXPECT_EQ(eval("keep = Mina.MinaClient.app Mina.MinaClient.app = nil "
                   "return tostring(Mina.MinaClient.app)"),
              "nil");
    // The script's nil reaches the host's own slot. The client lives on through the global `keep`,
    // which the next snippet needs.
    EXPECT_EQ(net::MinaClient::app(), nullptr);
    // `app` is set before `keep` is dropped, so there is no moment when nothing holds the client.
    EXPECT_EQ(eval("Mina.MinaClient.app = keep keep = nil "
                   "return Mina.MinaClient.app ~= nil"),
              "true");
    // The read size and the header size are the host's own, not the scripts'.
    EXPECT_EQ(eval("return tostring(Mina.MinaClient.MAX_READ) .. ' ' .. "
                   "tostring(Mina.MinaClient.packageHeadSize)"),
              "nil nil");
}

}  // namespace
}  // namespace pc::registry::test
