// The Lua host's per-packet call, as a ratio against the raw LuaJIT C API
// doing the same work in the same run ("ratio" counter; "limit" is the ratio
// to stay under; "allocs_per_call" counts host heap allocations).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "framework/facade.hpp"
#include "resources/util.hpp"
#include "runtime/app/log.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"
#include "scripting/lua_manager.hpp"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace pc;
using Clock = std::chrono::steady_clock;
constexpr int kBatch = 256;

class Driver : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(Driver, scene::Behaviour)
};

/// A Lua host whose update phase found no scripts: the state and its modules
/// exist, which is all the call path needs.
struct Host {
    loop::ManualClock clock;
    std::unique_ptr<loop::FrameLoop> loop;
    scripting::LuaManager* manager = nullptr;

    Host() {
        app::Log::setLevel(app::LogLevel::Error);
        app::Log::setStderr(false);
        resources::Util::setContext(
            {"/nonexistent/data", "/nonexistent/pkg", app::Platform::Android, ""});
        scene::Scene& s = scene::Scene::resetCurrent();
        loop = std::make_unique<loop::FrameLoop>(s, clock);
        scene::SceneObject& gm = s.createObject("GameManager");
        auto* driver = gm.addComponent<Driver>();
        manager = gm.addComponent<scripting::LuaManager>();
        manager->setLanguageSource([] { return std::string("en"); });
        loop::startRoutine(*driver, manager->InitPatcher());
        for (int i = 0; i < scripting::LuaBinder::kStepCount + 2; ++i)
            loop->frame();
        manager->DoString(R"(
            Event = {}
            local seen = 0
            function Event.Brocast(name, id, call, body) seen = seen + #body end
        )");
    }
    ~Host() {
        scene::Scene::current().destroyAll();
        loop.reset();
        scene::Scene::resetCurrent();
        resources::Util::clearContext();
    }
};

template <class Raw, class Ours>
void compare(benchmark::State& st, double limit, Raw raw, Ours ours) {
    double rawNs = 0;
    double oursNs = 0;
    long calls = 0;
    long allocs = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            raw();
        auto t1 = Clock::now();
        const long before = g_allocations.load(std::memory_order_relaxed);
        for (int i = 0; i < kBatch; ++i)
            ours();
        auto t2 = Clock::now();
        allocs += g_allocations.load(std::memory_order_relaxed) - before;
        rawNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        calls += kBatch;
    }
    st.counters["raw_ns"] = rawNs / static_cast<double>(calls);
    st.counters["ours_ns"] = oursNs / static_cast<double>(calls);
    st.counters["ratio"] = oursNs / rawNs;
    st.counters["limit"] = limit;
    st.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(calls);
}

// CallFunction("Event.Brocast", "OnNetPacket", id, call id, 1 KiB body)
// against getfield, getfield, four pushes and a pcall with a cached handler.
void BM_CallFunctionNetPacket(benchmark::State& st) {
    Host host;
    bind::LuaState* state = host.manager->lua();
    if (!state) {
        st.SkipWithError("no script state");
        return;
    }
    lua_State* L = state->get();
    const std::string body(1024, 'x');
    const bind::Value args[] = {bind::Value("OnNetPacket"), bind::Value(7), bind::Value(42),
                                bind::Value::bytes(bind::Bytes(body.begin(), body.end()))};
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    lua_getfield(L, -1, "traceback");
    const int handlerRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
    compare(
        st, 1.5,
        [&] {
            const int base = lua_gettop(L);
            lua_rawgeti(L, LUA_REGISTRYINDEX, handlerRef);
            lua_getfield(L, LUA_GLOBALSINDEX, "Event");
            lua_getfield(L, -1, "Brocast");
            lua_remove(L, -2);
            lua_pushlstring(L, "OnNetPacket", 11);
            lua_pushnumber(L, 7);
            lua_pushnumber(L, 42);
            lua_pushlstring(L, body.data(), body.size());
            if (lua_pcall(L, 4, LUA_MULTRET, base + 1) != 0)
                std::abort();
            lua_settop(L, base);
        },
        [&] {
            if (host.manager->CallFunction("Event.Brocast", args))
                std::abort();
        });
    luaL_unref(L, LUA_REGISTRYINDEX, handlerRef);
}

BENCHMARK(BM_CallFunctionNetPacket);

}  // namespace

BENCHMARK_MAIN();
