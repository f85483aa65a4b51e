// The raster core against memcpy of the same pixels:
// - full_screen_sprite: a 1920 x 1080 opaque textured quad, one texel a
//   pixel, on one row thread, against a memcpy of the framebuffer (limit 1.5).
// - blended_quads/<threads>: 1,000 alpha-blended 64 x 64 sprites against a
//   memcpy of each sprite's rows into place (limit 4 on one thread); with
//   more threads "speedup" is the one-thread time over this one's, against
//   "speedup_limit" = 0.6 x threads (threads above the cores are reported
//   only).
// - copy_blit: a 1920 x 1080 render texture through "Builtin/Copy" on one
//   row thread against memcpy (limit 1.3).
// - upscale_blit/<threads>: a 1344 x 756 target scaled up to 1920 x 1080 by
//   a plain bilinear blit, against memcpy of the larger frame (reported).
// "allocs_per_call" counts heap allocations of our side per frame, after a
// warm-up frame: the steady state allocates nothing.
#include "common/ratio_bench.hpp"

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/render/blit.hpp"
#include "runtime/render/draw_list.hpp"
#include "runtime/render/rasterizer.hpp"
#include "runtime/render/render_texture.hpp"

namespace {

using namespace pc;
using namespace pc::render;
using pc::bench::compare;

constexpr int kW = 1920, kH = 1080;

std::vector<Vertex> quad(float x0, float y0, float x1, float y1) {
    const Vertex a{{x0, y0, 0}, {0, 0}, {0, 0}, scene::Color::white()};
    const Vertex b{{x1, y0, 0}, {1, 0}, {1, 0}, scene::Color::white()};
    const Vertex c{{x1, y1, 0}, {1, 1}, {1, 1}, scene::Color::white()};
    const Vertex d{{x0, y1, 0}, {0, 1}, {0, 1}, scene::Color::white()};
    return {a, b, c, c, d, a};
}

scene::Matrix4x4 pixelSpace(int w, int h) {
    return scene::Matrix4x4::ortho(0, static_cast<float>(w), 0, static_cast<float>(h), -1, 1);
}

std::unique_ptr<content::Texture> noise(int w, int h, bool roundAlpha) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    uint32_t s = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c) {
                s = s * 1664525u + 1013904223u;
                p[c] = static_cast<uint8_t>(s >> 24);
            }
            // A round sprite: opaque inside, clear outside, a soft rim.
            const float dx = (x + 0.5f) / w - 0.5f, dy = (y + 0.5f) / h - 0.5f;
            const float r = std::sqrt(dx * dx + dy * dy) * 2;
            p[3] = !roundAlpha ? 255 : (r < 0.9f ? 255 : (r > 1.0f ? 0 : static_cast<uint8_t>((1 - r) * 2550)));
        }
    }
    return std::make_unique<content::Texture>("noise", content::TextureData{w, h, std::move(px)});
}

void BM_FullScreenSprite(benchmark::State& st) {
    setRenderThreads(1);
    auto tex = noise(kW, kH, false);
    content::Material m("full", std::string(kTextureShader));
    m.setMainTexture(tex.get());
    RenderTexture frame("frame", kW, kH);
    DrawList list;
    std::vector<uint8_t> raw(frame.pixels().size());
    const auto verts = quad(0, 0, kW, kH);
    auto ours = [&] {
        list.clear();
        list.add(m, pixelSpace(kW, kH), verts);
        draw(list, frame);
    };
    ours();
    compare(
        st, 1.5, [&] { std::memcpy(raw.data(), tex->pixels().data(), raw.size()); }, ours, 8);
}

void BM_BlendedQuads(benchmark::State& st) {
    const int threads = static_cast<int>(st.range(0));
    auto tex = noise(64, 64, true);
    content::Material m("sprite", std::string(kSpriteShader));
    m.setMainTexture(tex.get());
    RenderTexture frame("frame", kW, kH);
    std::vector<uint8_t> raw(frame.pixels().size());
    std::vector<std::vector<Vertex>> quads;
    std::vector<std::pair<int, int>> at;
    uint32_t s = 99;
    for (int i = 0; i < 1000; ++i) {
        s = s * 1664525u + 1013904223u;
        const int x = static_cast<int>((s >> 8) % (kW - 64));
        s = s * 1664525u + 1013904223u;
        const int y = static_cast<int>((s >> 8) % (kH - 64));
        at.emplace_back(x, y);
        quads.push_back(quad(static_cast<float>(x), static_cast<float>(y), x + 64.0f, y + 64.0f));
    }
    DrawList list;
    auto drawAll = [&](int n) {
        setRenderThreads(n);
        list.clear();
        for (const auto& q : quads)
            list.add(m, pixelSpace(kW, kH), q);
        draw(list, frame);
    };
    drawAll(threads);
    if (threads == 1) {
        // Per pixel against a memcpy of every sprite row into place.
        const uint8_t* src = tex->pixels().data();
        compare(
            st, 4.0,
            [&] {
                for (auto [x, y] : at)
                    for (int r = 0; r < 64; ++r)
                        std::memcpy(&raw[(static_cast<size_t>(y + r) * kW + x) * 4], src + r * 64 * 4, 64 * 4);
                benchmark::DoNotOptimize(raw.data());
            },
            [&] { drawAll(1); }, 4);
    } else {
        // One thread is the baseline here: ratio = our time / one thread's.
        compare(
            st, 1.0 / (0.6 * threads), [&] { drawAll(1); }, [&] { drawAll(threads); }, 4);
        const double speedup = 1.0 / st.counters["ratio"];
        st.counters["speedup"] = speedup;
        st.counters["speedup_limit"] = 0.6 * std::min<int>(threads, static_cast<int>(std::thread::hardware_concurrency()));
    }
    setRenderThreads(defaultRenderThreads());
}

void BM_CopyBlit(benchmark::State& st) {
    setRenderThreads(1);
    auto tex = noise(kW, kH, false);
    RenderTexture src("src", kW, kH), dest("dest", kW, kH);
    blit(*tex, &src);
    content::Material copy("copy", std::string(kCopyShader));
    std::vector<uint8_t> raw(dest.pixels().size());
    blit(src, &dest, &copy);
    compare(
        st, 1.3, [&] { std::memcpy(raw.data(), src.pixels().data(), raw.size()); },
        [&] { blit(src, &dest, &copy); }, 8);
    setRenderThreads(defaultRenderThreads());
}

void BM_UpscaleBlit(benchmark::State& st) {
    setRenderThreads(static_cast<int>(st.range(0)));
    const int w = static_cast<int>(std::floor(kW * 0.7f)), h = static_cast<int>(std::floor(kH * 0.7f));
    auto tex = noise(w, h, false);
    RenderTexture small("small", w, h), dest("dest", kW, kH);
    blit(*tex, &small);
    std::vector<uint8_t> raw(dest.pixels().size()), big(dest.pixels().size());
    for (int i = 0; i < 4; ++i)
        blit(small, &dest);  // every row thread grows its scratch once
    compare(
        st, 0, [&] { std::memcpy(raw.data(), big.data(), raw.size()); },
        [&] { blit(small, &dest); }, 4);
    setRenderThreads(defaultRenderThreads());
}

}  // namespace

BENCHMARK(BM_FullScreenSprite)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_BlendedQuads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_CopyBlit)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_UpscaleBlit)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(6);

BENCHMARK_MAIN();
