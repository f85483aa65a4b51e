// Pool get/return round trips on a template of about 20 objects, against the
// limit a pool must beat: instantiating the template each time (and
// destroying the copy). The ratio is reported as "x_faster_than_instantiate".
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "framework/facade.hpp"
#include "framework/object_pool_manager.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace {

using namespace pc;

nlohmann::json coinNode() {
    nlohmann::json children = nlohmann::json::array();
    for (int i = 0; i < 4; ++i) {
        nlohmann::json part{{"name", "Part" + std::to_string(i)},
                            {"children", nlohmann::json::array()}};
        for (int j = 0; j < 4; ++j)
            part["children"].push_back({{"name", "Leaf" + std::to_string(j)}});
        children.push_back(part);
    }
    return {{"name", "Coin"}, {"children", children}};  // 1 + 4 + 16 = 21 objects
}

void BM_PoolRoundTrip(benchmark::State& state) {
    app::LogCapture quiet;
    scene::Scene& s = scene::Scene::resetCurrent();
    loop::ManualClock clock;
    loop::FrameLoop frames(s, clock);
    framework::Facade::resetManagersForTests();
    s.createObject("GameManager");
    auto* pools = framework::AppFacade::Instance().AddManager<framework::ObjectPoolManager>(
        "ObjectPoolManager");
    content::Template tpl("Coin", coinNode());
    framework::TemplatePool* pool = pools->CreatePool("coins", 1, 1, tpl);
    for (auto _ : state) {
        scene::SceneObject* go = pool->GetNextAvailableObject();
        benchmark::DoNotOptimize(go);
        pool->ReturnObjectToPool("coins", go);
    }
    state.SetItemsProcessed(state.iterations());
    frames.shutdown();
    framework::Facade::resetManagersForTests();
}

void BM_InstantiateEachTime(benchmark::State& state) {
    app::LogCapture quiet;
    scene::Scene& s = scene::Scene::resetCurrent();
    loop::ManualClock clock;
    loop::FrameLoop frames(s, clock);
    const nlohmann::json node = coinNode();
    uint64_t n = 0;
    for (auto _ : state) {
        scene::LoadResult made = s.instantiate(node, nullptr, "Coin");
        benchmark::DoNotOptimize(made.roots);
        s.destroy(*made.roots.front());
        // Deferred destruction runs at the end of a frame, as in the game.
        if (++n % 64 == 0)
            frames.frame();
    }
    frames.frame();
    state.SetItemsProcessed(state.iterations());
    frames.shutdown();
}

BENCHMARK(BM_PoolRoundTrip);
BENCHMARK(BM_InstantiateEachTime);

}  // namespace

BENCHMARK_MAIN();
