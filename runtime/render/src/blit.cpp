/*
 * Copies textures into targets, through a material's kernel when one is given, and keeps the
 * active target that clears and pixel reads use. A blit picks one of two paths: a full-screen
 * kernel runs over rows of pixels, while a surface kernel draws a quad through the rasterizer. A
 * null render texture means the registered screen, and with no screen the calls quietly do
 * nothing.
 */
#include "runtime/render/blit.hpp"

#include <algorithm>
#include <vector>

#include "raster_internal.hpp"
#include "row_pool.hpp"
#include "runtime/render/draw_list.hpp"

namespace pc::render {

namespace {

// A handle rather than a pointer; when it yields null, activeTargetView falls back to the screen.
scene::Handle<RenderTexture> g_active;

// The copy a blit onto its own source reads; kept to spare the allocation.
std::vector<uint8_t>& selfCopy() {
    static std::vector<uint8_t> bytes;
    return bytes;
}

struct FullScreenJob {
    const FullScreenKernel* kernel;
    FullScreenInput input;
    TargetView dest;
};

// Splits the destination's rows among calls to the kernel. The callback captures nothing and gets
// the job by pointer; since the job lives on this stack frame, runRows must finish with it before
// returning.
void runFullScreen(const FullScreenKernel& kernel, const FullScreenInput& input, TargetView dest) {
    FullScreenJob job{&kernel, input, dest};
    detail::runRows(
        0, dest.height,
        [](void* c, int y0, int y1) {
            auto& j = *static_cast<FullScreenJob*>(c);
            j.kernel->run(j.input, j.dest, y0, y1);
        },
        &job);
}

// A surface kernel's blit: one quad over the whole target in clip space,
// UV 0 to 1, drawn without depth.
void drawQuad(const SurfaceKernel& kernel, const content::Material* material,
              const content::TextureView& source, TargetView dest) {
    // Static so that its storage is reused between blits; it must be cleared first or the previous
    // quad would be drawn again.
    static DrawList list;
    list.clear();
    // Two triangles sharing a diagonal. With an identity matrix the positions are already clip
    // coordinates, so -1 to 1 covers the whole target.
    const Vertex quad[6] = {
        {{-1, -1, 0}, {0, 0}, {0, 0}, scene::Color::white()},
        {{1, -1, 0}, {1, 0}, {1, 0}, scene::Color::white()},
        {{1, 1, 0}, {1, 1}, {1, 1}, scene::Color::white()},
        {{1, 1, 0}, {1, 1}, {1, 1}, scene::Color::white()},
        {{-1, 1, 0}, {0, 1}, {0, 1}, scene::Color::white()},
        {{-1, -1, 0}, {0, 0}, {0, 0}, scene::Color::white()},
    };
    list.add(kernel, material, scene::Matrix4x4::identity(), quad);
    // dest is a copy of the view, so dropping depth here affects this draw only and leaves the
    // target's depth buffer alone.
    dest.depth = nullptr;
    detail::drawWith(list, dest, {}, &source);
}

}  // namespace

void blit(const content::Texture& source, RenderTarget& dest, const content::Material* material,
          const CameraInputs* camera) {
    TargetView dv = dest.targetView();
    if (dv.empty())
        return;
    content::TextureView sv = source.view();
    // The same start address means source and destination share their pixels. Without the copy,
    // rows already written would be read back as source.
    if (sv.pixels == dv.rgba && !sv.empty()) {
        // Onto its own source: every pixel reads the picture as it was.
        auto& copy = selfCopy();
        copy.assign(sv.pixels, sv.pixels + source.pixels().size());
        sv.pixels = copy.data();
    }
    // No material means the built-in copy kernel, which is dereferenced unchecked and so must stay
    // registered.
    if (!material) {
        runFullScreen(*findFullScreenKernel(kCopyShader), {nullptr, sv, camera}, dv);
        return;
    }
    // An unknown shader draws nothing. The test also guards the last line, which dereferences the
    // surface kernel on the ground that a known shader without a full-screen kernel has a surface
    // one.
    if (!knownShader(material->shader()))
        return;
    if (const FullScreenKernel* k = findFullScreenKernel(material->shader())) {
        runFullScreen(*k, {material, sv, camera}, dv);
        return;
    }
    drawQuad(*findSurfaceKernel(material->shader()), material, sv, dv);
}

void blit(const content::Texture& source, RenderTexture* dest, const content::Material* material,
          const CameraInputs* camera) {
    if (dest) {
        blit(source, static_cast<RenderTarget&>(*dest), material, camera);
    } else if (Screen* s = screen()) {
        blit(source, *s, material, camera);
    }
}

RenderTexture* activeTarget() {
    return g_active.get();
}

void setActiveTarget(RenderTexture* texture) {
    g_active = texture;
}

// The pixels that clears and reads act on: the active texture, else the screen, else an empty
// view.
TargetView activeTargetView() {
    if (RenderTexture* t = g_active.get())
        return t->targetView();
    if (Screen* s = screen())
        return s->targetView();
    return {};
}

void clearActive(bool clearDepth, bool clearColor, scene::Color color, float depth) {
    clear(activeTargetView(), clearColor, color, clearDepth, depth);
}

// Copies a rectangle of the active target into a texture, cut to the target's bounds. Returns
// false when nothing overlaps.
bool readPixels(PixelRect rect, content::Texture& into, int destX, int destY) {
    const TargetView v = activeTargetView();
    const int x0 = std::max(rect.x, 0), x1 = std::min(rect.x + rect.width, v.width);
    const int y0 = std::max(rect.y, 0), y1 = std::min(rect.y + rect.height, v.height);
    if (v.empty() || x0 >= x1 || y0 >= y1)
        return false;
    // The destination moves by as much as was cut off: a rect at x = -2, 4 wide, with destX 0
    // keeps source columns 0 and 1 and writes them at 2 and 3, where they would have landed uncut.
    const int ix0 = destX + (x0 - rect.x), iy0 = destY + (y0 - rect.y);
    if (ix0 >= into.width() || iy0 >= into.height() || ix0 + (x1 - x0) <= 0 ||
        iy0 + (y1 - y0) <= 0)
        return false;
    // Goes row by row because a target row is longer than the piece whenever the rect is narrower
    // than the target.
    for (int y = y0; y < y1; ++y) {
        into.writeRegion(ix0, iy0 + (y - y0), x1 - x0, 1,
                         std::span<const uint8_t>(v.pixel(x0, y), static_cast<size_t>(x1 - x0) * 4));
    }
    return true;
}

}  // namespace pc::render
