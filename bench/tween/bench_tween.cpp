// Tween benchmarks, as ratios in the same run:
//  - 10,000 running tweens stepped once a frame against a plain loop doing the
//    same ease arithmetic over arrays: limit 2x;
//  - 1,000 tweens whose update calls a script function against 1,000 bare
//    lua_pcall calls of that function: limit 1.5x.
#include "common/ratio_bench.hpp"

#include <memory>
#include <vector>

#include "runtime/bind/bind.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/tween/tween.hpp"

namespace {

using pc::scene::Vector3;
using pc::tween::Ease;

// Long enough that no tween ends during the run.
constexpr double kDuration = 1e9;
constexpr double kFrame = 0.016;

void BM_TenThousandTweensPerFrame(benchmark::State& st) {
    constexpr int kCount = 10000;
    pc::tween::Tweens tweens;
    for (int i = 0; i < kCount; ++i) {
        auto t = tweens.value(Vector3{0, 0, 0}, Vector3{1, 2, static_cast<float>(i)}, kDuration);
        t->setEase(Ease::OutQuad);
    }
    // The same arithmetic by hand: time (scaled or not), delay, the end
    // test, the ease and the value.
    struct Plain {
        double elapsed = 0, delay = 0, duration = kDuration, inverse = 1 / kDuration;
        Ease ease = Ease::OutQuad;
        bool unscaled = false, ended = false;
        Vector3 from, to, value;
    };
    std::vector<Plain> plain(kCount);
    for (int i = 0; i < kCount; ++i)
        plain[static_cast<size_t>(i)].to = {1, 2, static_cast<float>(i)};
    pc::bench::compare(
        st, 2.0,
        [&] {
            for (Plain& p : plain) {
                if (p.ended)
                    continue;
                p.elapsed += p.unscaled ? kFrame : kFrame;
                if (p.elapsed < p.delay)
                    continue;
                const double run = p.elapsed - p.delay;
                p.ended = run >= p.duration;
                const float e = pc::tween::evaluate(p.ease, static_cast<float>(run * p.inverse));
                p.value = Vector3::lerp(p.from, p.to, e);
            }
            benchmark::DoNotOptimize(plain.data());
        },
        [&] { tweens.step(kFrame, kFrame); }, 4);
}

void BM_ThousandTweensWithScriptCallbacks(benchmark::State& st) {
    constexpr int kCount = 1000;
    pc::bind::LuaState state;
    state.openStandardLibraries();
    state.runString("calls = 0 function onStep() calls = calls + 1 end", "=bench");
    lua_State* L = state.get();
    lua_getglobal(L, "onStep");
    pc::bind::Callback callback(pc::bind::LuaFunction(L, -1));
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getglobal(L, "debug");
    lua_getfield(L, -1, "traceback");
    const int handler = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);

    pc::tween::Tweens tweens;
    for (int i = 0; i < kCount; ++i) {
        auto t = tweens.value(0.0f, 1.0f, kDuration);
        t->setOnUpdate([callback](pc::tween::Tween&) { callback(); });
    }
    pc::bench::compare(
        st, 1.5,
        [&] {
            // As every call into scripts is made: protected, with the
            // traceback handler below the function.
            for (int i = 0; i < kCount; ++i) {
                const int base = lua_gettop(L);
                lua_rawgeti(L, LUA_REGISTRYINDEX, handler);
                lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
                lua_pcall(L, 0, 0, base + 1);
                lua_settop(L, base);
            }
        },
        [&] { tweens.step(kFrame, kFrame); }, 4);
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    luaL_unref(L, LUA_REGISTRYINDEX, handler);
}

}  // namespace

BENCHMARK(BM_TenThousandTweensPerFrame);
BENCHMARK(BM_ThousandTweensWithScriptCallbacks);

BENCHMARK_MAIN();
