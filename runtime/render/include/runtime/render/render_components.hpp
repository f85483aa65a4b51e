#pragma once

namespace pc::render {

/// Main thread. Registers the drawing components with their file fields:
/// "Camera", "SpriteRenderer", "MeshFilter", "MeshRenderer",
/// "SkinnedMeshRenderer"; and lets files without a bundle of their own name
/// assets in loaded bundles ("bundle@name"). Idempotent.
void registerRenderComponents();

}  // namespace pc::render
