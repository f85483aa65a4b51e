#pragma once

// Inline sampling of texture views: kernels call these for every pixel, so
// they are kept where the compiler can inline them. Included by asset.hpp.

#include <cmath>

namespace pc::content {

namespace detail {

/// Float to a texel index without undefined conversions (NaN reads 0, huge
/// values are capped far outside any texture).
inline int texelIndex(float f) {
    if (!(f > -1.0e8f))
        return f != f ? 0 : -100000000;
    if (f > 1.0e8f)
        return 100000000;
    return static_cast<int>(std::floor(f));
}

inline int wrapIndex(int i, int size, WrapMode wrap) {
    if (wrap == WrapMode::Repeat) {
        i %= size;
        return i < 0 ? i + size : i;
    }
    return i < 0 ? 0 : (i >= size ? size - 1 : i);
}

/// Bilinear weights closer than this to a texel centre snap onto it, so
/// that a texel-for-pixel mapping reads the texel's own bytes whatever float
/// noise the coordinate carries (at most a 1/256 weight is dropped).
inline constexpr float kTexelSnap = 1.0f / 256.0f;

/// Splits a bilinear coordinate (texel units, centres on integers) into the
/// lower texel and the weight of the next; snapped weights are exactly 0.
inline int bilinearSplit(float f, float& weight) {
    int i = texelIndex(f);
    weight = f - static_cast<float>(i);
    if (weight < kTexelSnap) {
        weight = 0;
    } else if (weight > 1 - kTexelSnap) {
        weight = 0;
        ++i;
    }
    return i;
}

inline scene::Color readTexel(const uint8_t* p, TextureFormat format) {
    switch (format) {
        case TextureFormat::RGBA8:
            return {kByteToFloat[p[0]], kByteToFloat[p[1]], kByteToFloat[p[2]], kByteToFloat[p[3]]};
        case TextureFormat::RGB24:
            return {kByteToFloat[p[0]], kByteToFloat[p[1]], kByteToFloat[p[2]], 1};
        case TextureFormat::Alpha8:
            return {1, 1, 1, kByteToFloat[p[0]]};
    }
    return {};
}

}  // namespace detail

inline scene::Color TextureView::fetch(int x, int y) const {
    if (empty())
        return scene::Color::clear();
    x = detail::wrapIndex(x, width, wrap);
    y = detail::wrapIndex(y, height, wrap);
    const int bpp = format == TextureFormat::RGBA8 ? 4 : (format == TextureFormat::RGB24 ? 3 : 1);
    return detail::readTexel(
        pixels + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                     static_cast<size_t>(bpp),
        format);
}

inline scene::Color TextureView::sample(float u, float v) const {
    if (empty())
        return scene::Color::clear();
    const float fw = static_cast<float>(width);
    const float fh = static_cast<float>(height);
    if (filter == FilterMode::Point)
        return fetch(detail::texelIndex(u * fw), detail::texelIndex(v * fh));
    float tx = 0, ty = 0;
    const int x0 = detail::bilinearSplit(u * fw - 0.5f, tx);
    const int y0 = detail::bilinearSplit(v * fh - 0.5f, ty);
    if (tx == 0 && ty == 0)
        return fetch(x0, y0);
    const scene::Color c00 = fetch(x0, y0);
    const scene::Color c10 = fetch(x0 + 1, y0);
    const scene::Color c01 = fetch(x0, y0 + 1);
    const scene::Color c11 = fetch(x0 + 1, y0 + 1);
    const float sx = 1 - tx;
    const float sy = 1 - ty;
    return (c00 * sx + c10 * tx) * sy + (c01 * sx + c11 * tx) * ty;
}

}  // namespace pc::content
