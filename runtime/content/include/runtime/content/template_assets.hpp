#pragma once

#include <string>
#include <string_view>

#include "runtime/content/asset.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/scene/asset_source.hpp"
#include "runtime/scene/scene.hpp"

namespace pc::content {

/// The assets a scene or template file may name: "name" in its own bundle
/// (the bundle the copied template came from), "bundle@name" in any loaded
/// bundle. Holds a handle to the home bundle, so it may outlive it (names in
/// it then find nothing). Main thread only.
class TemplateAssets final : public scene::AssetSource {
  public:
    /// `home`: the file's own bundle, or nullptr for a file that has none.
    explicit TemplateAssets(Bundle* home = nullptr) : m_home(home) {}

    scene::Object* find(std::string_view bundle, std::string_view name,
                        const scene::TypeInfo& type, std::string& why) const override;

    /// Main thread. The source for files without a bundle of their own (the
    /// first scene): "bundle@name" only. Lives for the process.
    static const TemplateAssets& loadedBundles();

  private:
    scene::Handle<Bundle> m_home;
};

/// Main thread. Copies a template under `parent` (nullptr: a root), its asset
/// fields looked up in the template's bundle (see TemplateAssets).
scene::LoadResult instantiateTemplate(const Template& tmpl, scene::Transform* parent);

}  // namespace pc::content
