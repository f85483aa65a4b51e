#pragma once

#include "runtime/content/asset.hpp"
#include "runtime/render/rasterizer.hpp"

namespace pc::render::detail {

/// Main thread. `draw`, with every item's "_MainTex" replaced by `mainTexture`
/// when given (a blit's source drawn through a surface kernel).
void drawWith(const DrawList& list, TargetView target, const DrawOptions& options,
              const content::TextureView* mainTexture);

/// Main thread. Moves whenever a kernel or shader resource is registered or
/// goes, so that what was found by name may be kept until it moves.
unsigned kernelGeneration();

}  // namespace pc::render::detail
