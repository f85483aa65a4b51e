/*
 * Holds the built-in pixel kernels and the registry that finds kernels by shader name. Each name
 * has a stack of kernels whose newest entry wins, and a resource name can stand for a shader name.
 * Every change made through the registration functions or a ScopedKernel raises a generation
 * number, which lets callers that keep a kernel pointer notice that it may be stale.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "pixel_lanes.hpp"
#include "raster_internal.hpp"
#include "runtime/app/log.hpp"
#include "runtime/render/kernel.hpp"

namespace pc::render {

namespace {

// Vertex colour times material colour times the main texture (white without
// one): the sprite and texture kernels. The rasterizer knows this formula
// (texturedTint) and may write unscaled texels directly.
class TexturedTintKernel : public SurfaceKernel {
  public:
    using SurfaceKernel::SurfaceKernel;
    void shade(const SurfaceInput& in, const Span& span, scene::Color* out) const override {
        // Tested once per span instead of once per pixel; an empty texture counts as white, so
        // that factor drops out.
        if (in.mainTexture.empty()) {
            for (int i = 0; i < span.count; ++i)
                out[i] = span.color[i] * in.materialColor;
            return;
        }
        for (int i = 0; i < span.count; ++i)
            out[i] = in.mainTexture.sample(span.u[i], span.v[i]) * span.color[i] * in.materialColor;
    }
    // True only as long as shade() keeps to the tint formula; a change there must be matched here.
    bool texturedTint() const override { return true; }
};

// Vertex colour times material colour; no texture.
class ColorKernel : public SurfaceKernel {
  public:
    using SurfaceKernel::SurfaceKernel;
    void shade(const SurfaceInput& in, const Span& span, scene::Color* out) const override {
        for (int i = 0; i < span.count; ++i)
            out[i] = span.color[i] * in.materialColor;
    }
};

// The source, sampled at each destination pixel centre by its own filter;
// an unscaled RGBA8 source is copied byte for byte.
class CopyKernel : public FullScreenKernel {
  public:
    using FullScreenKernel::FullScreenKernel;
    void run(const FullScreenInput& in, TargetView dest, int rowBegin, int rowEnd) const override;
};

// Kernels by name, newest last. The stack shares ownership, so a raw pointer from find() is backed
// by the registry only until that entry is removed. std::less<> lets find() search by string_view
// without building a string.
template <class K>
struct Stack {
    std::map<std::string, std::vector<std::shared_ptr<const K>>, std::less<>> byName;

    const K* find(std::string_view name) const {
        auto it = byName.find(name);
        // remove() can leave a name with an empty list, so finding the name is not enough.
        return it == byName.end() || it->second.empty() ? nullptr : it->second.back().get();
    }
    void push(std::shared_ptr<const K> k) { byName[k->name()].push_back(std::move(k)); }
    void remove(const std::shared_ptr<const K>& k) {
        auto it = byName.find(k->name());
        if (it == byName.end())
            return;
        auto& v = it->second;
        // Searched from the back, so if the same kernel was pushed twice the later entry goes.
        // Entries above it stay, whatever the order of removal.
        auto pos = std::find(v.rbegin(), v.rend(), k);
        // A reverse iterator's base() is one element further on, hence the step first: for a match
        // at index 1 of 3, pos.base() is index 2 and std::next(pos).base() is index 1.
        if (pos != v.rend())
            v.erase(std::next(pos).base());
    }
};

struct Registry {
    unsigned generation = 0;
    Stack<SurfaceKernel> surface;
    Stack<FullScreenKernel> fullScreen;
    std::map<std::string, std::string, std::less<>> resources;
    std::set<std::string, std::less<>> reported;

    // Pushes straight onto the stacks: registerKernel() would call registry() again while its
    // static is still being constructed.
    Registry() {
        surface.push(std::make_shared<TexturedTintKernel>(
            std::string(kSpriteShader), RenderState{3000, Blend::Alpha, true, false}));
        surface.push(std::make_shared<TexturedTintKernel>(
            std::string(kTextureShader), RenderState{2000, Blend::Opaque, true, true}));
        surface.push(std::make_shared<ColorKernel>(std::string(kColorShader),
                                                   RenderState{3000, Blend::Alpha, true, false}));
        fullScreen.push(std::make_shared<CopyKernel>(std::string(kCopyShader)));
    }
};

// Built on first use, so the built-in kernels are there before any lookup or registration, even
// one made during static initialization.
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

namespace {

// The bilinear sampler of texture views for a whole RGBA8 row at a time:
// each column's texels and weight are found once per band, and each pixel
// mixes its four texels in the sampler's own order of operations, so the
// bytes are those of sampling pixel by pixel.
void scaleBilinear(const content::TextureView& src, TargetView dest, int rowBegin, int rowEnd,
                   float dw, float dh) {
    struct Column {
        int a, b;  // byte offsets of the two texels in a row
        float t;
    };
    // One scratch buffer per thread, kept between calls to spare the allocation; bands running on
    // different threads don't disturb each other.
    thread_local std::vector<Column> columns;
    columns.resize(static_cast<size_t>(dest.width));
    const float fw = static_cast<float>(src.width), fh = static_cast<float>(src.height);
    for (int x = 0; x < dest.width; ++x) {
        float t = 0;
        // Pixel centres are mapped to source texels. From width 2 to width 4, x = 1 lands at 1.5 /
        // 4 * 2 - 0.5 = 0.25, a quarter of the way from texel 0 to texel 1.
        const int x0 =
            content::detail::bilinearSplit(((static_cast<float>(x) + 0.5f) / dw) * fw - 0.5f, t);
        // Both neighbours need wrapping: in the same example x = 0 lands at -0.25, before the
        // first texel, and x = 3 at 1.25, whose right neighbour would be texel 2.
        columns[static_cast<size_t>(x)] = {
            content::detail::wrapIndex(x0, src.width, src.wrap) * 4,
            content::detail::wrapIndex(x0 + 1, src.width, src.wrap) * 4, t};
    }
    const size_t rowBytes = static_cast<size_t>(src.width) * 4;
    for (int y = rowBegin; y < rowEnd; ++y) {
        float ty = 0;
        const int y0 =
            content::detail::bilinearSplit(((static_cast<float>(y) + 0.5f) / dh) * fh - 0.5f, ty);
        const uint8_t* r0 = src.pixels + rowBytes * static_cast<size_t>(content::detail::wrapIndex(
                                                        y0, src.height, src.wrap));
        const uint8_t* r1 = src.pixels + rowBytes * static_cast<size_t>(content::detail::wrapIndex(
                                                        y0 + 1, src.height, src.wrap));
        const float syw = 1 - ty;
        uint8_t* p = dest.pixel(0, y);
#if defined(__SSE2__)
        // Mixes the four channels of a pixel together; the scalar branch below does the same sums
        // channel by channel, and the two must stay in step.
        const __m128 wy0 = _mm_set1_ps(syw), wy1 = _mm_set1_ps(ty);
        for (int x = 0; x < dest.width; ++x, p += 4) {
            const Column& c = columns[static_cast<size_t>(x)];
            const __m128 wx0 = _mm_set1_ps(1 - c.t), wx1 = _mm_set1_ps(c.t);
            const __m128 bottom = _mm_add_ps(_mm_mul_ps(detail::loadPixel(r0 + c.a), wx0),
                                             _mm_mul_ps(detail::loadPixel(r0 + c.b), wx1));
            const __m128 top = _mm_add_ps(_mm_mul_ps(detail::loadPixel(r1 + c.a), wx0),
                                          _mm_mul_ps(detail::loadPixel(r1 + c.b), wx1));
            detail::storePixel(p, _mm_add_ps(_mm_mul_ps(bottom, wy0), _mm_mul_ps(top, wy1)));
        }
#else
        const auto& f = content::kByteToFloat;
        for (int x = 0; x < dest.width; ++x, p += 4) {
            const Column& c = columns[static_cast<size_t>(x)];
            const float tx = c.t, sxw = 1 - tx;
            const uint8_t *p00 = r0 + c.a, *p10 = r0 + c.b, *p01 = r1 + c.a, *p11 = r1 + c.b;
            for (int k = 0; k < 4; ++k)
                p[k] = toByte((f[p00[k]] * sxw + f[p10[k]] * tx) * syw +
                              (f[p01[k]] * sxw + f[p11[k]] * tx) * ty);
        }
#endif
    }
}

}  // namespace

// Fills rows rowBegin up to but not including rowEnd. Positions are scaled by the full destination
// size, not the band's, so separate bands join without a seam.
void CopyKernel::run(const FullScreenInput& in, TargetView dest, int rowBegin, int rowEnd) const {
    const content::TextureView& src = in.source;
    if (src.format == content::TextureFormat::RGBA8 && src.width == dest.width &&
        src.height == dest.height && !src.empty()) {
        // Same size: the band's rows lie back to back in both.
        const size_t rowBytes = static_cast<size_t>(dest.width) * 4;
        // At width 100 a row is 400 bytes, so the band from 10 to 20 copies 4000 bytes starting at
        // byte 4000.
        std::memcpy(dest.pixel(0, rowBegin), src.pixels + rowBytes * static_cast<size_t>(rowBegin),
                    rowBytes * static_cast<size_t>(rowEnd - rowBegin));
        return;
    }
    const float dw = static_cast<float>(dest.width);
    const float dh = static_cast<float>(dest.height);
    if (src.format == content::TextureFormat::RGBA8 &&
        src.filter == content::FilterMode::Bilinear && !src.empty()) {
        scaleBilinear(src, dest, rowBegin, rowEnd, dw, dh);
        return;
    }
    // Takes what the two fast paths leave: other formats, other filters and empty sources.
    for (int y = rowBegin; y < rowEnd; ++y) {
        const float v = (static_cast<float>(y) + 0.5f) / dh;
        uint8_t* p = dest.pixel(0, y);
        for (int x = 0; x < dest.width; ++x, p += 4) {
            writeColor(p, src.sample((static_cast<float>(x) + 0.5f) / dw, v));
        }
    }
}

// A kernel registered under the name itself comes before a resource mapping. The mapping is
// followed one step only: a resource that names another resource finds nothing.
const SurfaceKernel* findSurfaceKernel(std::string_view shader) {
    Registry& r = registry();
    if (const SurfaceKernel* k = r.surface.find(shader))
        return k;
    auto it = r.resources.find(shader);
    return it == r.resources.end() ? nullptr : r.surface.find(it->second);
}

const FullScreenKernel* findFullScreenKernel(std::string_view shader) {
    Registry& r = registry();
    if (const FullScreenKernel* k = r.fullScreen.find(shader))
        return k;
    auto it = r.resources.find(shader);
    return it == r.resources.end() ? nullptr : r.fullScreen.find(it->second);
}

// True for a kernel of either kind, so a caller that needs one kind must still check for it.
bool knownShader(std::string_view shader) {
    if (findSurfaceKernel(shader) || findFullScreenKernel(shader))
        return true;
    Registry& r = registry();
    // insert() reports whether the name is new, which limits the warning to one per name instead
    // of one per draw.
    if (r.reported.insert(std::string(shader)).second)
        app::Log::warning("render: unknown shader '{}', nothing drawn with it", shader);
    return false;
}

void registerShaderResource(std::string resource, std::string shader) {
    Registry& r = registry();
    // A later call for the same resource replaces the earlier mapping.
    r.resources[std::move(resource)] = std::move(shader);
    ++r.generation;
}

unsigned detail::kernelGeneration() {
    return registry().generation;
}

// A name without a mapping comes back as it is, whether or not a kernel exists for it.
std::string resolveShaderName(std::string_view name) {
    Registry& r = registry();
    auto it = r.resources.find(name);
    return it == r.resources.end() ? std::string(name) : it->second;
}

// Null is ignored and leaves the generation alone. Otherwise the new kernel hides earlier ones of
// the same name until it is removed.
void registerKernel(std::shared_ptr<const SurfaceKernel> kernel) {
    if (kernel) {
        registry().surface.push(std::move(kernel));
        ++registry().generation;
    }
}

void registerKernel(std::shared_ptr<const FullScreenKernel> kernel) {
    if (kernel) {
        registry().fullScreen.push(std::move(kernel));
        ++registry().generation;
    }
}

ScopedKernel::ScopedKernel(std::shared_ptr<const SurfaceKernel> kernel)
    : m_surface(std::move(kernel)) {
    // Passes a copy of the pointer; the member is kept so that the destructor can remove exactly
    // this kernel.
    registerKernel(m_surface);
}

ScopedKernel::ScopedKernel(std::shared_ptr<const FullScreenKernel> kernel)
    : m_fullScreen(std::move(kernel)) {
    registerKernel(m_fullScreen);
}

ScopedKernel::~ScopedKernel() {
    if (m_surface)
        registry().surface.remove(m_surface);
    if (m_fullScreen)
        registry().fullScreen.remove(m_fullScreen);
    // Raised after the removal so that kernelFor() in the draw list drops its cached pointer
    // instead of using a kernel that may have been destroyed.
    ++registry().generation;
}

}  // namespace pc::render
