#pragma once

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::content::lua {

/// Main thread. The asset classes (Asset, TextAsset, Template, Texture,
/// Sprite, Material, Shader, AudioClip) and the function
/// `Instantiate(template[, parent])` in `module`. Object must be registered.
void bindAssets(bind::ModuleBuilder& module);
/// Main thread. `Bundle` and `BundleManifest` in `module` (after bindAssets).
void bindBundles(bind::ModuleBuilder& module);

}  // namespace pc::content::lua
