// The scripts' protocol-buffer module, against the library's own reading and
// writing of the same messages.

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "pb/lua/lua_pb.hpp"
#include "runtime/app/application.hpp"
#include "runtime/app/settings.hpp"

namespace {

namespace gp = google::protobuf;
namespace app = pc::app;

// The stream is opened in binary mode and copied byte by byte, so zero bytes in a descriptor set
// survive. A file that cannot be opened yields an empty string rather than an error.
std::string readSet(const std::string& name) {
    std::ifstream in(std::string(PC_PB_SETS) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Iterating as unsigned char keeps bytes from 0x80 up positive, so the shift gives an index from 0
// to 15. Byte 0xba comes out as "ba". Comparing hex instead of raw bytes makes a failed
// expectation readable.
std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes two digits at a time, so "08ff" gives the bytes 8 and 255. A lone last digit is dropped,
// and std::stoi throws when a pair does not start with a hex digit.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// libprotobuf's side: the same sets in a descriptor pool, messages made from
// JSON and written deterministically (maps in key order).
class Reference {
  public:
    // BuildFile needs the imports of a file to be in the pool already, so the files are built in
    // the order the set lists them. A file name already in the pool, for instance one carried by
    // both sets, is not built again.
    Reference() {
        for (const char* name : {"demo.pb", "kinds.pb"}) {
            gp::FileDescriptorSet set;
            EXPECT_TRUE(set.ParseFromString(readSet(name)));
            for (const auto& file : set.file()) {
                if (!m_pool.FindFileByName(file.name())) {
                    EXPECT_NE(m_pool.BuildFile(file), nullptr) << file.name();
                }
            }
        }
    }
    // The caller names the type in full, such as "demo.Reply". JSON spells 64-bit integers as
    // strings, which lets the test data give values a double cannot hold.
    std::string fromJson(const std::string& type, const std::string& json) {
        const gp::Descriptor* d = m_pool.FindMessageTypeByName(type);
        EXPECT_NE(d, nullptr) << type;
        std::unique_ptr<gp::Message> m(m_factory.GetPrototype(d)->New());
        auto status = gp::util::JsonStringToMessage(json, m.get());
        EXPECT_TRUE(status.ok()) << status.ToString() << " in " << json;
        std::string out;
        gp::io::StringOutputStream stream(&out);
        gp::io::CodedOutputStream coded(&stream);
        // Without this the order of map entries is unspecified, and comparing bytes with the
        // script's encoder would not be repeatable.
        coded.SetSerializationDeterministic(true);
        m->SerializeToCodedStream(&coded);
        // The coded stream takes buffer space from the string ahead of what it writes. Trim gives
        // the unused tail back, so the string has its exact length before it is returned and does
        // not depend on when the stream is destroyed.
        coded.Trim();
        return out;
    }
    // The type must exist in the pool, since its prototype is built without a check. The library
    // accepts a known field number with an unexpected wire type by keeping it as an unknown field,
    // so true does not mean that each field was understood.
    bool parses(const std::string& type, const std::string& bytes) {
        std::unique_ptr<gp::Message> m(
            m_factory.GetPrototype(m_pool.FindMessageTypeByName(type))->New());
        return m->ParseFromString(bytes);
    }

  private:
    // Declared before the factory so that it is destroyed after it: the factory's prototypes refer
    // to descriptors owned by this pool.
    gp::DescriptorPool m_pool;
    gp::DynamicMessageFactory m_factory;
};

class PbTest : public ::testing::Test {
  protected:
    // Each test gets its own Lua state. Clearing the stack drops whatever opening the module left
    // there, so the balance check in TearDown starts from zero.
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        pc::pb::luaopen_pb(L);
        lua_settop(L, 0);
    }
    void TearDown() override {
        EXPECT_EQ(lua_gettop(L), 0) << "unbalanced stack";
        lua_close(L);
    }
    // pb.load reports failure through its return values; the Lua assert turns that into an error,
    // which run hands back as text. The ASSERT here leaves only this helper, not the test that
    // called it.
    void loadSets() {
        for (const char* name : {"demo.pb", "kinds.pb"}) {
            ASSERT_EQ(run(std::string("assert(pb.load(...))"), readSet(name)), "") << name;
        }
    }
    // Runs a chunk with one string argument; "" or the error text. A
    // returned string lands in `result`.
    std::string run(const std::string& code, const std::string& argument = {}) {
        // A chunk that does not compile is reported with the prefix "load: ", which sets it apart
        // from an error raised while running. The text is copied before the pop, because the stack
        // slot is what keeps the Lua string alive.
        if (luaL_loadbuffer(L, code.data(), code.size(), "=test")) {
            std::string e = lua_tostring(L, -1);
            lua_pop(L, 1);
            return std::string("load: ") + e;
        }
        // Passing the length keeps zero bytes in the argument, which serialized messages often
        // contain. The chunk sees it as "...".
        lua_pushlstring(L, argument.data(), argument.size());
        // Exactly one result is asked for: a chunk that returns nothing yields nil, and further
        // results are dropped. That leaves one value to pop on either path.
        if (lua_pcall(L, 1, 1, 0)) {
            // An error value that is neither a string nor a number has no text, and lua_tostring
            // gives null for it, which std::string must not be built from.
            std::string e = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no text)";
            lua_pop(L, 1);
            // An empty text means success to the callers, so an error with an empty message has to
            // be given another one.
            return e.empty() ? "(empty error)" : e;
        }
        // Reached only on success. After a failed run the result still holds the string of an
        // earlier one, so it is worth reading only when run returned "".
        result.clear();
        // The exact type is tested because lua_tolstring would also convert a number; a chunk
        // returning 5 leaves the result empty.
        if (lua_type(L, -1) == LUA_TSTRING) {
            std::size_t n = 0;
            const char* s = lua_tolstring(L, -1, &n);
            result.assign(s, n);
        }
        lua_pop(L, 1);
        return "";
    }

    lua_State* L = nullptr;
    std::string result;
};

// One message in three views that must agree: the JSON gives the expected bytes, the Lua table
// must encode to them, and the check is run on the table decoded from them.
struct RoundTrip {
    const char* what;
    const char* type;
    const char* json;   // the message for libprotobuf
    const char* lua;    // the same message as a script writes it
    const char* check;  // Lua expression over the decoded table `v`
};

// Lua numbers are doubles, so 9007199254740993, which is 2^53 + 1, has to be a string in scripts,
// while 2^53 itself still decodes to a number. Enums may be given by name or number and decode to
// names. Maps are compared in key order: the script lists 7 before -3, yet the entry of -3 must be
// written first. The Lua text "long" is a marker that makes the test call expandLong, which
// replaces both texts.
const RoundTrip kRoundTrips[] = {
    {"demo reply with nested ships, a map and an id above 2^53", "demo.Reply",
     R"({"ok":true,"call":"plain","ships":[{"id":"12","name":"Gull","rank":"RANK_CAPTAIN",
        "cannons":8,"speed":2.5,"crew":["Ann","Bo"]},{"id":"9007199254740993","name":"Tern"}],
        "stock":{"wood":"40","gold":"-9007199254740993"},"rank":"RANK_ADMIRAL",
        "fleetId":"18446744073709551615"})",
     R"({ok = true, call = "plain", ships = {{id = 12, name = "Gull", rank = "RANK_CAPTAIN",
        cannons = 8, speed = 2.5, crew = {"Ann", "Bo"}}, {id = "9007199254740993", name = "Tern"}},
        stock = {wood = 40, gold = "-9007199254740993"}, rank = 2,
        fleet_id = "18446744073709551615"})",
     R"(v.ok == true and v.ships[1].rank == "RANK_CAPTAIN" and v.ships[2].id == "9007199254740993"
        and v.ships[1].id == 12 and v.ships[1].crew[2] == "Bo" and v.stock.wood == 40
        and v.stock.gold == "-9007199254740993" and v.rank == "RANK_ADMIRAL"
        and v.fleet_id == "18446744073709551615" and v.token == nil and #v.ships == 2)"},
    {"64-bit values at 2^53 stay numbers", "demo.Push",
     R"({"topic":"t","sentAt":"-9007199254740992","fleetId":"9007199254740992"})",
     R"({topic = "t", sent_at = -2^53, fleet_id = 2^53})",
     R"(v.sent_at == -2^53 and v.fleet_id == 2^53 and type(v.fleet_id) == "number")"},
    {"proto3 zeros are not written", "demo.Ship",
     R"({"id":"0","name":"","rank":"RANK_NONE","cannons":0,"speed":0})",
     R"({id = 0, name = "", rank = "RANK_NONE", cannons = 0, speed = 0})", R"(next(v) == nil)"},
    {"byte strings keep their zeros", "demo.Reply", R"({"token":"AAEAAgA=","fleetId":"1"})",
     R"({token = "\0\1\0\2\0", fleet_id = 1})", R"(v.token == "\0\1\0\2\0")"},
    {"every scalar kind at its edges", "kinds.All",
     R"({"i32":-2147483648,"i64":"-9223372036854775808","u32":4294967295,
        "u64":"18446744073709551615","s32":-2147483648,"s64":"9223372036854775807",
        "f32":4294967295,"f64":"9007199254740993","sf32":-1,"sf64":"-9007199254740993",
        "fl":0.25,"db":-1e300,"flag":false,"text":"","raw":"","color":"BLUE"})",
     R"({i32 = -2147483648, i64 = "-9223372036854775808", u32 = 4294967295,
        u64 = "18446744073709551615", s32 = -2147483648, s64 = "9223372036854775807",
        f32 = 4294967295, f64 = "9007199254740993", sf32 = -1, sf64 = "-9007199254740993",
        fl = 0.25, db = -1e300, flag = false, text = "", raw = "", color = "BLUE"})",
     R"(v.i32 == -2^31 and v.u32 == 2^32 - 1 and v.s32 == -2^31 and v.sf32 == -1
        and v.i64 == "-9223372036854775808" and v.s64 == "9223372036854775807"
        and v.f64 == "9007199254740993" and v.fl == 0.25 and v.flag == false
        and v.text == "" and v.color == "BLUE")"},
    {"nested, repeated and packed fields, enums both ways", "kinds.All",
     R"({"inner":{"a":1,"child":{"b":"deep"}},"inners":[{"a":1},{},{"b":"x"}],
        "unpacked":[1,-1,300],"packed":["-5","0","9007199254740993"],
        "colors":["RED","BLUE"],"reals":[0.5,-2]})",
     R"({inner = {a = 1, child = {b = "deep"}}, inners = {{a = 1}, {}, {b = "x"}},
        unpacked = {1, -1, 300}, packed = {-5, 0, "9007199254740993"},
        colors = {1, "BLUE"}, reals = {0.5, -2}})",
     R"(v.inner.child.b == "deep" and #v.inners == 3 and next(v.inners[2]) == nil
        and v.unpacked[2] == -1 and v.packed[3] == "9007199254740993" and v.packed[1] == -5
        and v.colors[1] == "RED" and v.reals[2] == -2)"},
    {"maps of numbers, strings and messages", "kinds.All",
     R"({"names":{"-3":"minus","7":"seven"},"byName":{"b":{"a":2},"a":{}},
        "seen":{"18446744073709551615":true,"0":false}})",
     R"({names = {[7] = "seven", [-3] = "minus"}, byName = {b = {a = 2}, a = {}},
        seen = {["18446744073709551615"] = true, [0] = false}})",
     R"(v.names[-3] == "minus" and v.byName.b.a == 2 and next(v.byName.a) == nil
        and v.seen["18446744073709551615"] == true and v.seen[0] == false)"},
    {"lengths over one byte: a long string in a nested message, a long packed run", "kinds.All",
     R"({"inner":{"b":"<300>"},"packed":["<200 ones>"]})", "long",
     R"(#v.inner.b == 300 and #v.packed == 200 and v.packed[200] == 1)"},
    {"a oneof member and an imported message", "kinds.All",
     R"({"nested":{"a":5},"stamp":{"at":"3","zone":""}})",
     R"({nested = {a = 5}, stamp = {at = 3, zone = ""}})",
     R"(v.nested.a == 5 and v.word == nil and v.stamp.zone == "")"},
};

// The long case's message, written out for both sides.
void expandLong(std::string& json, std::string& lua) {
    // Builds 200 quoted ones with a comma before each but the first. They are quoted because the
    // packed field holds 64-bit integers, which JSON writes as strings.
    std::string ones;
    for (int i = 0; i < 200; ++i)
        ones += i ? ",\"1\"" : "\"1\"";
    // Doubled braces are literal braces to fmt; the two single pairs take the 300 letters and the
    // list. Both lengths exceed 127, so their varints need two bytes: 300 is written as ac 02.
    json = fmt::format(R"({{"inner":{{"b":"{}"}},"packed":[{}]}})", std::string(300, 'x'), ones);
    lua = R"({inner = {b = string.rep("x", 300)}, packed = (function() local t = {}
          for i = 1, 200 do t[i] = 1 end return t end)()})";
}

// pb.encode is a fast path in Lua that hands what it declines to the full
// encoder; this reaches the full one directly, so both are held to the same
// bytes.
const char* const kFullEncoder = R"(
    local i = 1
    while true do
        local name, f = debug.getupvalue(pb.encode, i)
        assert(name, "pb.encode has no full encoder")
        if name == "slow" then return f end
        i = i + 1
    end)";

// Each case is checked three times against the library's bytes: through pb.encode, through the
// full encoder, and after decoding and encoding again. The last shows that the decoded form, with
// its names and decimal strings, is valid encoder input and loses nothing.
TEST_F(PbTest, RoundTripsMatchTheLibrarysBytes) {
    loadSets();
    Reference reference;
    // The lookup text ends in a return, so it is wrapped in a function that is called at once. The
    // global it sets lives in the Lua state and stays visible to the later chunks of this test.
    ASSERT_EQ(run(std::string("full = (function() ") + kFullEncoder + " end)()"), "");
    for (const RoundTrip& c : kRoundTrips) {
        SCOPED_TRACE(c.what);
        std::string json = c.json, lua = c.lua;
        if (lua == "long")
            expandLong(json, lua);
        const std::string expected = reference.fromJson(c.type, json);
        ASSERT_EQ(run(std::string("return pb.encode('") + c.type + "', " + lua + ")"), "");
        EXPECT_EQ(hexOf(result), hexOf(expected)) << "encoded from the script's table";
        ASSERT_EQ(run(std::string("return full('") + c.type + "', " + lua + ")"), "");
        EXPECT_EQ(hexOf(result), hexOf(expected)) << "the full encoder";
        // The chunk decodes the library's bytes, not the script's own, so an encoding mistake
        // cannot be hidden by a matching decoding mistake.
        const std::string code = std::string("local b = ...\nlocal v = assert(pb.decode('") +
                                 c.type + "', b))\nassert(" + c.check +
                                 ", 'decoded fields')\nreturn pb.encode('" + c.type + "', v)";
        ASSERT_EQ(run(code, expected), "");
        EXPECT_EQ(hexOf(result), hexOf(expected)) << "decoded and encoded again";
    }
}

// Sets 70 fields, f1 = 1000 up to f70 = 70000, in a single message. Lua may visit the table's keys
// in any order, but the bytes must still match the library's field order.
TEST_F(PbTest, AWideMessageEncodesLikeTheLibrary) {
    loadSets();
    Reference reference;
    std::string json = "{", lua = "{";
    for (int i = 1; i <= 70; ++i) {
        const std::string name = fmt::format("f{}", i), value = std::to_string(i * 1000);
        // JSON allows no comma after the last member, so the separator goes in front from the
        // second field on. A Lua table accepts a trailing comma, so the line for it needs no such
        // care.
        json += fmt::format("{}\"{}\":{}", i > 1 ? "," : "", name, value);
        lua += fmt::format("{} = {}, ", name, value);
    }
    json += "}";
    lua += "}";
    ASSERT_EQ(run(fmt::format("return pb.encode('kinds.Wide', {})", lua)), "");
    EXPECT_EQ(hexOf(result), hexOf(reference.fromJson("kinds.Wide", json)));
}

// The bytes are written by hand because the library's serializer would not produce them: packed
// and unpacked runs of one field mixed, a singular message split in two, both members of a oneof,
// and an unknown field.
TEST_F(PbTest, DecodeReadsWhatTheWireAllows) {
    loadSets();
    const std::string code = R"(
        local b = ...
        local v = assert(pb.decode("kinds.All", b))
        -- field 19 unpacked then packed, field 20 packed then unpacked
        assert(#v.unpacked == 4 and v.unpacked[3] == 3, "unpacked read both ways")
        -- a repeated field coming back after others appends to its array
        assert(v.unpacked[4] == 4, "elements apart")
        assert(#v.packed == 2 and v.packed[1] == -1 and v.packed[2] == 1, "packed read both ways")
        -- the last member of the oneof in the bytes wins
        assert(v.number == 9 and v.word == nil, "oneof")
        -- a singular message seen twice merges
        assert(v.inner.a == 1 and v.inner.b == "x", "merged message")
        -- an enum value the schema does not know stays a number
        assert(v.color == 9, "unknown enum value")
        -- an unknown field is skipped
        assert(v[99] == nil)
        return "ok")";
    // 19: 1 (varint), then packed {2, 3}; 20: packed {zigzag -1}, then varint zigzag 1;
    // 24 "w" then 25 = 9; 17 {a=1} then 17 {b="x"}; 16 = 9; unknown 99 fixed32;
    // 19 once more.
    const std::string bytes = fromHex(
        "980101"
        "9a01020203"
        "a20101"
        "01"
        "a00102"
        "c2010177"
        "c80109"
        "8a01020801"
        "8a0103120178"
        "8001"
        "09"
        "9d0601020304"
        "980104");
    // A tag is the field number times 8 plus the wire type, as a varint. Field 19 is 152 (98 01)
    // for a single varint and 154 (9a 01) for a packed run. Field 99 as fixed32 is 797 (9d 06), so
    // the decoder must step over exactly four bytes to find the last element of field 19.
    ASSERT_EQ(run(code, bytes), "");
    EXPECT_EQ(result, "ok");
}

// With a table as third argument, decode writes into that table and returns the same one. Scalars
// in the bytes replace old values, keys the bytes do not mention stay, and repeated fields grow:
// one ship before and one in the bytes make two.
TEST_F(PbTest, DecodeFillsAGivenTable) {
    loadSets();
    Reference reference;
    const std::string bytes =
        reference.fromJson("demo.Reply", R"({"call":"a","ships":[{"name":"x"}],"fleetId":"5"})");
    ASSERT_EQ(run(R"(
        local t = {call = "old", extra = 1, ships = {{name = "first"}}}
        local v = assert(pb.decode("demo.Reply", ..., t))
        assert(v == t and t.call == "a" and t.extra == 1 and t.fleet_id == 5)
        assert(#t.ships == 2 and t.ships[2].name == "x", "repeated fields append"))",
                  bytes),
              "");
}

// "kinds.Inner" and n steps of ".child".
std::string childPath(int n) {
    // childPath(2) gives "kinds.Inner.child.child", the form in which error texts spell a nested
    // field.
    std::string out = "kinds.Inner";
    for (int i = 0; i < n; ++i)
        out += ".child";
    return out;
}

// The first text is pasted between the parentheses of a call, so it holds the type name as well as
// the table.
struct EncodeError {
    const char* lua;       // pb.encode(...) arguments
    const char* expected;  // the error text
};

// A path starts at the top message's type, counts array elements from 1, and puts string map keys
// in quotes but number keys bare. A bad map key is reported on the map itself, since there is no
// entry to name yet. Range cases sit just past the edge: 2^31 is one more than the largest int32.
// Decimal strings are taken for 64-bit fields only, so "1" fails for i32.
const EncodeError kEncodeErrors[] = {
    {R"("demo.Reply", {ships = {{}, {}, {id = "x"}}})",
     R"(demo.Reply.ships[3].id: "x" is not a decimal integer)"},
    {R"("demo.Reply", {ships = {{}, {}, {cannons = 1.5}}})",
     "demo.Reply.ships[3].cannons: 1.5 is not a whole number"},
    {R"("demo.Reply", {ships = {{cannons = 2^31}}})",
     "demo.Reply.ships[1].cannons: 2147483648 is out of range for int32"},
    {R"("kinds.All", {u32 = -1})", "kinds.All.u32: -1 is out of range for uint32"},
    {R"("kinds.All", {u64 = 2^64})",
     "kinds.All.u64: 18446744073709551616 is out of range for uint64"},
    {R"("kinds.All", {i64 = "9223372036854775808"})",
     R"(kinds.All.i64: "9223372036854775808" is out of range for int64)"},
    {R"("kinds.All", {i64 = 2^63})",
     "kinds.All.i64: 9223372036854775808 is out of range for int64"},
    {R"("kinds.All", {i32 = 0/0})", "kinds.All.i32: nan is not a whole number"},
    {R"("kinds.All", {i32 = "1"})", "kinds.All.i32: expected a number, got string"},
    {R"("kinds.All", {flag = 1})", "kinds.All.flag: expected a boolean, got number"},
    {R"("kinds.All", {text = 5})", "kinds.All.text: expected a string, got number"},
    {R"("kinds.All", {inner = "x"})", "kinds.All.inner: expected a table, got string"},
    {R"("kinds.All", {inners = {{child = {child = {a = true}}}}})",
     "kinds.All.inners[1].child.child.a: expected a number, got boolean"},
    {R"("kinds.All", {unpacked = 3})", "kinds.All.unpacked: expected a table, got number"},
    {R"("kinds.All", {colors = {"RED", "PINK"}})",
     R"(kinds.All.colors[2]: unknown name "PINK" of enum kinds.Color)"},
    {R"("kinds.All", {color = {}})", "kinds.All.color: expected an enum name or number, got table"},
    {R"("kinds.All", {names = {x = "a"}})", "kinds.All.names: expected a number, got string"},
    {R"("kinds.All", {names = {[1] = 2}})", "kinds.All.names[1]: expected a string, got number"},
    {R"("kinds.All", {byName = {k = {a = "no"}}})",
     R"(kinds.All.byName["k"].a: expected a number, got string)"},
    {R"("kinds.All", {stamp = {at = {}}})",
     "kinds.All.stamp.at: expected a number or a decimal string, got table"},
    {R"("demo.Nope", {})", R"(pb.encode: unknown type "demo.Nope")"},
    {R"("demo.Reply", 5)", "demo.Reply: expected a table, got number"},
    {R"(nil, {})", "pb.encode: expected a type name, got nil"},
};

// The encoder raises a Lua error instead of returning one, and run passes its text back. Comparing
// the whole text also fixes that no chunk name or line precedes the path. Both encoders must give
// the same wording, so a change to one message has to be made for both.
TEST_F(PbTest, EncodeErrorsNameTheFieldPath) {
    loadSets();
    ASSERT_EQ(run(std::string("full = (function() ") + kFullEncoder + " end)()"), "");
    for (const EncodeError& c : kEncodeErrors) {
        SCOPED_TRACE(c.lua);
        EXPECT_EQ(run(std::string("return pb.encode(") + c.lua + ")"), c.expected);
        EXPECT_EQ(run(std::string("return full(") + c.lua + ")"), c.expected);
    }
    // Unknown keys are a script's extra baggage, not an error.
    EXPECT_EQ(run(R"(return pb.encode("demo.Push", {topic = "t", other = {}, [1] = 2}))"), "");
    // Tag 0a is field 1 with a length, followed by length 1 and "t". Nothing else appears, so the
    // two unknown keys left no bytes.
    EXPECT_EQ(hexOf(result), "0a0174");
    // Fields are read raw: what a metatable would answer is not encoded.
    EXPECT_EQ(run(R"(return pb.encode("demo.Reply", setmetatable({fleet_id = 1,
        ships = setmetatable({{}}, {__index = function() return {} end})},
        {__index = function() return 5 end})))"),
              "");
    // 1a 00 is field 3 with one empty ship and 78 01 is field 15 with value 1. If the metatables
    // were consulted, the ships would never run out and every absent field would appear to hold 5.
    EXPECT_EQ(hexOf(result),
              "1a00"
              "7801");
    // A table holding itself ends at the nesting limit instead of the stack.
    EXPECT_EQ(run(R"(local t = {} t.child = t return pb.encode("kinds.Inner", t))"),
              childPath(101) + ": nested deeper than 100");
}

// n levels of kinds.Inner.child below the top message.
std::string nested(int n) {
    // Builds from the innermost message outwards, since each level needs the finished size of what
    // it wraps. Tag 1a is field 3 with a length, so nested(1) is 1a 00 and nested(2) is 1a 02 1a
    // 00.
    std::string inner;
    for (int i = 0; i < n; ++i) {
        std::string outer = "\x1a";
        outer += static_cast<char>(inner.size() & 0x7f);
        // From 128 bytes on the length takes two bytes: the low seven bits with the continuation
        // bit set, then the rest. Sixty-four levels make 128 bytes, so the next one writes 80 01.
        // Two bytes reach up to 16383, far above the 239 bytes of the 101 levels used here.
        if (inner.size() >= 0x80) {
            outer.back() = static_cast<char>((inner.size() & 0x7f) | 0x80);
            outer += static_cast<char>(inner.size() >> 7);
        }
        inner = outer + inner;
    }
    return inner;
}

struct Malformed {
    const char* what;
    const char* type;
    // A std::string rather than a C string, because some cases contain zero bytes, such as 00 01
    // for field number zero.
    std::string bytes;
    std::string expected;
    // When true, the comparison with the library is skipped. The rows for nesting depth and for
    // the unknown type set it too; for the latter the pool has no descriptor, so Reference::parses
    // must not be called.
    bool libraryTakesIt = false;  // the library skips such a field as unknown
};

TEST_F(PbTest, MalformedBytesGiveNilAndAnError) {
    loadSets();
    // The first bytes pick the field. 72 05 41 is field 14 with a length of 5 and a single byte
    // left; 0d is field 1 with wire type 5; fb 06 is 891, the start of group 111. Eleven varint
    // bytes are reported as truncated just like a varint cut short.
    const Malformed cases[] = {
        {"truncated varint", "kinds.All", fromHex("08ff"), "kinds.All.i32: truncated varint"},
        {"truncated tag", "kinds.All", fromHex("80"), "kinds.All: truncated field tag"},
        {"varint over ten bytes", "kinds.All", fromHex("08ffffffffffffffffffff01"),
         "kinds.All.i32: truncated varint"},
        {"length past the end", "kinds.All", fromHex("720541"),
         "kinds.All.text: length 5 runs past the end (1 bytes left)"},
        {"nested length past the end", "kinds.All", fromHex("8a0103120578"),
         "kinds.All.inner.b: length 5 runs past the end (1 bytes left)"},
        {"packed run past its length", "kinds.All", fromHex("a2010201"),
         "kinds.All.packed: length 2 runs past the end (1 bytes left)"},
        {"wrong wire type", "kinds.All", fromHex("0d01020304"),
         "kinds.All.i32: wire type 5 where 0 was expected", true},
        {"wrong wire type of a message", "kinds.All", fromHex("880101"),
         "kinds.All.inner: wire type 0 where 2 was expected", true},
        {"truncated fixed64", "kinds.All", fromHex("410102"),
         "kinds.All.f64: truncated 64-bit value"},
        {"invalid wire type", "kinds.All", fromHex("0f"),
         "kinds.All: invalid wire type 7 of field 1"},
        {"field number zero", "kinds.All", fromHex("0001"), "kinds.All: invalid field number 0"},
        {"stray end of group", "kinds.All", fromHex("0c"),
         "kinds.All: end of group 1 outside a group"},
        {"unended unknown group", "kinds.All", fromHex("fb06"), "kinds.All: group 111 has no end"},
        {"depth over the limit", "kinds.Inner", nested(101),
         childPath(101) + ": nested deeper than 100", true},
        {"unknown type", "demo.Nope", "", "pb.decode: unknown type \"demo.Nope\"", true},
    };
    Reference reference;
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.what);
        // Unlike encode, decode returns nil and the error text for bad input instead of raising,
        // so run is expected to succeed and the text arrives in the result.
        ASSERT_EQ(run(std::string("local v, e = pb.decode('") + c.type +
                          "', ...) assert(v == nil) return e",
                      c.bytes),
                  "");
        EXPECT_EQ(result, c.expected);
        // Checks the test data itself: bytes the module refuses should be refused by the library
        // too, unless the row says otherwise.
        if (!c.libraryTakesIt) {
            EXPECT_FALSE(reference.parses(c.type, c.bytes)) << "the library takes it";
        }
    }
    // One level less is fine.
    ASSERT_EQ(run("local v = assert(pb.decode('kinds.Inner', ...)) return 'ok'", nested(100)), "");
    // Not a string at all.
    ASSERT_EQ(run("local v, e = pb.decode('kinds.All', {}) assert(v == nil) return e"), "");
    EXPECT_EQ(result, "pb.decode: expected a string of bytes, got table");
}

// Counts what the state allocates beyond a baseline.
struct Counted {
    // Bytes currently held by the Lua state; the peak is the highest value this has reached since
    // the test last reset it.
    std::size_t live = 0;
    std::size_t peak = 0;
};

// Follows Lua's allocator contract: a new size of zero means free and return null, anything else
// means allocate or resize. The user pointer is the Counted given to lua_newstate, which must
// outlive the state.
void* countedAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto* c = static_cast<Counted*>(ud);
    if (nsize == 0) {
        c->live -= osize;
        std::free(ptr);
        return nullptr;
    }
    void* p = std::realloc(ptr, nsize);
    // When realloc fails the old block is still valid and still owned by Lua, so the counters must
    // stay as they were.
    if (p) {
        // The old size is subtracted before the new one is added, so a resize counts only its
        // difference. It is ignored for a new block, which has no old size to give back.
        c->live = c->live - (ptr ? osize : 0) + nsize;
        c->peak = std::max(c->peak, c->live);
    }
    return p;
}

TEST(PbMemory, DecodeAllocatesWithinAFixedFactorOfItsInput) {
    // The cheapest bytes for the most Lua values: empty map entries, empty
    // nested messages, one-byte packed numbers.
    std::string entries, messages, packed;
    // Three bytes per round give 60000 bytes for each of the two inputs. ba 01 is field 23 and 92
    // 01 is field 18, both followed by a length of zero.
    for (int i = 0; i < 20000; ++i) {
        entries += fromHex("ba0100");   // byName {"" = {}}: all one key, but each a new entry
        messages += fromHex("920100");  // inners[] = {}
    }
    // The length c0 b8 02 is the varint of 40000: 64 + 56 * 128 + 2 * 16384. Each of the 40000
    // bytes after it is one array element.
    packed = fromHex("9a01") + "\xc0\xb8\x02" + std::string(40000, '\x01');  // unpacked as packed
    for (const std::string* bytes : {&entries, &messages, &packed}) {
        Counted counted;
        lua_State* S = lua_newstate(&countedAlloc, &counted);
        // LuaJIT builds that need memory in a particular address range return null when given a
        // custom allocator. Skipping ends the whole test, not just this input.
        if (!S)
            GTEST_SKIP() << "this LuaJIT build does not take an allocator";
        luaL_openlibs(S);
        pc::pb::luaopen_pb(S);
        lua_settop(S, 0);
        lua_getglobal(S, "pb");
        lua_getfield(S, -1, "load");
        const std::string set = readSet("kinds.pb");
        lua_pushlstring(S, set.data(), set.size());
        ASSERT_EQ(lua_pcall(S, 1, 1, 0), 0);
        // Drops what load returned, which leaves the pb table on top for the next field lookup.
        lua_pop(S, 1);
        lua_getfield(S, -1, "decode");
        lua_pushstring(S, "kinds.All");
        lua_pushlstring(S, bytes->data(), bytes->size());
        // Collects the garbage left by loading the set, so it does not inflate the baseline. The
        // input string is already on the stack at this point and is therefore part of the
        // baseline, not of decode's share.
        lua_gc(S, LUA_GCCOLLECT, 0);
        const std::size_t before = counted.live;
        // Forgets the peak reached during start-up and loading; from here on it can only rise
        // through decode.
        counted.peak = before;
        ASSERT_EQ(lua_pcall(S, 2, 1, 0), 0);
        EXPECT_TRUE(lua_istable(S, -1));
        // The constant covers costs that do not depend on the input. For a 60000-byte input the
        // bound is 64 * 60000 + 4096 = 3844096 bytes. The peak is compared, so temporary memory
        // counts as well as the final table.
        EXPECT_LE(counted.peak - before, 64 * bytes->size() + 4096)
            << "allocated for " << bytes->size() << " bytes";
        lua_close(S);
    }
}

// A refused set must leave no trace: neither types from its valid parts nor damage to those loaded
// before. The closing count of 6 would change if anything of the conflicting set had been kept.
TEST_F(PbTest, LoadRefusesABadSetWhole) {
    loadSets();
    // kinds.proto without the file it imports: nothing of it is added.
    ASSERT_EQ(run("assert(pb.clear() == nil)"), "");
    // A refused set makes load return false and a text, so the chunk checks the flag itself and
    // passes the text out. Both a message and an enum are looked up, since either could have been
    // added before the missing import was noticed.
    ASSERT_EQ(run(R"(local ok, e = pb.load(...) assert(ok == false)
                     assert(pb.type("kinds.All") == nil and pb.type("kinds.Color") == nil)
                     return e)",
                  readSet("kinds_alone.pb")),
              "");
    EXPECT_EQ(result, "kinds.proto: import \"imported.proto\" is missing from the set");
    // A type defined again differently, in another file.
    ASSERT_EQ(run("assert(pb.load(...))", readSet("demo.pb")), "");
    ASSERT_EQ(
        run(R"(local ok, e = pb.load(...) assert(ok == false) return e)", readSet("conflict.pb")),
        "");
    // Only the type's name and the reason are looked for, which leaves the rest of the wording
    // free to change.
    EXPECT_NE(result.find("demo.Ship"), std::string::npos) << result;
    EXPECT_NE(result.find("already defined"), std::string::npos) << result;
    // Not a descriptor set at all.
    ASSERT_EQ(run(R"(local ok, e = pb.load("\255\255\255") assert(ok == false) return e)"), "");
    EXPECT_EQ(result, "not a serialized file descriptor set");
    // The pool is as before: the demo's types, and the same set again is fine.
    ASSERT_EQ(run(R"(assert(pb.load(...)) local n = 0
                     for name in pb.types() do n = n + 1 end
                     assert(n == 6, n) assert(pb.encode("demo.Ship", {id = 1}) == "\8\1"))",
                  readSet("demo.pb")),
              "");
}

TEST_F(PbTest, TypesEnumsDefaultsAndFields) {
    loadSets();
    // The helper compares in both directions, so a missing key fails as well as a surplus one.
    // Defaults cover scalars and enums, including oneof members, but not messages, repeated fields
    // or maps; a 64-bit default above 2^53 is a string. Lookups take names with or without the
    // leading dot. Unknown names give nil, or an empty iteration for pb.fields, while encoding an
    // unknown type raises.
    ASSERT_EQ(run(R"(
        local function same(a, b) for k, x in pairs(a) do assert(b[k] == x, k) end
            for k, x in pairs(b) do assert(a[k] == x, k) end end
        assert(pb.enum("kinds.Color", "BLUE") == 3 and pb.enum("kinds.Color", 2) == "GREEN")
        assert(pb.enum(".demo.Rank", 0) == "RANK_NONE")
        assert(pb.enum("kinds.Color", 7) == nil and pb.enum("kinds.Color", "X") == nil)
        assert(pb.enum("kinds.Nope", 1) == nil)
        same(pb.defaults("kinds.All"), {i32 = -7, i64 = "9007199254740993", u32 = 0, u64 = 0,
            s32 = 0, s64 = 0, f32 = 0, f64 = 0, sf32 = 0, sf64 = 0, fl = 1.5, db = 0,
            flag = true, text = "hello", raw = "", color = "GREEN", word = "", number = 0})
        same(pb.defaults("demo.Push"), {topic = "", sent_at = 0, text = "", fleet_id = 0})
        local a, b, c = pb.type("demo.Reply")
        assert(a == ".demo.Reply" and b == "demo.Reply" and c == "message")
        a, b, c = pb.type(".kinds.Color")
        assert(a == ".kinds.Color" and b == "kinds.Color" and c == "enum")
        assert(pb.type("Reply") == nil)
        local seen = {}
        for name, qualified, kind in pb.types() do seen[qualified] = kind end
        assert(seen["demo.Reply.StockEntry"] == "message" and seen["imported.Stamp"] == "message")
        assert(seen["demo.Rank"] == "enum")
        local fields = {}
        for name, number, kind in pb.fields("demo.Reply") do
            fields[#fields + 1] = name .. "=" .. number .. ":" .. kind end
        assert(table.concat(fields, " ") == "ok=1:bool call=2:string ships=3:message " ..
            "stock=4:map rank=5:enum token=6:bytes fleet_id=15:uint64", table.concat(fields, " "))
        for _ in pb.fields("demo.Nope") do error("no fields") end
        pb.clear()
        assert(pb.type("demo.Reply") == nil and pb.types()() == nil)
        local ok, e = pcall(pb.encode, "demo.Reply", {})
        assert(not ok and e == 'pb.encode: unknown type "demo.Reply"', e))"),
              "");
}

// Uses its own state instead of the fixture, because the application has to be current before the
// module is opened.
TEST(PbLimits, MessagesOverTheReplyCapAreRefused) {
    // The cap is read from the settings when the module opens.
    app::Settings settings;
    settings.setLimit("maxReplyBody", 8);
    app::Application application(app::ApplicationInfo{}, settings);
    // The application is a local object, so the pointer stored here must be cleared before the
    // test ends.
    app::Application::setCurrent(&application);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    pc::pb::luaopen_pb(L);
    // Cleared before any decode runs, so the limit can only work below if the module kept the
    // value it read on opening.
    app::Application::setCurrent(nullptr);
    const std::string set = readSet("demo.pb");
    lua_pushlstring(L, set.data(), set.size());
    lua_setglobal(L, "set");
    // The cap is inclusive: tag, length and six letters make 8 bytes and pass, seven letters make
    // 9 and fail. The raw string needs its own delimiter because the Lua text contains a closing
    // parenthesis followed by a quote, which would end a plain one.
    ASSERT_EQ(luaL_dostring(L, R"lua(
        assert(pb.load(set))
        assert(pb.decode("demo.Request", "\10\6abcdef"), "8 bytes pass")
        local v, e = pb.decode("demo.Request", "\10\7abcdefg")
        assert(v == nil and e == "demo.Request: 9 bytes are over the limit of 8 " ..
            "(limits.maxReplyBody)", e))lua"),
              0)
        << lua_tostring(L, -1);
    lua_close(L);
}

TEST_F(PbTest, TheModuleIsGlobalAndLoaded) {
    // Opening the module must set both the global and the package.loaded entry to the same table,
    // so that require("pb") returns it too.
    ASSERT_EQ(run(R"(assert(package.loaded.pb == pb and type(pb.decode) == "function"))"), "");
    // The encoder's FFI module is the one scripts require: requiring it
    // later must not open it again under the encoder's buffers.
    loadSets();
    // The expected bytes are taken before the script requires ffi and compared 200 times after,
    // enough repeats for LuaJIT to compile the loop. The final literal pins them: tag 8 and the
    // eight-byte varint of 2^53 + 1, tag 18 with "Gull", then tag 50, field 6, with "Ann". The
    // script's own struct must also keep its values throughout.
    ASSERT_EQ(run(R"(assert(rawget(_G, "ffi") == nil)
        local ship = {id = "9007199254740993", name = "Gull", crew = {"Ann"}}
        local want = pb.encode("demo.Ship", ship)
        local ffi = require("ffi")
        ffi.cdef("struct pb_test_point { int x, y; };")
        local p = ffi.new("struct pb_test_point", 1, 2)
        for i = 1, 200 do
            assert(pb.encode("demo.Ship", ship) == want)
        end
        assert(p.x + p.y == 3)
        assert(want == "\8\129\128\128\128\128\128\128\16\18\4Gull\50\3Ann"))"),
              "")
        << result;
}

}  // namespace
