#pragma once

#include "runtime/content/asset.hpp"
#include "runtime/render/rasterizer.hpp"

namespace pc::render::detail {

/// Main thread. `draw`, with every item's "_MainTex" replaced by `mainTexture`
/// when given (a blit's source drawn through a surface kernel).
void drawWith(const DrawList& list, TargetView target, const DrawOptions& options,
              const content::TextureView* mainTexture);

}  // namespace pc::render::detail
