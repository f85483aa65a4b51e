#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "runtime/render/draw_list.hpp"
#include "runtime/render/rasterizer.hpp"
#include "runtime/render/render_texture.hpp"

namespace pc::render::testing {

/// Clip space from pixel coordinates of a w x h target (z 0 stays 0).
inline scene::Matrix4x4 pixelSpace(int w, int h) {
    return scene::Matrix4x4::ortho(0, static_cast<float>(w), 0, static_cast<float>(h), -1, 1);
}

/// Two triangles covering (x0, y0) to (x1, y1), UV 0 to 1.
inline std::vector<Vertex> quad(float x0, float y0, float x1, float y1,
                                scene::Color c = scene::Color::white(), float z = 0) {
    const Vertex a{{x0, y0, z}, {0, 0}, {0, 0}, c}, b{{x1, y0, z}, {1, 0}, {1, 0}, c};
    const Vertex d{{x1, y1, z}, {1, 1}, {1, 1}, c}, e{{x0, y1, z}, {0, 1}, {0, 1}, c};
    return {a, b, d, d, e, a};
}

/// An RGBA8 texture of the given pixels (rows bottom first).
inline std::unique_ptr<content::Texture> makeTexture(int w, int h, std::vector<uint8_t> rgba,
                                                     content::FilterMode filter) {
    content::TextureData d{w, h, std::move(rgba)};
    auto t = std::make_unique<content::Texture>("t", std::move(d));
    t->setFilter(filter);
    return t;
}

/// The four bytes of pixel (x, y) of a target.
inline std::vector<int> pixelAt(RenderTarget& t, int x, int y) {
    const uint8_t* p = t.targetView().pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

/// Runs `body` with the row thread count set, restoring it afterwards.
template <class F>
void withThreads(int n, F&& body) {
    const int before = renderThreads();
    setRenderThreads(n);
    body();
    setRenderThreads(before);
}

}  // namespace pc::render::testing

namespace pc::render::testing {

/// A kernel of the given state shading vertex colour times material colour,
/// counting the pixels it shades.
class FlatKernel : public SurfaceKernel {
  public:
    FlatKernel(std::string name, RenderState state) : SurfaceKernel(std::move(name), state) {}
    void shade(const SurfaceInput& in, const Span& span, scene::Color* out) const override {
        m_shaded.fetch_add(span.count, std::memory_order_relaxed);
        for (int i = 0; i < span.count; ++i)
            out[i] = span.color[i] * in.materialColor;
    }
    long shaded() const { return m_shaded.load(); }

  private:
    mutable std::atomic<long> m_shaded{0};
};

}  // namespace pc::render::testing
