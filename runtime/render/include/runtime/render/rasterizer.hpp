#pragma once

#include "runtime/render/draw_list.hpp"
#include "runtime/render/target.hpp"
#include "runtime/scene/math.hpp"

namespace pc::app {
class Settings;
}

namespace pc::render {

/// A pixel rectangle of a target, from its bottom-left corner.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

/// How a draw maps clip space to the target.
struct DrawOptions {
    /// Clip space [-1, 1] maps onto this rectangle; nothing is drawn outside
    /// it. Width or height 0: the whole target.
    PixelRect viewport;
    /// Whole-pixel axis-aligned quads of constant depth and w drawn as row
    /// spans (same bytes as the general path; off only to compare them).
    bool spanFastPath = true;
};

/// Main thread. Draws the list into the target in list order and returns
/// when every pixel is written. Triangles are clipped at the near and far
/// planes (z in [-w, w]), mapped by the viewport with pixel centres at
/// (x + 0.5, y + 0.5) from the bottom left, filled by the top-left rule,
/// never culled by facing; attributes are perspective-correct; depth is
/// (z / w + 1) / 2. Each band of rows is drawn by one row thread, so the
/// bytes never depend on the thread count.
void draw(const DrawList& list, RenderTarget& target, const DrawOptions& options = {});
void draw(const DrawList& list, TargetView target, const DrawOptions& options = {});

/// Main thread. Clears colour and/or depth of a target (inside the viewport
/// when one is given), on the row threads.
void clear(TargetView target, bool clearColor, scene::Color color, bool clearDepth,
           float depth = 1, PixelRect rect = {});

/// Main thread. Row threads in use (1 to 8).
int renderThreads();
/// Main thread. Sets the row thread count (clamped to 1..8); takes effect at
/// the next draw.
void setRenderThreads(int count);
/// Any thread. The default count: the cores, at most 8.
int defaultRenderThreads();
/// Main thread. Applies the settings' limit "renderThreads" (the default
/// when unset).
void applyRenderThreadSetting(const app::Settings& settings);

}  // namespace pc::render
