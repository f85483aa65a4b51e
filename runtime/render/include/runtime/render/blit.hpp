#pragma once

#include "runtime/content/asset.hpp"
#include "runtime/render/kernel.hpp"
#include "runtime/render/rasterizer.hpp"
#include "runtime/render/render_texture.hpp"
#include "runtime/render/target.hpp"

namespace pc::render {

/// Main thread. Draws `source` over the whole of `dest`. With a material, its
/// shader's full-screen kernel runs with the source as "_MainTex" (a surface
/// kernel's shader draws a full-target quad through it instead); without
/// one, a plain copy, scaled by the source's filter. A `dest` that is the
/// source itself reads a copy of it taken first. `camera`: the camera inputs
/// inside a camera's hook. An unknown shader (logged once) draws nothing.
void blit(const content::Texture& source, RenderTarget& dest,
          const content::Material* material = nullptr, const CameraInputs* camera = nullptr);
/// Main thread. The same onto a render texture, or the screen for null.
void blit(const content::Texture& source, RenderTexture* dest,
          const content::Material* material = nullptr, const CameraInputs* camera = nullptr);

/// Main thread. The active render target: null means the screen.
RenderTexture* activeTarget();
/// Main thread. Makes a render texture (or, for null, the screen) active.
void setActiveTarget(RenderTexture* texture);
/// Main thread. The active target's pixels (the screen's when none is set).
TargetView activeTargetView();
/// Main thread. Clears the active target's colour and/or depth.
void clearActive(bool clearDepth, bool clearColor, scene::Color color, float depth = 1);
/// Main thread. Copies the rectangle (x, y from the bottom) of the active
/// target into `into` at (destX, destY), converting to its format; the parts
/// outside either are skipped. False when nothing overlaps.
bool readPixels(PixelRect rect, content::Texture& into, int destX, int destY);

}  // namespace pc::render
