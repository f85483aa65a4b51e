#pragma once

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::render::lua {

/// Main thread. The drawing classes in `module`: Camera (with its nested
/// module's delegate CameraCallback later), Screen, Renderer, SpriteRenderer,
/// MeshFilter, MeshRenderer, SkinnedMeshRenderer, Mesh, RenderTexture and the
/// static library RenderTargets (blits, the active target). The asset and
/// component classes must be registered.
void bindRendering(bind::ModuleBuilder& module);
/// Main thread. The colour parser ColorText and, in the module "Camera", the
/// delegate constructor CameraCallback (after bindRendering).
void bindRenderDelegates(bind::ModuleBuilder& module);

}  // namespace pc::render::lua
