// The scripts' protocol-buffer module against the library's generated class
// of the same schema, on a reply of about 1 KiB with nested and repeated
// fields, a map and 64-bit ids.
//
// decode_1k: pb.decode into a fresh Lua table, against parsing the same bytes
// into a fresh message of the generated class and touching every field.
// encode_1k: pb.encode of a prepared Lua table, against serializing the
// prepared generated message.
// "ratio" is our time / the library's; "limit" is the most it may be.
#include <lua.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "common/ratio_bench.hpp"
#include "demo.pb.h"
#include "pb/lua/lua_pb.hpp"

namespace {

constexpr double kLimit = 2.0;

demo::Reply sampleReply() {
    demo::Reply r;
    r.set_ok(true);
    r.set_call("harbor status");
    r.set_rank(demo::RANK_ADMIRAL);
    r.set_token(std::string("\0\1\2\3token", 10));
    r.set_fleet_id(18446744073709551557ull);
    static const char* names[] = {"Gull", "Tern", "Heron", "Petrel", "Skua", "Gannet"};
    for (int i = 0; i < 24; ++i) {
        demo::Ship* s = r.add_ships();
        s->set_id(i % 2 ? 9007199254740993ull + i : 1000u + i);
        s->set_name(names[i % 6]);
        s->set_rank(static_cast<demo::Rank>(i % 3));
        s->set_cannons(8 + i);
        s->set_speed(1.5 + i * 0.25);
        s->add_crew("Ann");
        s->add_crew("Bo");
    }
    (*r.mutable_stock())["wood"] = 40;
    (*r.mutable_stock())["gold"] = 12000000000000000;
    (*r.mutable_stock())["iron"] = -3;
    return r;
}

// Reads every field, so the parse cannot be cut short by laziness.
std::uint64_t touch(const demo::Reply& r) {
    std::uint64_t sum = r.ok() + r.call().size() + r.rank() + r.token().size() + r.fleet_id();
    for (const demo::Ship& s : r.ships()) {
        sum += s.id() + s.name().size() + s.rank() + static_cast<std::uint64_t>(s.cannons()) +
               static_cast<std::uint64_t>(s.speed());
        for (const std::string& c : s.crew())
            sum += c.size();
    }
    for (const auto& [k, v] : r.stock())
        sum += k.size() + static_cast<std::uint64_t>(v);
    return sum;
}

struct LuaSide {
    LuaSide() {
        L = luaL_newstate();
        luaL_openlibs(L);
        pc::pb::luaopen_pb(L);
        lua_settop(L, 0);
        std::ifstream in(PC_PB_DEMO_SET, std::ios::binary);
        const std::string set{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        lua_getglobal(L, "pb");
        lua_getfield(L, -1, "load");
        lua_pushlstring(L, set.data(), set.size());
        lua_call(L, 1, 1);
        if (!lua_toboolean(L, -1))
            throw std::runtime_error("the demo's descriptor set does not load");
        lua_settop(L, 1);
        lua_getfield(L, 1, "decode");     // 2
        lua_getfield(L, 1, "encode");     // 3
        lua_pushstring(L, "demo.Reply");  // 4
    }
    ~LuaSide() { lua_close(L); }
    /// Calls pb.decode (2) or pb.encode (3) on the type name and slot 5; the result is left on top.
    void call(int fn) const {
        lua_pushvalue(L, fn);
        lua_pushvalue(L, 4);
        lua_pushvalue(L, 5);
        lua_call(L, 2, 1);
    }
    lua_State* L;
};

void decode_1k(benchmark::State& st) {
    const std::string bytes = sampleReply().SerializeAsString();
    LuaSide lua;
    lua_State* L = lua.L;
    lua_pushlstring(L, bytes.data(), bytes.size());  // 5
    std::uint64_t sink = 0;
    pc::bench::compare(
        st, kLimit,
        [&] {
            // A fresh message, as pb.decode makes a fresh table.
            demo::Reply parsed;
            parsed.ParseFromString(bytes);
            sink += touch(parsed);
        },
        [&] {
            lua.call(2);
            sink += lua_istable(L, -1);
            lua_pop(L, 1);
        });
    benchmark::DoNotOptimize(sink);
    st.counters["bytes"] = static_cast<double>(bytes.size());
}

void encode_1k(benchmark::State& st) {
    const demo::Reply reply = sampleReply();
    const std::string bytes = reply.SerializeAsString();
    LuaSide lua;
    lua_State* L = lua.L;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 4);
    lua_pushlstring(L, bytes.data(), bytes.size());
    lua_call(L, 2, 1);  // 5: the reply as a Lua table
    std::string out;
    std::size_t sink = 0;
    pc::bench::compare(
        st, kLimit,
        [&] {
            out.clear();
            reply.SerializeToString(&out);
            sink += out.size();
        },
        [&] {
            lua.call(3);
            sink += lua_objlen(L, -1);
            lua_pop(L, 1);
        });
    benchmark::DoNotOptimize(sink);
    st.counters["bytes"] = static_cast<double>(bytes.size());
}

BENCHMARK(decode_1k)->MinTime(1.0);
BENCHMARK(encode_1k)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
