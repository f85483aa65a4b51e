/*
 * Resolves asset references for scene templates. A reference with a bundle part is matched against
 * the loaded bundles, and one without falls back to the home bundle; either way the asset then
 * comes from loadAsset(), with the reason for a failure left in why. instantiateTemplate() uses
 * the template's own bundle as home.
 */
#include "runtime/content/template_assets.hpp"

#include <algorithm>
#include <cctype>

namespace pc::content {

namespace {

// The size test must come first, since std::equal reads b for as many characters as a has. The
// casts keep negative char values out of std::tolower.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

scene::Object* TemplateAssets::find(std::string_view bundle, std::string_view name,
                                    const scene::TypeInfo& type, std::string& why) const {
    Bundle* from = nullptr;
    if (bundle.empty()) {
        from = m_home.get();
        if (!from) {
            why = "this file comes from no bundle; name the bundle as \"bundle@" +
                  std::string(name) + "\"";
            return nullptr;
        }
    } else {
        // Bundle names are compared ignoring case, as asset names are.
        for (Bundle* b : Bundle::loaded()) {
            if (sameName(b->bundleName(), bundle)) {
                from = b;
                break;
            }
        }
        if (!from) {
            why = "no bundle \"" + std::string(bundle) + "\" is loaded";
            return nullptr;
        }
    }
    Asset* asset = from->loadAsset(name, type);
    if (!asset) {
        why = "bundle \"" + from->bundleName() + "\" holds no " + std::string(type.name) +
              " named \"" + std::string(name) + "\"";
    }
    return asset;
}

const TemplateAssets& TemplateAssets::loadedBundles() {
    // No home bundle is given here, so a reference must name its bundle.
    static const TemplateAssets source;
    return source;
}

scene::LoadResult instantiateTemplate(const Template& tmpl, scene::Transform* parent) {
    // The resolver lives on the stack and is lent to instantiate() by address for this call.
    TemplateAssets assets(tmpl.bundle());
    return scene::Scene::current().instantiate(tmpl.node(), parent, tmpl.name(), &assets);
}

}  // namespace pc::content
