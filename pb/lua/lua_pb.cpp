// The scripts' protocol-buffer module: messages of the loaded descriptor sets
// between Lua tables and wire bytes, driven by our own tables of the types.

#include "pb/lua/lua_pb.hpp"

#include <fmt/format.h>

#include <lua.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "fast_encoder.hpp"
#include "pb/type_pool.hpp"
#include "pb/wire.hpp"
#include "runtime/app/application.hpp"
#include "runtime/app/settings.hpp"

namespace pc::pb {

namespace {

// Converts between Lua tables and protocol-buffer bytes and answers scripts' questions about the
// loaded types. luaopen_pb() builds one ModuleState per Lua state and two shared tables, the names
// and the type tables, and gives all three to the module functions as upvalues. When pb.load or
// pb.clear changes the pool, refreshNames() and refreshTypes() must follow before anything is
// encoded or decoded, since both tables mirror the pool. Decoding recurses through Decoder;
// encoding tries the Lua fast path first and reaches Encoder for what that declines. Failures
// travel back as false while PathError collects the field path.
constexpr std::int64_t kDefaultMaxMessage = 16 * 1024 * 1024;
// Integers a Lua number holds exactly.
constexpr double kExact = 9007199254740992.0;  // 2^53
// Both bounds are powers of two and so exact as doubles, while 2^63 - 1 and 2^64 - 1 would round
// up to them. Range checks must therefore use `<` and not `<=`; a double that passes can then be
// cast without overflow.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// What one Lua state's module owns: the pool and a reusable encode buffer.
struct ModuleState {
    // The names and type tables seen by Lua are copies of what this holds, so a change here has to
    // be followed by both refresh functions.
    TypePool pool;
    // The names table's strings by slot - 1: Lua strings are interned, so a
    // script's string equals a name exactly when it is the same object.
    std::vector<const char*> names;
    // Keeps its grown size between calls, so its size() is the room available and not the length
    // of a message; Output tracks the length. pbEncode() gives the memory back once it passes 1
    // MiB.
    std::string buffer;
    // Compared with the length of the byte string in pbDecode() before any parsing. With 0, only
    // an empty string decodes.
    std::size_t maxMessage = kDefaultMaxMessage;
};

// Reads upvalue 1, so it works only inside the closures made by luaopen_pb(). The __gc function
// has no upvalues and takes the state from its argument instead.
ModuleState& moduleState(lua_State* L) {
    return *static_cast<ModuleState*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Counterpart of the placement new in luaopen_pb(): only the destructor runs here, because the
// memory is a userdata that Lua frees itself.
int freeModuleState(lua_State* L) {
    static_cast<ModuleState*>(lua_touserdata(L, 1))->~ModuleState();
    return 0;
}

// The words show up in range errors and as the third value of each pb.fields row. The switch has
// no default, so a compiler can warn when a kind is added; a value outside the enum falls through
// to "?".
const char* kindWord(FieldKind kind) {
    switch (kind) {
        case FieldKind::Double:
            return "double";
        case FieldKind::Float:
            return "float";
        case FieldKind::Int64:
            return "int64";
        case FieldKind::UInt64:
            return "uint64";
        case FieldKind::Int32:
            return "int32";
        case FieldKind::Fixed64:
            return "fixed64";
        case FieldKind::Fixed32:
            return "fixed32";
        case FieldKind::Bool:
            return "bool";
        case FieldKind::String:
            return "string";
        case FieldKind::Group:
            return "group";
        case FieldKind::Message:
            return "message";
        case FieldKind::Bytes:
            return "bytes";
        case FieldKind::UInt32:
            return "uint32";
        case FieldKind::Enum:
            return "enum";
        case FieldKind::SFixed32:
            return "sfixed32";
        case FieldKind::SFixed64:
            return "sfixed64";
        case FieldKind::SInt32:
            return "sint32";
        case FieldKind::SInt64:
            return "sint64";
    }
    return "?";
}

// Together with isUnsigned64() this decides which kinds accept decimal strings from Lua, and how
// integer() parses them: "-1" is valid for the kinds here and an error for the unsigned ones.
bool isSigned64(FieldKind k) {
    return k == FieldKind::Int64 || k == FieldKind::SInt64 || k == FieldKind::SFixed64;
}
bool isUnsigned64(FieldKind k) {
    return k == FieldKind::UInt64 || k == FieldKind::Fixed64;
}

// A number as a script would write it: whole numbers without an exponent.
std::string shownNumber(double d) {
    if (std::isnan(d))
        return "nan";
    // Fixed notation stops at 1e21, where the shortest form with an exponent takes over:
    // 4294967296 shows as "4294967296" and 1e21 as "1e+21". Infinities fail the first test and
    // also go to the general form.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e21)
        return fmt::format("{:.0f}", d);
    return fmt::format("{}", d);
}

// Upvalue 2 of every module function: the pool's names as Lua strings, by
// slot, so no name is hashed again on the way in or out.
constexpr int kNames = 2;
// Upvalue 3: the type tables of the fast encode path, by full name with and
// without the leading dot.
constexpr int kTypes = 3;

// Slots count from 1, as Lua arrays do, so the slot is the index as it stands. The table is
// reached through an upvalue index, which ties this helper to code called from a module closure.
void pushName(lua_State* L, const Field& f) {
    lua_rawgeti(L, lua_upvalueindex(kNames), static_cast<int>(f.slot));
}

// Makes the names table match the pool after a load or a clear.
void refreshNames(lua_State* L, ModuleState& m) {
    const int names = lua_upvalueindex(kNames);
    // The old length must be read before the loop writes, because the surplus is found from it:
    // with 50 names before and 30 now, entries 50 down to 31 are set to nil.
    const auto old = static_cast<int>(lua_objlen(L, names));
    const auto& all = m.pool.names();
    const auto count = static_cast<int>(all.size());
    m.names.assign(all.size(), nullptr);
    for (int i = 0; i < count; ++i) {
        lua_pushlstring(L, all[static_cast<std::size_t>(i)].data(),
                        all[static_cast<std::size_t>(i)].size());
        // The pointer is valid for as long as the string lives, and the table entry set on the
        // next line keeps it alive. Encoder::enumNumber() compares these pointers, so the vector
        // and the table must always be renewed together.
        m.names[static_cast<std::size_t>(i)] = lua_tostring(L, -1);
        lua_rawseti(L, names, i + 1);
    }
    for (int i = old; i > count; --i) {
        lua_pushnil(L);
        lua_rawseti(L, names, i);
    }
}

// 2^53 itself is still pushed as a number. 9007199254740993 becomes a string, since a double would
// turn it into 9007199254740992. The encoder takes such strings back for 64-bit kinds, so the
// value survives a round trip.
void pushSigned(lua_State* L, std::int64_t v) {
    if (v >= -static_cast<std::int64_t>(kExact) && v <= static_cast<std::int64_t>(kExact)) {
        lua_pushnumber(L, static_cast<lua_Number>(v));
        return;
    }
    // The longest text is "-9223372036854775808" with 20 characters. The length is passed on
    // explicitly, so no terminator is written.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    lua_pushlstring(L, buf, static_cast<std::size_t>(r.ptr - buf));
}

// The unsigned twin of pushSigned(), with only an upper bound to test. The largest value,
// 18446744073709551615, has 20 digits and fits the buffer too.
void pushUnsigned(lua_State* L, std::uint64_t v) {
    if (v <= static_cast<std::uint64_t>(kExact)) {
        lua_pushnumber(L, static_cast<lua_Number>(v));
        return;
    }
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    lua_pushlstring(L, buf, static_cast<std::size_t>(r.ptr - buf));
}

// A number without a name, for example one that the sender's newer enum has added, is pushed as a
// number so it isn't lost; integer() accepts it again on encoding. When several names share a
// number, the first one is used.
void pushEnum(lua_State* L, const EnumType* e, std::int32_t v) {
    if (e) {
        if (const std::uint32_t slot = e->slotOf(v)) {
            lua_rawgeti(L, lua_upvalueindex(kNames), static_cast<int>(slot));
            return;
        }
    }
    lua_pushnumber(L, v);
}

// A failure text built from the inside out: the reason first, then each level
// adds its step of the field path on the way back.
class PathError {
  public:
    // Returns false so that a caller can record the failure and return in one statement. Old steps
    // are dropped because a new reason starts a new path.
    bool fail(std::string reason) {
        m_reason = std::move(reason);
        m_steps.clear();
        return false;
    }
    bool failAt(const Field& f, std::string reason) {
        fail(std::move(reason));
        return step(f);
    }
    bool step(const Field& f) {
        m_steps.push_back("." + f.name);
        return false;
    }
    // The index is added before the name because text() reads the steps backwards. For a bad `id`
    // in the third element of `items` the steps are ".id", "[3]", ".items", and the text begins
    // "pkg.Msg.items[3].id: ".
    bool step(const Field& f, std::size_t index) {
        m_steps.push_back(fmt::format("[{}]", index));
        m_steps.push_back("." + f.name);
        return false;
    }
    // `key` arrives ready to print: mapField() puts quotes around string keys, so the path shows
    // ["k1"] for a string and [7] for a number.
    bool step(const Field& f, const std::string& key) {
        m_steps.push_back(fmt::format("[{}]", key));
        m_steps.push_back("." + f.name);
        return false;
    }
    std::string text(const MessageType& root) const {
        std::string out = root.fullName;
        for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it)
            out += *it;
        out += ": ";
        out += m_reason;
        return out;
    }

  private:
    std::string m_reason;
    std::vector<std::string> m_steps;
};

// Empties a table in place (its identity is shared with the fast path).
void emptyTable(lua_State* L, int t) {
    // `t` must be an absolute index, since the pushes here would shift a relative one. The keys
    // are first gathered in a scratch array and then removed in a second loop, so the table
    // doesn't change while lua_next() walks it.
    lua_newtable(L);
    const int keys = lua_gettop(L);
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, t)) {
        lua_pop(L, 1);
        // lua_next() needs the key on the stack to find the next one, so a copy goes into the
        // scratch array.
        lua_pushvalue(L, -1);
        lua_rawseti(L, keys, ++n);
    }
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, keys, i);
        lua_pushnil(L);
        lua_rawset(L, t);
    }
    lua_pop(L, 1);
}

// Expects the table on top of the stack; once the value is pushed, the table is at -2. The same
// holds for setFlag().
void setNumber(lua_State* L, const char* key, double v) {
    lua_pushnumber(L, v);
    lua_setfield(L, -2, key);
}
void setFlag(lua_State* L, const char* key, bool v) {
    lua_pushboolean(L, v);
    lua_setfield(L, -2, key);
}

// Pushes the fast path's table of one field: name, kind, tag and shape.
void pushFieldTable(lua_State* L, const Field& f, int types, int enums) {
    lua_createtable(L, 0, 12);
    pushName(L, f);
    lua_setfield(L, -2, "name");
    setNumber(L, "kind", static_cast<double>(f.kind));
    // Packed and map fields travel as length-delimited blocks whatever the wire type of their
    // elements. The tag is worked out once here, so the generated encoders contain it as a
    // constant: a packed field 3 gets 3 << 3 | 2 = 26.
    const WireType w = f.map || f.packed ? WireType::Length : f.wire;
    setNumber(L, "tag",
              static_cast<double>((static_cast<std::uint64_t>(f.number) << 3) |
                                  static_cast<std::uint32_t>(w)));
    setFlag(L, "rep", f.repeated);
    setFlag(L, "packed", f.packed);
    setFlag(L, "presence", f.presence);
    setFlag(L, "map", f.map);
    if (f.message) {
        // Finds the table of the field's message type, which must exist already. That is why
        // refreshTypes() creates the tables of all types before it fills in any field.
        lua_pushstring(L, f.message->fullName.c_str());
        lua_rawget(L, types);
        lua_setfield(L, -2, "msg");
    }
    if (f.enumType) {
        // The address of the EnumType serves as cache key, so all fields of one enum share a
        // single table from name to number. The cache itself is dropped at the end of the refresh.
        lua_pushlightuserdata(L, const_cast<EnumType*>(f.enumType));
        lua_rawget(L, enums);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_createtable(L, 0, static_cast<int>(f.enumType->values.size()));
            for (const auto& [number, name] : f.enumType->values) {
                lua_pushlstring(L, name.data(), name.size());
                lua_pushnumber(L, number);
                lua_rawset(L, -3);
            }
            lua_pushlightuserdata(L, const_cast<EnumType*>(f.enumType));
            lua_pushvalue(L, -2);
            lua_rawset(L, enums);
        }
        lua_setfield(L, -2, "enum");
    }
}

// Makes the fast path's type tables match the pool after a load or a clear.
void refreshTypes(lua_State* L, const TypePool& pool) {
    const int top = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(kTypes));
    const int types = lua_gettop(L);
    // types[1] counts the refreshes, so the fast path knows to rebuild.
    lua_rawgeti(L, types, 1);
    // Read before the table is emptied, which would remove it. The fast path compares this count
    // with the one it last built for, so even a refresh that yields the same types makes it
    // rebuild.
    const double generation = lua_tonumber(L, -1) + 1;
    lua_pop(L, 1);
    emptyTable(L, types);
    lua_newtable(L);
    const int enums = lua_gettop(L);
    const std::vector<const MessageType*> all = pool.messageTypes();
    // First every type's table, so fields can point at any of them.
    for (const MessageType* t : all) {
        lua_createtable(L, 0, 1);
        lua_createtable(L, static_cast<int>(t->fields.size()), 0);
        lua_setfield(L, -2, "fields");
        // The same table is stored under "pkg.Msg" and ".pkg.Msg". Since the fast path keys its
        // encoders by table and not by name, both spellings share one encoder.
        lua_pushvalue(L, -1);
        lua_setfield(L, types, t->fullName.c_str());
        lua_pushfstring(L, ".%s", t->fullName.c_str());
        lua_insert(L, -2);
        lua_rawset(L, types);
    }
    for (const MessageType* t : all) {
        lua_getfield(L, types, t->fullName.c_str());
        lua_getfield(L, -1, "fields");
        int i = 0;
        for (const Field& f : t->fields) {
            pushFieldTable(L, f, types, enums);
            lua_rawseti(L, -2, ++i);
        }
        lua_pop(L, 2);
    }
    // Map fields name their entry's key and value fields.
    for (const MessageType* t : all) {
        lua_getfield(L, types, t->fullName.c_str());
        lua_getfield(L, -1, "fields");
        int i = 0;
        for (const Field& f : t->fields) {
            ++i;
            if (!f.map)
                continue;
            // This needs a pass of its own: the entry type may come later in `all` than the
            // message with the map field, and its field array would still be empty in the pass
            // above.
            lua_rawgeti(L, -1, i);
            lua_getfield(L, -1, "msg");
            lua_getfield(L, -1, "fields");
            // The fields of a type are ordered by number, so element 1 of an entry type is the
            // key, field 1, and element 2 is the value, field 2.
            lua_rawgeti(L, -1, 1);
            // With the value on top, -2 is the entry's field array, -3 the entry's table and -4
            // the table of the map field, which receives `key` here and `value` below.
            lua_setfield(L, -4, "key");
            lua_rawgeti(L, -1, 2);
            lua_setfield(L, -4, "value");
            lua_pop(L, 3);
        }
        lua_pop(L, 2);
    }
    lua_pushnumber(L, generation);
    // The integer key 1 cannot clash with a type, since types are stored under string keys.
    lua_rawseti(L, types, 1);
    lua_settop(L, top);
}

// --- decode ------------------------------------------------------------------

class Decoder {
  public:
    explicit Decoder(lua_State* L) : m_L(L) {}

    /// Fills the table at absolute index `table` from [p, end). For a group,
    /// `group` is its field number and `p` ends past its end tag. `fresh`:
    /// the table was made by this decode, so a field not seen yet in this
    /// message has no value there to merge with.
    bool message(const MessageType& t, const std::uint8_t*& p, const std::uint8_t* end, int table,
                 int depth, bool fresh, std::uint32_t group = 0);

    // Filled by the method that fails and extended by its callers on the way back, so it is
    // meaningful only after message() has returned false.
    PathError error;

  private:
    bool value(const Field& f, const std::uint8_t*& p, const std::uint8_t* end, int depth);
    // A fixed-width value: the raw word read as unsigned, signed or real.
    template <class Raw, class Signed, class Real>
    bool fixed(const Field& f, FieldKind unsignedKind, FieldKind signedKind, const std::uint8_t*& p,
               const std::uint8_t* end) {
        Raw raw = 0;
        if (!wire::readFixed(p, end, raw))
            return error.fail(fmt::format("truncated {}-bit value", sizeof(Raw) * 8));
        if (f.kind == unsignedKind) {
            pushUnsigned(m_L, raw);
        } else if (f.kind == signedKind) {
            pushSigned(m_L, static_cast<Signed>(raw));
        } else {
            // A kind that is neither the unsigned nor the signed one of its width is the real one.
            // Its bits are copied, not converted: the raw word 0x3F800000 pushes 1.0, where a cast
            // would give 1065353216.
            Real x = 0;
            std::memcpy(&x, &raw, sizeof x);
            lua_pushnumber(m_L, x);
        }
        return true;
    }
    bool subMessage(const MessageType& t, const Field& f, const std::uint8_t*& p,
                    const std::uint8_t* end, int table, int depth, bool fresh);
    bool mapEntry(const Field& f, const std::uint8_t*& p, const std::uint8_t* end, int map,
                  int depth);
    bool skip(std::uint32_t wire, std::uint32_t number, const std::uint8_t*& p,
              const std::uint8_t* end, int depth);
    bool length(const std::uint8_t*& p, const std::uint8_t* end, const std::uint8_t*& sub);
    // Pushes the table under the field's name in `table`, made when missing
    // (at once when `none` says there is nothing there); true when made.
    bool fieldTable(int table, const Field& f, int narr, int nrec, bool none);
    void pushDefault(const Field& f);

    lua_State* m_L;
};

bool Decoder::length(const std::uint8_t*& p, const std::uint8_t* end, const std::uint8_t*& sub) {
    std::uint64_t n = 0;
    if (!wire::readVarint(p, end, n))
        return error.fail("truncated length");
    // Compares the length with the bytes left before any pointer is formed, because `p + n` would
    // overflow for a huge length. A length that reaches exactly to `end` is allowed.
    if (n > static_cast<std::uint64_t>(end - p))
        return error.fail(fmt::format("length {} runs past the end ({} bytes left)", n, end - p));
    // From here `p` is the first byte of the block and `sub` one past its last. The caller reads
    // up to `sub` or sets `p` to it.
    sub = p + n;
    return true;
}

// Leaves the table on top of the stack in both cases, for the caller to pop. False means that a
// table was found, so the level below has to merge with it and can't be treated as fresh. In a
// table supplied by the script, a value of another type under this name is replaced.
bool Decoder::fieldTable(int table, const Field& f, int narr, int nrec, bool none) {
    lua_State* L = m_L;
    if (!none) {
        pushName(L, f);
        lua_rawget(L, table);
        if (lua_istable(L, -1))
            return false;
        lua_pop(L, 1);
    }
    lua_createtable(L, narr, nrec);
    pushName(L, f);
    // lua_rawset() removes the name and this copy, and the original stays on the stack for the
    // caller.
    lua_pushvalue(L, -2);
    lua_rawset(L, table);
    return true;
}

bool Decoder::subMessage(const MessageType& t, const Field& f, const std::uint8_t*& p,
                         const std::uint8_t* end, int table, int depth, bool fresh) {
    // The root is at depth 0, so a message at depth 100 is still read but may not contain another
    // one. Testing before the recursion keeps the depth of C++ calls bounded whatever the input
    // holds.
    if (depth >= kMaxDepth)
        return error.fail(fmt::format("nested deeper than {}", kMaxDepth));
    // A group states no length: it gets the end of its parent and stops at the end tag with its
    // own number. A length-delimited message gets `sub` as its end instead, and `p` stands there
    // after a success.
    if (f.kind == FieldKind::Group)
        return message(t, p, end, table, depth + 1, fresh, f.number);
    const std::uint8_t* sub = nullptr;
    if (!length(p, end, sub))
        return false;
    return message(t, p, sub, table, depth + 1, fresh);
}

// Pushes exactly one value on success. After a failure the stack may hold leftovers, which
// pbDecode() cuts away.
bool Decoder::value(const Field& f, const std::uint8_t*& p, const std::uint8_t* end, int depth) {
    lua_State* L = m_L;
    std::uint64_t v = 0;
    switch (f.kind) {
        case FieldKind::Int32:
        case FieldKind::Int64:
        case FieldKind::UInt32:
        case FieldKind::UInt64:
        case FieldKind::SInt32:
        case FieldKind::SInt64:
        case FieldKind::Bool:
        case FieldKind::Enum:
            if (!wire::readVarint(p, end, v))
                return error.fail("truncated varint");
            switch (f.kind) {
                case FieldKind::Int32:
                    // The cast keeps the low 32 bits. An int32 of -1 arrives as a ten-byte varint
                    // with all 64 bits set and becomes -1 again.
                    lua_pushnumber(L, static_cast<std::int32_t>(v));
                    break;
                case FieldKind::UInt32:
                    lua_pushnumber(L, static_cast<std::uint32_t>(v));
                    break;
                case FieldKind::Int64:
                    pushSigned(L, static_cast<std::int64_t>(v));
                    break;
                case FieldKind::UInt64:
                    pushUnsigned(L, v);
                    break;
                case FieldKind::SInt32:
                    // Zigzag puts the sign into the lowest bit: 5 is read as (5 >> 1) ^ -1, which
                    // is -3, and 6 as 3.
                    lua_pushnumber(L, static_cast<std::int32_t>(wire::unzigzag(v)));
                    break;
                case FieldKind::SInt64:
                    pushSigned(L, wire::unzigzag(v));
                    break;
                case FieldKind::Bool:
                    lua_pushboolean(L, v != 0);
                    break;
                default:
                    pushEnum(L, f.enumType, static_cast<std::int32_t>(v));
                    break;
            }
            return true;
        case FieldKind::Fixed32:
        case FieldKind::SFixed32:
        case FieldKind::Float:
            return fixed<std::uint32_t, std::int32_t, float>(f, FieldKind::Fixed32,
                                                             FieldKind::SFixed32, p, end);
        case FieldKind::Fixed64:
        case FieldKind::SFixed64:
        case FieldKind::Double:
            return fixed<std::uint64_t, std::int64_t, double>(f, FieldKind::Fixed64,
                                                              FieldKind::SFixed64, p, end);
        case FieldKind::String:
        case FieldKind::Bytes: {
            const std::uint8_t* sub = nullptr;
            if (!length(p, end, sub))
                return false;
            lua_pushlstring(L, reinterpret_cast<const char*>(p), static_cast<std::size_t>(sub - p));
            p = sub;
            return true;
        }
        case FieldKind::Message:
        case FieldKind::Group:
            // Reached for the elements of repeated message fields; single fields and map values
            // get their tables in message() and mapEntry(), where merging is possible. The table
            // is new, hence `fresh` is true.
            lua_createtable(L, 0, static_cast<int>(f.message->fields.size()));
            return subMessage(*f.message, f, p, end, lua_gettop(L), depth, true);
    }
    return error.fail("unknown field kind");
}

// Fills in the key or value that a map entry on the wire leaves out. Apart from enums, which take
// the default from the descriptor, it pushes the kind's zero; pushDefaultValue() is the one for
// declared defaults.
void Decoder::pushDefault(const Field& f) {
    lua_State* L = m_L;
    switch (f.kind) {
        case FieldKind::String:
        case FieldKind::Bytes:
            lua_pushlstring(L, "", 0);
            break;
        case FieldKind::Bool:
            lua_pushboolean(L, 0);
            break;
        case FieldKind::Enum:
            pushEnum(L, f.enumType, static_cast<std::int32_t>(f.defaultValue.integer));
            break;
        case FieldKind::Message:
        case FieldKind::Group:
            lua_newtable(L);
            break;
        default:
            lua_pushnumber(L, 0);
            break;
    }
}

bool Decoder::mapEntry(const Field& f, const std::uint8_t*& p, const std::uint8_t* end, int map,
                       int depth) {
    lua_State* L = m_L;
    if (depth >= kMaxDepth)
        return error.fail(fmt::format("nested deeper than {}", kMaxDepth));
    const std::uint8_t* sub = nullptr;
    if (!length(p, end, sub))
        return false;
    const MessageType& entry = *f.message;
    const Field* keyField = entry.find(1);
    const Field* valueField = entry.find(2);
    // One slot each for key and value, nil until seen. They may come in either order, and a scalar
    // that comes twice replaces the earlier one.
    lua_pushnil(L);
    lua_pushnil(L);
    const int keyAt = lua_gettop(L) - 1;
    const int valueAt = keyAt + 1;
    while (p < sub) {
        std::uint64_t tag = 0;
        if (!wire::readVarint(p, sub, tag))
            return error.fail("truncated field tag");
        const auto number = static_cast<std::uint32_t>(tag >> 3);
        const auto wireType = static_cast<std::uint32_t>(tag & 7);
        const Field* which = number == 1 ? keyField : number == 2 ? valueField : nullptr;
        // Inside an entry a field with a wrong wire type is skipped like an unknown one. message()
        // differs here: there a known field with a wrong wire type is an error.
        if (!which || static_cast<std::uint32_t>(which->wire) != wireType) {
            if (!skip(wireType, number, p, sub, depth + 1))
                return false;
            continue;
        }
        if (which->message) {
            // A message value that comes twice in one entry is merged, so the table of the first
            // one is kept and `made` tells the level below whether it can hold anything yet.
            const bool made = !lua_istable(L, valueAt);
            if (made) {
                lua_createtable(L, 0, static_cast<int>(which->message->fields.size()));
                lua_replace(L, valueAt);
            }
            if (!subMessage(*which->message, *which, p, sub, valueAt, depth + 1, made))
                return false;
            continue;
        }
        if (!value(*which, p, sub, depth + 1))
            return false;
        lua_replace(L, which == keyField ? keyAt : valueAt);
    }
    // Missing parts get their defaults: an entry of length 0 in a map from string to int32 stores
    // the value 0 under the empty string.
    if (lua_isnil(L, keyAt)) {
        pushDefault(*keyField);
        lua_replace(L, keyAt);
    }
    if (lua_isnil(L, valueAt)) {
        pushDefault(*valueField);
        lua_replace(L, valueAt);
    }
    // Key and value are the two top slots, in the order lua_rawset() wants, and it removes both. A
    // key already present from an earlier entry is overwritten, so the last entry on the wire
    // wins.
    lua_rawset(L, map);
    return true;
}

// Moves `p` past one value of an unknown field and pushes nothing. The tag has been read already;
// only its wire type tells how far to go.
bool Decoder::skip(std::uint32_t wireType, std::uint32_t number, const std::uint8_t*& p,
                   const std::uint8_t* end, int depth) {
    std::uint64_t v = 0;
    switch (static_cast<WireType>(wireType)) {
        case WireType::Varint:
            if (!wire::readVarint(p, end, v))
                return error.fail("truncated varint");
            return true;
        case WireType::Fixed64:
            if (end - p < 8)
                return error.fail("truncated 64-bit value");
            p += 8;
            return true;
        case WireType::Fixed32:
            if (end - p < 4)
                return error.fail("truncated 32-bit value");
            p += 4;
            return true;
        case WireType::Length: {
            const std::uint8_t* sub = nullptr;
            if (!length(p, end, sub))
                return false;
            p = sub;
            return true;
        }
        case WireType::StartGroup:
            if (depth >= kMaxDepth)
                return error.fail(fmt::format("nested deeper than {}", kMaxDepth));
            // A group's size isn't stated, so its fields are skipped one by one until the end tag.
            // An inner group recurses and consumes its own end tag, so the tag met here has to
            // carry this group's number.
            while (true) {
                std::uint64_t tag = 0;
                if (!wire::readVarint(p, end, tag))
                    return error.fail(fmt::format("group {} has no end", number));
                const auto n = static_cast<std::uint32_t>(tag >> 3);
                const auto w = static_cast<std::uint32_t>(tag & 7);
                if (w == static_cast<std::uint32_t>(WireType::EndGroup)) {
                    if (n != number)
                        return error.fail(fmt::format("group {} ended by {}", number, n));
                    return true;
                }
                if (!skip(w, n, p, end, depth + 1))
                    return false;
            }
        // Can be reached from mapEntry(), which passes the wire type on unchecked; message() and
        // the loop above handle end tags before they call skip().
        case WireType::EndGroup:
            return error.fail(fmt::format("end of group {} outside a group", number));
    }
    return error.fail(fmt::format("invalid wire type {} of field {}", wireType, number));
}

bool Decoder::message(const MessageType& t, const std::uint8_t*& p, const std::uint8_t* end,
                      int table, int depth, bool fresh, std::uint32_t group) {
    lua_State* L = m_L;
    // A level holds at most 8 slots; room is made for 16 levels at a time.
    constexpr int kLevels = 16;
    if (depth % kLevels == 0 && !lua_checkstack(L, 8 * kLevels))
        return error.fail("out of Lua stack");
    const Field* open = nullptr;  // the repeated field whose array is on top
    int count = 0;
    std::uint64_t given = 0;  // fields (by index, the first 64) given a table here
    // Tells whether the lookup in fieldTable() can be left out and marks the field as given in the
    // same step, so it may be called only once per table. For fields in the order a, b, a the
    // first two get new tables at once, and the third finds its bit set and looks the table up.
    // Fields from index 64 on have no bit and are looked up each time.
    auto nothingThere = [&](const Field& f) {
        const auto i = static_cast<std::size_t>(&f - t.fields.data());
        const bool none = fresh && i < 64 && !((given >> i) & 1u);
        if (i < 64)
            given |= std::uint64_t{1} << i;
        return none;
    };
    while (p < end) {
        std::uint64_t tag = 0;
        if (!wire::readVarint(p, end, tag))
            return error.fail("truncated field tag");
        const auto number = static_cast<std::uint32_t>(tag >> 3);
        const auto wireType = static_cast<std::uint32_t>(tag & 7);
        // Field numbers have at most 29 bits, so a valid tag fits in 32: the first one refused has
        // number 2^32 >> 3 = 536870912. Testing the full 64-bit tag also catches bits that the
        // cast to `number` has cut off.
        if (tag > UINT32_MAX || number == 0)
            return error.fail(fmt::format("invalid field number {}", tag >> 3));
        if (wireType > static_cast<std::uint32_t>(WireType::Fixed32))
            return error.fail(fmt::format("invalid wire type {} of field {}", wireType, number));
        if (wireType == static_cast<std::uint32_t>(WireType::EndGroup)) {
            // Only an end tag with this group's own number closes it. `p` is already past that
            // tag, which is where the parent goes on reading.
            if (group && number == group) {
                if (open)
                    lua_pop(L, 1);
                return true;
            }
            return error.fail(fmt::format("end of group {} outside a group", number));
        }
        const Field* f = t.find(number);
        // Unknown fields are dropped and will not be there when the table is encoded again. An
        // open array stays open, so an unknown field between two elements costs no second lookup.
        if (!f) {
            if (!skip(wireType, number, p, end, depth))
                return false;
            continue;
        }
        const auto expected = static_cast<std::uint32_t>(f->wire);
        if (f->repeated && !f->map) {
            // Elements of one field usually come together: the array stays
            // on the stack until another field comes.
            if (f != open) {
                // At most one array is kept on the stack, so the previous one goes before the next
                // is pushed.
                if (open)
                    lua_pop(L, 1);
                const bool made = fieldTable(table, *f, 4, 0, nothingThere(*f));
                open = f;
                // An array that existed is continued: with 3 elements already there, `count`
                // starts at 3 and the next element goes to index 4. Counting here saves asking Lua
                // for the length at each element.
                count = made ? 0 : static_cast<int>(lua_objlen(L, -1));
            }
            const int array = lua_gettop(L);
            // Packable kinds are read in both forms, even mixed within one message. For an int32
            // field, a block with the bytes 01 96 01 appends 1 and 150.
            if (f->packable && wireType == static_cast<std::uint32_t>(WireType::Length)) {
                const std::uint8_t* sub = nullptr;
                if (!length(p, end, sub))
                    return error.step(*f);
                // Elements are read against `sub`, not `end`, so one that is cut off by the end of
                // the block fails instead of taking bytes from the next field.
                while (p < sub) {
                    if (!value(*f, p, sub, depth))
                        return error.step(*f, static_cast<std::size_t>(count) + 1);
                    lua_rawseti(L, array, ++count);
                }
            } else if (wireType == expected) {
                if (!value(*f, p, end, depth))
                    return error.step(*f, static_cast<std::size_t>(count) + 1);
                lua_rawseti(L, array, ++count);
            } else {
                return error.failAt(
                    *f, fmt::format("wire type {} where {} was expected", wireType, expected));
            }
            continue;
        }
        // Map and single fields push and pop values of their own, so the array has to be off the
        // stack before they start.
        if (open) {
            lua_pop(L, 1);
            open = nullptr;
        }
        if (f->map) {
            if (wireType != static_cast<std::uint32_t>(WireType::Length))
                return error.failAt(*f, fmt::format("wire type {} where 2 was expected", wireType));
            fieldTable(table, *f, 0, 4, nothingThere(*f));
            if (!mapEntry(*f, p, end, lua_gettop(L), depth))
                return error.step(*f);
            lua_pop(L, 1);
        } else {
            if (wireType != expected)
                return error.failAt(
                    *f, fmt::format("wire type {} where {} was expected", wireType, expected));
            if (f->message) {
                // A message seen twice merges into the first.
                const bool made = fieldTable(
                    table, *f, 0, static_cast<int>(f->message->fields.size()), nothingThere(*f));
                // `made` is false when the field's table was there already; the lower level then
                // looks up its own tables before it creates any, and so merges.
                if (!subMessage(*f->message, *f, p, end, lua_gettop(L), depth, made))
                    return error.step(*f);
                lua_pop(L, 1);
            } else {
                // The name goes below the value, as lua_rawset() expects. A scalar that comes
                // twice is simply stored twice, so the last value wins.
                pushName(L, *f);
                if (!value(*f, p, end, depth))
                    return error.step(*f);
                lua_rawset(L, table);
            }
        }
        // The last member on the wire wins, so the others are cleared after this one is stored.
        // That also removes members which a table supplied by the script held before the call.
        if (f->oneof >= 0) {
            for (const Field* other : t.oneofs[static_cast<std::size_t>(f->oneof)]) {
                if (other == f)
                    continue;
                pushName(L, *other);
                lua_pushnil(L);
                lua_rawset(L, table);
            }
        }
    }
    // A group returns from inside the loop at its end tag, so arriving here means the data ran out
    // first.
    if (group)
        return error.fail(fmt::format("group {} has no end", group));
    if (open)
        lua_pop(L, 1);
    return true;
}

// --- encode ------------------------------------------------------------------

// The encode buffer: a string kept at its full size, written by position, so
// appending is a bounds check and a copy.
class Output {
  public:
    // Writing starts at position 0 over whatever an earlier message left in the string; only the
    // first m_n bytes count.
    explicit Output(std::string& s) : m_s(s) {
        if (m_s.size() < kInitial)
            m_s.resize(kInitial);
    }
    void append(const char* p, std::size_t n) {
        room(n);
        std::memcpy(m_s.data() + m_n, p, n);
        m_n += n;
    }
    void varint(std::uint64_t v) {
        // A 64-bit value has at most ten groups of 7 bits, so one check covers the whole loop.
        room(10);
        char* out = m_s.data() + m_n;
        char* at = out;
        while (v >= 0x80) {
            *at++ = static_cast<char>(static_cast<std::uint8_t>(v) | 0x80);
            v >>= 7;
        }
        *at++ = static_cast<char>(v);
        m_n += static_cast<std::size_t>(at - out);
    }
    template <class T>
    void fixed(T v) {
        room(sizeof(T));
        std::memcpy(m_s.data() + m_n, &v, sizeof(T));  // little-endian, as the wire
        m_n += sizeof(T);
    }
    void push_back(char c) {
        room(1);
        m_s[m_n++] = c;
    }
    std::size_t size() const { return m_n; }
    const char* data() const { return m_s.data(); }
    char& operator[](std::size_t i) { return m_s[i]; }
    /// Opens `n` bytes at `at`, moving what follows.
    void open(std::size_t at, std::size_t n) {
        // The room check comes first because growing may move the storage, which makes pointers
        // taken earlier useless. The two regions overlap, hence memmove.
        room(n);
        std::memmove(m_s.data() + at + n, m_s.data() + at, m_n - at);
        m_n += n;
    }
    /// Drops everything from `n` on.
    void cut(std::size_t n) { m_n = n; }

  private:
    static constexpr std::size_t kInitial = 4096;
    void room(std::size_t n) {
        // The subtraction cannot wrap, since m_n never exceeds the size of the string.
        if (m_s.size() - m_n < n) [[unlikely]]
            grow(n);
    }
    // Doubling keeps the number of copies small, and the second term covers one large append: with
    // 4096 bytes, 4000 of them used and 10000 to add, the new size is 14000 and not 8192.
    void grow(std::size_t n) { m_s.resize(std::max(m_s.size() * 2, m_n + n)); }
    std::string& m_s;
    std::size_t m_n = 0;
};

// Walks a Lua table by the fields of its type and appends the bytes to Output. A value is named by
// its absolute stack index, with its Lua type passed along to save asking again. On failure the
// bytes written so far stay in Output and pbEncode() doesn't use them.
class Encoder {
  public:
    Encoder(lua_State* L, Output& out, const std::vector<const char*>& names)
        : m_L(L), m_out(out), m_names(names) {}

    /// Writes the table at absolute index `idx` as a message of type `t`.
    bool message(const MessageType& t, int idx, int depth);

    PathError error;

  private:
    bool field(const Field& f, int idx, int type, int depth);
    // Writes one value without its tag; `zero` tells whether it encodes as
    // the kind's zero (which a proto3 plain field leaves out).
    bool element(const Field& f, int idx, int type, int depth, bool& zero);
    bool mapField(const Field& f, int idx, int depth);
    bool integer(const Field& f, int idx, int type, std::uint64_t& raw);
    bool wrongKind(const char* expected, int idx) {
        return error.fail(fmt::format("expected {}, got {}", expected, luaL_typename(m_L, idx)));
    }
    // The low three bits hold the wire type. Field 1 with wire type 2 gives the single byte 0A;
    // from field 16 on a tag takes two bytes, as 16 << 3 | 2 = 130 becomes 82 01.
    void tag(std::uint32_t number, WireType w) {
        m_out.varint((static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint32_t>(w));
    }
    // Reserves one byte, enough for a body of up to 127 bytes, and returns the position where the
    // body starts. That value must go to closeLength() once the body is complete.
    std::size_t openLength() {
        m_out.push_back('\0');
        return m_out.size();
    }
    void closeLength(std::size_t start) {
        const std::size_t n = m_out.size() - start;
        if (n < 0x80) {
            m_out[start - 1] = static_cast<char>(n);
            return;
        }
        // A longer body is moved up to make room. For 300 bytes the length takes two: one byte is
        // opened at `start`, then AC goes to start - 1 and 02 to `start`. Inner bodies are closed
        // first, so the start positions of outer ones, which lie before them, stay correct.
        const int size = wire::varintSize(n);
        m_out.open(start, static_cast<std::size_t>(size - 1));
        std::uint64_t v = n;
        for (std::size_t at = start - 1; v >= 0x80; ++at, v >>= 7)
            m_out[at] = static_cast<char>(static_cast<std::uint8_t>(v) | 0x80);
        m_out[start - 1 + static_cast<std::size_t>(size - 1)] = static_cast<char>(v);
    }

    // The number of an enum value name, or false.
    bool enumNumber(const EnumType& e, int idx, std::int32_t& out) const;

    lua_State* m_L;
    Output& m_out;
    const std::vector<const char*>& m_names;
};

bool Encoder::enumNumber(const EnumType& e, int idx, std::int32_t& out) const {
    std::size_t len = 0;
    const char* s = lua_tolstring(m_L, idx, &len);
    constexpr std::size_t kScan = 16;
    // For short enums the string is compared by address, which needs no hashing and no
    // std::string: slot 5 belongs to m_names[4]. This relies on `nameSlots` running parallel to
    // `values`. Otherwise, or with more than 16 values, the name is looked up by its text.
    if (e.values.size() <= kScan && e.nameSlots.size() == e.values.size()) {
        for (std::size_t i = 0; i < e.values.size(); ++i) {
            const std::uint32_t slot = e.nameSlots[i];
            if (slot && slot <= m_names.size() && m_names[slot - 1] == s) {
                out = e.values[i].first;
                return true;
            }
        }
        return false;
    }
    auto it = e.byName.find(std::string(s, len));
    if (it == e.byName.end())
        return false;
    out = it->second;
    return true;
}

// Delivers the value in `raw` exactly as the varint or fixed writers take it, with zigzag already
// applied for the SInt kinds. A caller that needs the plain signed value has to undo that, as
// mapField() does for sorting.
bool Encoder::integer(const Field& f, int idx, int type, std::uint64_t& raw) {
    lua_State* L = m_L;
    const FieldKind k = f.kind;
    // Only 64-bit kinds accept strings; an int32 field given "5" ends in the type error further
    // down.
    if (type == LUA_TSTRING && (isSigned64(k) || isUnsigned64(k))) {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, idx, &len);
        std::from_chars_result r{};
        if (isSigned64(k)) {
            std::int64_t v = 0;
            r = std::from_chars(s, s + len, v);
            raw = static_cast<std::uint64_t>(v);
        } else {
            r = std::from_chars(s, s + len, raw);
        }
        if (r.ec == std::errc::result_out_of_range)
            return error.fail(
                fmt::format("\"{}\" is out of range for {}", std::string(s, len), kindWord(k)));
        // The whole string has to be one number. "12x", " 12", "+5" and an empty string fail here,
        // as does "-1" for an unsigned kind.
        if (r.ec != std::errc() || r.ptr != s + len || len == 0)
            return error.fail(fmt::format("\"{}\" is not a decimal integer", std::string(s, len)));
        // The text was parsed as a plain int64, so zigzag is applied afterwards: "-3" becomes 5.
        if (k == FieldKind::SInt64)
            raw = wire::zigzag(static_cast<std::int64_t>(raw));
        return true;
    }
    if (type != LUA_TNUMBER)
        return wrongKind(
            isSigned64(k) || isUnsigned64(k) ? "a number or a decimal string" : "a number", idx);
    const double d = lua_tonumber(L, idx);
    // NaN and the infinities are refused here, together with fractions, so the range check sees
    // only whole numbers.
    if (!std::isfinite(d) || d != std::floor(d))
        return error.fail(fmt::format("{} is not a whole number", shownNumber(d)));
    // The range is checked on the double, before any cast.
    bool inRange = false;
    switch (k) {
        case FieldKind::Int32:
        case FieldKind::SInt32:
        case FieldKind::SFixed32:
        case FieldKind::Enum:
            inRange = d >= -2147483648.0 && d <= 2147483647.0;
            break;
        case FieldKind::UInt32:
        case FieldKind::Fixed32:
            inRange = d >= 0 && d <= 4294967295.0;
            break;
        case FieldKind::UInt64:
        case FieldKind::Fixed64:
            inRange = d >= 0 && d < kTwo64;
            break;
        default:
            // The upper bound is exclusive. The literal 9223372036854775807 is already 2^63 as a
            // Lua number and is refused; a script has to pass that value as a string.
            inRange = d >= -kTwo63 && d < kTwo63;
            break;
    }
    if (!inRange)
        return error.fail(fmt::format("{} is out of range for {}", shownNumber(d), kindWord(k)));
    switch (k) {
        case FieldKind::UInt32:
        case FieldKind::Fixed32:
        case FieldKind::UInt64:
        case FieldKind::Fixed64:
            raw = static_cast<std::uint64_t>(d);
            break;
        case FieldKind::SInt32:
        case FieldKind::SInt64:
            raw = wire::zigzag(static_cast<std::int64_t>(d));
            break;
        default:
            // Going through int64 extends the sign to 64 bits, so an int32 or enum value of -1 is
            // written as a ten-byte varint. For SFixed32, element() keeps only the low 32 bits.
            raw = static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
            break;
    }
    return true;
}

// Assumes that the caller has written the tag. `zero` is set only on success, and field() uses it
// to take a proto3 plain field back out.
bool Encoder::element(const Field& f, int idx, int type, int depth, bool& zero) {
    lua_State* L = m_L;
    std::uint64_t raw = 0;
    switch (f.kind) {
        case FieldKind::Int32:
        case FieldKind::Int64:
        case FieldKind::UInt32:
        case FieldKind::UInt64:
        case FieldKind::SInt32:
        case FieldKind::SInt64:
            if (!integer(f, idx, type, raw))
                return false;
            // Holds for the zigzag kinds as well, because zigzag maps 0, and nothing else, to 0.
            zero = raw == 0;
            m_out.varint(raw);
            return true;
        case FieldKind::Fixed32:
        case FieldKind::SFixed32:
            if (!integer(f, idx, type, raw))
                return false;
            zero = raw == 0;
            m_out.fixed(static_cast<std::uint32_t>(raw));
            return true;
        case FieldKind::Fixed64:
        case FieldKind::SFixed64:
            if (!integer(f, idx, type, raw))
                return false;
            zero = raw == 0;
            m_out.fixed(raw);
            return true;
        case FieldKind::Enum:
            if (type == LUA_TSTRING) {
                std::int32_t number = 0;
                if (!enumNumber(*f.enumType, idx, number))
                    return error.fail(fmt::format("unknown name \"{}\" of enum {}",
                                                  lua_tostring(L, idx), f.enumType->fullName));
                // Extended through int64 so that a negative enum number gets the same ten-byte
                // form whether it came as a name or as a number.
                raw = static_cast<std::uint64_t>(static_cast<std::int64_t>(number));
            } else if (type == LUA_TNUMBER) {
                if (!integer(f, idx, type, raw))
                    return false;
            } else {
                return wrongKind("an enum name or number", idx);
            }
            zero = raw == 0;
            m_out.varint(raw);
            return true;
        case FieldKind::Bool:
            if (type != LUA_TBOOLEAN)
                return wrongKind("a boolean", idx);
            zero = !lua_toboolean(L, idx);
            m_out.push_back(zero ? '\0' : '\1');
            return true;
        case FieldKind::Float: {
            if (type != LUA_TNUMBER)
                return wrongKind("a number", idx);
            const auto x = static_cast<float>(lua_tonumber(L, idx));
            std::uint32_t bits = 0;
            std::memcpy(&bits, &x, sizeof bits);
            // Judged on the bits after narrowing: 1e-50 becomes +0 as a float and counts as zero,
            // while -0.0 has its sign bit set and is written.
            zero = bits == 0;
            m_out.fixed(bits);
            return true;
        }
        case FieldKind::Double: {
            if (type != LUA_TNUMBER)
                return wrongKind("a number", idx);
            const double x = lua_tonumber(L, idx);
            std::memcpy(&raw, &x, sizeof raw);
            zero = raw == 0;
            m_out.fixed(raw);
            return true;
        }
        case FieldKind::String:
        case FieldKind::Bytes: {
            if (type != LUA_TSTRING)
                return wrongKind("a string", idx);
            std::size_t len = 0;
            const char* s = lua_tolstring(L, idx, &len);
            zero = len == 0;
            m_out.varint(len);
            m_out.append(s, len);
            return true;
        }
        case FieldKind::Message: {
            if (type != LUA_TTABLE)
                return wrongKind("a table", idx);
            // An empty message is still written, as a tag and length 0, because its presence
            // carries meaning.
            zero = false;
            const std::size_t start = openLength();
            if (!message(*f.message, idx, depth + 1))
                return false;
            closeLength(start);
            return true;
        }
        case FieldKind::Group:
            if (type != LUA_TTABLE)
                return wrongKind("a table", idx);
            zero = false;
            // No length is reserved: the fields go straight into the output after the tag from the
            // caller, and the end tag below closes the group.
            if (!message(*f.message, idx, depth + 1))
                return false;
            tag(f.number, WireType::EndGroup);
            return true;
    }
    return error.fail("unknown field kind");
}

// A map key as read from the table, kept to sort the entries the way the
// deterministic serialization of the library orders them.
struct MapKey {
    // For the SInt kinds this is the zigzag form that goes on the wire, so it can't be compared
    // directly when sorting.
    std::uint64_t raw = 0;  // the key's integer value (bools 0 and 1)
    std::string text;       // string keys
    int luaType = LUA_TNIL;
    double number = 0;  // the Lua key, to look the value up again
};

bool Encoder::mapField(const Field& f, int idx, int depth) {
    lua_State* L = m_L;
    const MessageType& entry = *f.message;
    const Field& keyField = *entry.find(1);
    const Field& valueField = *entry.find(2);
    // The work takes two passes: the first checks and copies the keys, the second writes the
    // entries in sorted order. lua_next() promises no order, and without the sort equal tables
    // could give different bytes.
    std::vector<MapKey> keys;
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        // Only the key is needed in this pass, and it has to stay on the stack for the next
        // lua_next().
        lua_pop(L, 1);
        MapKey k;
        k.luaType = lua_type(L, -1);
        if (k.luaType == LUA_TNUMBER)
            k.number = lua_tonumber(L, -1);
        // The type is tested before lua_tolstring() is called, because that would turn a number
        // key into a string in place and confuse lua_next().
        if (k.luaType == LUA_TSTRING) {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, -1, &len);
            k.text.assign(s, len);
        }
        const char* expected = keyField.kind == FieldKind::String ? "a string key"
                               : keyField.kind == FieldKind::Bool ? "a boolean key"
                                                                  : nullptr;
        if ((keyField.kind == FieldKind::String && k.luaType != LUA_TSTRING) ||
            (keyField.kind == FieldKind::Bool && k.luaType != LUA_TBOOLEAN)) {
            wrongKind(expected, lua_gettop(L));
            lua_pop(L, 1);
            return error.step(f);
        }
        if (keyField.kind == FieldKind::Bool) {
            k.raw = lua_toboolean(L, -1) ? 1 : 0;
        } else if (keyField.kind != FieldKind::String &&
                   !integer(keyField, lua_gettop(L), k.luaType, k.raw)) {
            lua_pop(L, 1);
            return error.step(f);
        }
        keys.push_back(std::move(k));
    }
    const FieldKind kk = keyField.kind;
    const bool zigzagged = kk == FieldKind::SInt32 || kk == FieldKind::SInt64;
    const bool unsignedKey = kk == FieldKind::Bool || kk == FieldKind::UInt32 ||
                             kk == FieldKind::Fixed32 || isUnsigned64(kk);
    // Compared in zigzag form, the keys -1, 0 and 1 would be 1, 0 and 2 and sort as 0, -1, 1.
    // Undoing zigzag gives the numeric order.
    auto signedOf = [&](const MapKey& k) {
        return zigzagged ? wire::unzigzag(k.raw) : static_cast<std::int64_t>(k.raw);
    };
    std::sort(keys.begin(), keys.end(), [&](const MapKey& a, const MapKey& b) {
        if (kk == FieldKind::String)
            return a.text < b.text;
        if (unsignedKey)
            return a.raw < b.raw;
        return signedOf(a) < signedOf(b);
    });
    for (const MapKey& k : keys) {
        tag(f.number, WireType::Length);
        const std::size_t start = openLength();
        // The key is pushed in its original Lua type. An int64 key may be a number or a decimal
        // string, and Lua treats 5 and "5" as different keys, so the lookup of the value below
        // depends on it.
        switch (k.luaType) {
            case LUA_TNUMBER:
                lua_pushnumber(L, k.number);
                break;
            case LUA_TSTRING:
                lua_pushlstring(L, k.text.data(), k.text.size());
                break;
            default:
                lua_pushboolean(L, k.raw != 0);
                break;
        }
        const int keyAt = lua_gettop(L);
        // Set by element() but not used here: both key and value of an entry are written even when
        // they are zero.
        bool zero = false;
        tag(1, keyField.wire);
        if (!element(keyField, keyAt, k.luaType, depth + 1, zero)) {
            lua_pop(L, 1);
            return error.step(f);
        }
        lua_pushvalue(L, keyAt);
        lua_rawget(L, idx);
        tag(2, valueField.kind == FieldKind::Message ? WireType::Length : valueField.wire);
        const std::string shown =
            k.luaType == LUA_TSTRING
                ? "\"" + k.text + "\""
                : (k.luaType == LUA_TNUMBER ? shownNumber(k.number) : (k.raw ? "true" : "false"));
        if (!element(valueField, keyAt + 1, lua_type(L, keyAt + 1), depth + 1, zero)) {
            lua_pop(L, 2);
            // The path names the entry by its key. Failures of the key itself use the step without
            // a key, since there is no valid key to show.
            return error.step(f, shown);
        }
        lua_pop(L, 2);
        closeLength(start);
    }
    return true;
}

bool Encoder::field(const Field& f, int idx, int type, int depth) {
    lua_State* L = m_L;
    if (f.map) {
        if (type != LUA_TTABLE)
            return error.failAt(f, fmt::format("expected a table, got {}", luaL_typename(L, idx)));
        // mapField() adds its own step to the path, so its result is returned as it is.
        return mapField(f, idx, depth);
    }
    if (f.repeated) {
        if (type != LUA_TTABLE)
            return error.failAt(f, fmt::format("expected a table, got {}", luaL_typename(L, idx)));
        const auto n = static_cast<int>(lua_objlen(L, idx));
        // An empty array writes nothing at all, not even a packed block of length 0.
        if (n == 0)
            return true;
        bool zero = false;
        // True only while `idx` is the top of the stack, which message() guarantees by pushing the
        // field's value last.
        const int at = idx + 1;  // where each element lands
        if (f.packed) {
            tag(f.number, WireType::Length);
            const std::size_t start = openLength();
            for (int i = 1; i <= n; ++i) {
                lua_rawgeti(L, idx, i);
                // A nil hole inside the array reaches element() as LUA_TNIL and fails as a wrong
                // type, with its index in the path. Nothing is skipped silently.
                if (!element(f, at, lua_type(L, at), depth, zero)) {
                    lua_pop(L, 1);
                    return error.step(f, static_cast<std::size_t>(i));
                }
                lua_pop(L, 1);
            }
            closeLength(start);
            return true;
        }
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, idx, i);
            tag(f.number, f.wire);
            if (!element(f, at, lua_type(L, at), depth, zero)) {
                lua_pop(L, 1);
                return error.step(f, static_cast<std::size_t>(i));
            }
            lua_pop(L, 1);
        }
        return true;
    }
    // The tag is written before it is known whether the value is zero. For a field without
    // presence a zero is then taken back by cutting the output to this position, tag included.
    const std::size_t before = m_out.size();
    tag(f.number, f.wire);
    bool zero = false;
    if (!element(f, idx, type, depth, zero))
        return error.step(f);
    if (zero && !f.presence)
        m_out.cut(before);
    return true;
}

bool Encoder::message(const MessageType& t, int idx, int depth) {
    lua_State* L = m_L;
    // The root has depth 0, so the deepest message allowed is at depth 100, as in the decoder.
    if (depth > kMaxDepth)
        return error.fail(fmt::format("nested deeper than {}", kMaxDepth));
    if (!lua_checkstack(L, 8))
        return error.fail("out of Lua stack");
    const int slot = lua_gettop(L) + 1;  // where each field's value lands
    // Fields are visited in order of their number, which fixes the order on the wire. The table is
    // asked only for names of the type, so other keys in it are ignored.
    for (const Field& f : t.fields) {
        pushName(L, f);
        lua_rawget(L, idx);
        const int type = lua_type(L, slot);
        if (type != LUA_TNIL && !field(f, slot, type, depth))
            return false;
        // Returns the stack to its base, so each field's value lands in the same slot and field()
        // can count on it being the top.
        lua_settop(L, slot - 1);
    }
    return true;
}

// --- the module functions ----------------------------------------------------

std::string_view argString(lua_State* L, int idx) {
    std::size_t len = 0;
    // The type is tested first because lua_tolstring() would convert a number argument in place.
    // The view points into Lua's own string and is valid only while that argument stays on the
    // stack.
    const char* s = lua_type(L, idx) == LUA_TSTRING ? lua_tolstring(L, idx, &len) : nullptr;
    return s ? std::string_view(s, len) : std::string_view();
}

int pbLoad(lua_State* L) {
    ModuleState& m = moduleState(L);
    bool ok = false;
    if (lua_type(L, 1) != LUA_TSTRING) {
        lua_pushboolean(L, 0);
        lua_pushfstring(L, "pb.load: expected a string, got %s", luaL_typename(L, 1));
        return 2;
    }
    {
        const std::string_view bytes = argString(L, 1);
        std::string error;
        // An exception becomes an ordinary error text, so that scripts get false and a message
        // from either kind of failure.
        try {
            error =
                m.pool.load({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        } catch (const std::exception& e) {
            error = e.what();
        }
        ok = error.empty();
        if (!ok)
            lua_pushlstring(L, error.data(), error.size());
    }
    // A failed load leaves the pool as it was, so the names and type tables still match it and
    // need no refresh.
    if (ok) {
        refreshNames(L, m);
        refreshTypes(L, m.pool);
    }
    lua_pushboolean(L, ok);
    if (ok)
        return 1;
    // The text was pushed first; this puts the boolean below it, so the script receives false and
    // then the message.
    lua_insert(L, -2);
    return 2;
}

// Reports problems by returning nil and a text, where the C++ encoder raises an error. The checks
// build on each other: the size message can use `t` because an unknown type has been caught before
// it.
int pbDecode(lua_State* L) {
    ModuleState& m = moduleState(L);
    const MessageType* t = nullptr;
    const std::string_view name = argString(L, 1);
    {
        std::string problem;
        if (lua_type(L, 1) != LUA_TSTRING)
            problem = fmt::format("pb.decode: expected a type name, got {}", luaL_typename(L, 1));
        else if (!(t = m.pool.message(name)))
            problem = fmt::format("pb.decode: unknown type \"{}\"", name);
        else if (lua_type(L, 2) != LUA_TSTRING)
            problem =
                fmt::format("pb.decode: expected a string of bytes, got {}", luaL_typename(L, 2));
        else if (lua_objlen(L, 2) > m.maxMessage)
            problem = fmt::format("{}: {} bytes are over the limit of {} (limits.maxReplyBody)",
                                  t->fullName, lua_objlen(L, 2), m.maxMessage);
        if (!problem.empty()) {
            lua_pushnil(L);
            lua_pushlstring(L, problem.data(), problem.size());
            return 2;
        }
    }
    // A table given as third argument is filled and returned instead of a new one, and what it
    // holds is merged with. If decoding fails, the values stored up to that point remain in it. In
    // both cases the table ends up at index 3, which the call below relies on.
    const bool given = lua_istable(L, 3);
    if (given) {
        lua_settop(L, 3);
    } else {
        lua_settop(L, 2);
        lua_createtable(L, 0, static_cast<int>(std::min<std::size_t>(t->fields.size(), 16)));
    }
    bool ok = false;
    {
        std::size_t len = 0;
        const auto* p = reinterpret_cast<const std::uint8_t*>(lua_tolstring(L, 2, &len));
        Decoder d(L);
        try {
            ok = d.message(*t, p, p + len, 3, 0, !given);
            if (!ok) {
                const std::string text = d.error.text(*t);
                // Decoding may stop at any depth with tables still on the stack, so everything
                // above the two arguments goes before nil and the text are pushed.
                lua_settop(L, 2);
                lua_pushnil(L);
                lua_pushlstring(L, text.data(), text.size());
            }
        } catch (const std::bad_alloc&) {
            ok = false;
            lua_settop(L, 2);
            lua_pushnil(L);
            lua_pushliteral(L, "pb.decode: out of memory");
        }
    }
    if (ok) {
        lua_settop(L, 3);
        return 1;
    }
    return 2;
}

// The C++ encoder, called by the fast path whenever that declines. It starts from nothing, so it
// doesn't matter how far the fast path came.
int pbEncode(lua_State* L) {
    ModuleState& m = moduleState(L);
    bool ok = false;
    {
        const std::string_view name = argString(L, 1);
        const MessageType* t = lua_type(L, 1) == LUA_TSTRING ? m.pool.message(name) : nullptr;
        std::string problem;
        if (lua_type(L, 1) != LUA_TSTRING) {
            problem = fmt::format("pb.encode: expected a type name, got {}", luaL_typename(L, 1));
        } else if (!t) {
            problem = fmt::format("pb.encode: unknown type \"{}\"", name);
        } else if (lua_type(L, 2) != LUA_TTABLE) {
            problem = fmt::format("{}: expected a table, got {}", t->fullName, luaL_typename(L, 2));
        } else {
            // Drops extra arguments, so the first field value lands right above the table.
            lua_settop(L, 2);
            Output out(m.buffer);
            Encoder e(L, out, m.names);
            try {
                ok = e.message(*t, 2, 0);
                if (!ok) {
                    problem = e.error.text(*t);
                } else if (out.size() > static_cast<std::size_t>(INT32_MAX)) {
                    ok = false;
                    problem = fmt::format("{}: over 2 GiB", t->fullName);
                }
            } catch (const std::bad_alloc&) {
                ok = false;
                problem = "pb.encode: out of memory";
            }
            // The bytes are copied into a Lua string here, which is why the buffer may be thrown
            // away below.
            if (ok)
                lua_pushlstring(L, out.data(), out.size());
        }
        if (!ok)
            lua_pushlstring(L, problem.data(), problem.size());
        // A one-off large message does not keep its buffer.
        if (m.buffer.size() > (1u << 20))
            std::string().swap(m.buffer);
    }
    // Comes after the block because lua_error() doesn't return: by now the C++ strings are
    // destroyed and the text lives on the Lua stack.
    if (!ok)
        return lua_error(L);
    return 1;
}

// Translates in both directions, chosen by the type of the second argument: a number gives its
// first name, a name its number. An unknown enum, name or number gives nil, not an error.
int pbEnum(lua_State* L) {
    ModuleState& m = moduleState(L);
    const EnumType* e = lua_type(L, 1) == LUA_TSTRING ? m.pool.enumType(argString(L, 1)) : nullptr;
    if (!e) {
        lua_pushnil(L);
        return 1;
    }
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const double d = lua_tonumber(L, 2);
        // The range is tested before the cast, which is undefined for values that don't fit. NaN
        // fails the comparisons and ends as nil.
        if (d >= -2147483648.0 && d <= 2147483647.0 && d == std::floor(d)) {
            auto it = e->byValue.find(static_cast<std::int32_t>(d));
            if (it != e->byValue.end()) {
                lua_pushlstring(L, it->second.data(), it->second.size());
                return 1;
            }
        }
    } else if (lua_type(L, 2) == LUA_TSTRING) {
        auto it = e->byName.find(std::string(argString(L, 2)));
        if (it != e->byName.end()) {
            lua_pushnumber(L, it->second);
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}

// Reads the member of FieldDefault that belongs to the kind, so proto2 defaults declared in the
// descriptor come through. 64-bit defaults beyond 2^53 become strings, as they do when decoded.
void pushDefaultValue(lua_State* L, const Field& f) {
    const FieldDefault& d = f.defaultValue;
    switch (f.kind) {
        case FieldKind::Bool:
            lua_pushboolean(L, d.boolean);
            break;
        case FieldKind::Float:
        case FieldKind::Double:
            lua_pushnumber(L, d.real);
            break;
        case FieldKind::String:
        case FieldKind::Bytes:
            lua_pushlstring(L, d.text.data(), d.text.size());
            break;
        case FieldKind::Enum:
            pushEnum(L, f.enumType, static_cast<std::int32_t>(d.integer));
            break;
        case FieldKind::UInt32:
        case FieldKind::UInt64:
        case FieldKind::Fixed32:
        case FieldKind::Fixed64:
            pushUnsigned(L, d.unsignedInteger);
            break;
        default:
            pushSigned(L, d.integer);
            break;
    }
}

int pbDefaults(lua_State* L) {
    ModuleState& m = moduleState(L);
    const MessageType* t =
        lua_type(L, 1) == LUA_TSTRING ? m.pool.message(argString(L, 1)) : nullptr;
    if (!t) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, static_cast<int>(t->fields.size()));
    for (const Field& f : t->fields) {
        // Repeated and message fields, maps among them, have no default value here and are left
        // out of the table. Members of a oneof are included like other fields.
        if (f.repeated || f.message)
            continue;
        pushName(L, f);
        pushDefaultValue(L, f);
        lua_rawset(L, -3);
    }
    return 1;
}

// Pushes the three facts of a type: ".pkg.Name", "pkg.Name", kind.
int pushTypeFacts(lua_State* L, const std::string& fullName, bool message) {
    // Returns the number of values pushed, which pbType() hands straight to Lua; pbTypes() ignores
    // it and stores the values in a row.
    lua_pushfstring(L, ".%s", fullName.c_str());
    lua_pushlstring(L, fullName.data(), fullName.size());
    lua_pushstring(L, message ? "message" : "enum");
    return 3;
}

int pbType(lua_State* L) {
    ModuleState& m = moduleState(L);
    if (lua_type(L, 1) == LUA_TSTRING) {
        const std::string_view name = argString(L, 1);
        // Message types are searched before enum types; both lookups take the name with or without
        // a leading dot for messages.
        if (const MessageType* t = m.pool.message(name))
            return pushTypeFacts(L, t->fullName, true);
        if (const EnumType* e = m.pool.enumType(name))
            return pushTypeFacts(L, e->fullName, false);
    }
    lua_pushnil(L);
    return 1;
}

// Iterator over a prepared array of rows, each row an array of values:
// upvalue 1 the rows, upvalue 2 the next index.
int nextRow(lua_State* L) {
    const auto i = static_cast<int>(lua_tonumber(L, lua_upvalueindex(2)));
    lua_rawgeti(L, lua_upvalueindex(1), i);
    // A nil as first value ends a generic `for`. The index isn't advanced, so further calls give
    // nil again.
    if (lua_isnil(L, -1))
        return 1;
    // The position is kept in the closure and not in the loop's control variable, so each row may
    // start with any non-nil value.
    lua_pushnumber(L, i + 1);
    lua_replace(L, lua_upvalueindex(2));
    const int row = lua_gettop(L);
    const auto n = static_cast<int>(lua_objlen(L, row));
    for (int k = 1; k <= n; ++k)
        lua_rawgeti(L, row, k);
    return n;
}

int pushRowIterator(lua_State* L) {
    // The array of rows must be on top of the stack: it becomes upvalue 1 and the number pushed
    // here upvalue 2.
    lua_pushnumber(L, 1);
    lua_pushcclosure(L, &nextRow, 2);
    return 1;
}

int pbTypes(lua_State* L) {
    ModuleState& m = moduleState(L);
    // The rows are complete before the first step, so a pb.load or pb.clear inside the loop
    // doesn't disturb it.
    const auto names = m.pool.typeNames();
    lua_createtable(L, static_cast<int>(names.size()), 0);
    int i = 0;
    for (const auto& [name, message] : names) {
        lua_createtable(L, 3, 0);
        pushTypeFacts(L, name, message);
        // The three facts lie above the row with the last one on top, so the row is filled from
        // column 3 down to 1 and found at -4, -3 and -2 in turn.
        lua_rawseti(L, -4, 3);
        lua_rawseti(L, -3, 2);
        lua_rawseti(L, -2, 1);
        lua_rawseti(L, -2, ++i);
    }
    return pushRowIterator(L);
}

int pbFields(lua_State* L) {
    ModuleState& m = moduleState(L);
    const MessageType* t =
        lua_type(L, 1) == LUA_TSTRING ? m.pool.message(argString(L, 1)) : nullptr;
    // An unknown type gives an empty array, so a loop over its fields runs zero times instead of
    // raising an error.
    lua_createtable(L, t ? static_cast<int>(t->fields.size()) : 0, 0);
    if (t) {
        int i = 0;
        for (const Field& f : t->fields) {
            lua_createtable(L, 3, 0);
            pushName(L, f);
            lua_rawseti(L, -2, 1);
            lua_pushnumber(L, f.number);
            lua_rawseti(L, -2, 2);
            lua_pushstring(L, f.map ? "map" : kindWord(f.kind));
            lua_rawseti(L, -2, 3);
            lua_rawseti(L, -2, ++i);
        }
    }
    return pushRowIterator(L);
}

int pbClear(lua_State* L) {
    // The shared tables are emptied in place and not replaced, because the module functions and
    // the fast path hold them as upvalues.
    moduleState(L).pool.clear();
    refreshNames(L, moduleState(L));
    refreshTypes(L, moduleState(L).pool);
    return 0;
}

}  // namespace

int luaopen_pb(lua_State* L) {
    auto* state = static_cast<ModuleState*>(lua_newuserdata(L, sizeof(ModuleState)));
    // The object is built inside memory owned by Lua. The metatable with __gc is attached only
    // after this, so the destructor can't run on an object that was never constructed.
    new (state) ModuleState();
    if (const app::Application* application = app::Application::current()) {
        const std::int64_t cap =
            application->settings().limitInt("maxReplyBody", kDefaultMaxMessage);
        // A negative setting becomes 0 and one above INT32_MAX is cut to it. Without a current
        // application the default of 16 MiB stays.
        state->maxMessage = static_cast<std::size_t>(std::clamp<std::int64_t>(cap, 0, INT32_MAX));
    }
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &freeModuleState);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    const int stateAt = lua_gettop(L);
    lua_newtable(L);  // the names, shared by every function
    const int namesAt = lua_gettop(L);
    lua_newtable(L);  // the fast path's type tables, shared likewise
    const int typesAt = lua_gettop(L);

    static const luaL_Reg kFunctions[] = {
        {"load", &pbLoad},   {"encode", &pbEncode},     {"decode", &pbDecode},
        {"enum", &pbEnum},   {"defaults", &pbDefaults}, {"type", &pbType},
        {"types", &pbTypes}, {"fields", &pbFields},     {"clear", &pbClear},
    };
    lua_createtable(L, 0, static_cast<int>(std::size(kFunctions)));
    const int moduleAt = lua_gettop(L);
    for (const luaL_Reg& r : kFunctions) {
        // The order of these pushes fixes the upvalue numbers: 1 for the state, 2 for kNames and 3
        // for kTypes. It must be the same for every function.
        lua_pushvalue(L, stateAt);
        lua_pushvalue(L, namesAt);
        lua_pushvalue(L, typesAt);
        lua_pushcclosure(L, r.func, 3);
        lua_setfield(L, moduleAt, r.name);
    }
    // pb.encode becomes the fast path, which falls back on the C++ one. It
    // uses the state's FFI module, the one `require("ffi")` gives the scripts
    // too: opening it a second time would replace the state's C type tables
    // under every cdata already made.
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    const int loadedAt = lua_gettop(L);
    lua_getfield(L, loadedAt, "ffi");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_pushcfunction(L, &luaopen_ffi);
        lua_call(L, 0, 1);
        // Stored where require() looks first, so a script that asks for the module later gets this
        // same one.
        lua_pushvalue(L, -1);
        lua_setfield(L, loadedAt, "ffi");
    }
    const int ffiAt = lua_gettop(L);
    if (luaL_loadbuffer(L, kFastEncoderSource, std::strlen(kFastEncoderSource), "=pb.encode") ==
        0) {
        lua_pushvalue(L, ffiAt);
        lua_pushvalue(L, typesAt);
        // Read before the entry is overwritten below. The C++ function lives on as the chunk's
        // third argument, which is the only way scripts reach it from then on.
        lua_getfield(L, moduleAt, "encode");
        lua_call(L, 3, 1);
        lua_setfield(L, moduleAt, "encode");
    } else {
        lua_pop(L, 1);  // the C++ encoder alone still does the whole job
    }
    // The module table is moved down into the state's slot and everything above it dropped. The
    // userdata, the names and the type tables stay alive as upvalues of the functions, and with
    // them the pool.
    lua_settop(L, moduleAt);
    lua_replace(L, stateAt);
    lua_settop(L, stateAt);
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    if (lua_istable(L, -1)) {
        // A copy is stored, so that the module table itself remains on the stack. With this entry
        // require("pb") returns the module without searching for a file.
        lua_pushvalue(L, -2);
        lua_setfield(L, -2, "pb");
    }
    lua_pop(L, 1);
    // Copied again for the global; the original is the one value this function returns.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_GLOBALSINDEX, "pb");
    return 1;
}

}  // namespace pc::pb
