/*
 * Exercises the Lua state's module lookup, chunk loading and reference lifetime through the
 * fixture's shared `state`. Lua snippets set up globals, C++ clones references to them, and the
 * tests then close the state or drop the references from a second thread. References released off
 * the owning thread stay queued until `collectPending` runs, so the order of release, collection
 * and count matters.
 */
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bind_fixture.hpp"

namespace pc::bind::test {
namespace {

using app::LogLevel;

class StateTest : public BindTest {};

TEST_F(StateTest, DefaultSearchersAreRemovedButPreloadStays) {
    const std::filesystem::path probe = std::filesystem::current_path() / "bind_probe_module.lua";
    std::ofstream(probe) << "return 'from the working folder'";
    run("package.path = './?.lua;' .. package.path");
    EXPECT_EQ(eval("return require('bind_probe_module')"), "from the working folder");
    // `require` returns a cached module before it asks any searcher, so without this the second
    // lookup would still succeed.
    run("package.loaded.bind_probe_module = nil");
    state->removeDefaultSearchers();
    check({
        {"return (pcall(require, 'bind_probe_module'))", "false"},
        {"package.preload.kept = function() return 'preloaded' end return require('kept')",
         "preloaded"},
    });
    std::filesystem::remove(probe);
}

TEST_F(StateTest, ChunksLoadAsTextOnly) {
    auto dumped = run("return string.dump(function() return 1 end)");
    ASSERT_TRUE(dumped.has_value());
    const std::string bytecode((*dumped)[0].asString());
    try {
        state->runString(bytecode, "=bytes");
        FAIL() << "bytecode was loaded";
    } catch (const LuaError& e) {
        // Matching the message shows the chunk was refused for its mode, not for a syntax error.
        EXPECT_NE(e.message().find("wrong mode"), std::string::npos) << e.message();
    }
}

TEST_F(StateTest, ReferencesAndCallbacksAfterCloseDoNothing) {
    run("function F() return 1 end T = {}");
    LuaFunction f = state->globals().get("F").asFunction()->clone();
    LuaTable t = state->globals().get("T").asTable()->clone();
    Callback cb(f.clone());
    ASSERT_TRUE(f.call().has_value());
    state.reset();

    EXPECT_TRUE(f.stateClosed());
    EXPECT_FALSE(f.valid());
    EXPECT_FALSE(f.call().has_value());
    EXPECT_FALSE(f.call(1, 2).has_value());
    // Two calls on `f` log one warning, so repeated use of one reference does not repeat it.
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "used after its state was closed"), 1u);
    EXPECT_FALSE(cb().has_value());
    EXPECT_TRUE(t.get("x").isNil());
    t.set("x", Value(1));
    EXPECT_EQ(t.length(), 0u);
    // `cb()` adds one and the three uses of `t` together add one: 1 + 1 + 1 = 3.
    EXPECT_EQ(capture.sink().count(LogLevel::Warning, "used after its state was closed"), 3u);
    f.reset();
    t.reset();
}

TEST_F(StateTest, ReferencesReleasedOnAnotherThreadAreCollectedOnTheOwner) {
    run(R"(
        Weak = setmetatable({}, { __mode = 'v' })
        for i = 1, 8 do Weak[i] = {} end
    )");
    std::vector<LuaTable> refs;
    for (int i = 1; i <= 8; ++i) {
        // `Weak` holds its values weakly, so after the loop only these clones keep the eight
        // tables alive.
        refs.push_back(state->globals().get("Weak").asTable()->get(i).asTable()->clone());
    }
    auto alive = [&] {
        // Weak entries vanish only on a collection, hence the full cycle before counting.
        return eval("collectgarbage() local n = 0 for _ in pairs(Weak) do n = n + 1 end return n");
    };
    EXPECT_EQ(alive(), "8");
    // The move capture makes the thread's lambda the owner, so the references are destroyed there.
    std::thread other([moved = std::move(refs)]() mutable { moved.clear(); });
    other.join();
    // Queued, not yet released: the values are still referenced.
    lua_gc(L(), LUA_GCCOLLECT, 0);
    lua_getglobal(L(), "Weak");
    EXPECT_NE(lua_objlen(L(), -1), 0u);
    lua_pop(L(), 1);
    state->collectPending();
    EXPECT_EQ(alive(), "0");
}

TEST_F(StateTest, ReleaseRacingWithCloseIsSafe) {
    run("T = {}");
    std::vector<LuaTable> refs;
    for (int i = 0; i < 64; ++i)
        refs.push_back(state->globals().get("T").asTable()->clone());
    std::thread other([moved = std::move(refs)]() mutable {
        // Releasing one at a time lets the 64 releases overlap with the close below.
        while (!moved.empty())
            moved.pop_back();
    });
    state.reset();
    other.join();
}

}  // namespace
}  // namespace pc::bind::test
