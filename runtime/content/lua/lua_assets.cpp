#include <optional>
#include <string>

#include "runtime/bind/bind.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/content/bundle_manifest.hpp"
#include "runtime/content/lua/lua_content.hpp"
#include "runtime/content/template_assets.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::content::lua {
namespace {

scene::SceneObject* instantiate(Template* tmpl, scene::Transform* parent) {
    scene::LoadResult r = instantiateTemplate(*tmpl, parent);
    if (!r.ok)
        throw bind::ScriptError(r.error);
    return r.roots.empty() ? nullptr : r.roots.front();
}

}  // namespace

void bindAssets(bind::ModuleBuilder& module) {
    module.beginClass<Asset, scene::Object>("Asset");
    module.beginClass<TextAsset, Asset>("TextAsset")
        .readOnly("text", [](const TextAsset& a) { return std::string(a.text()); })
        .readOnly("bytes", [](const TextAsset& a) {
            return bind::BytesView(a.bytes().data(), a.bytes().size());
        });
    module.beginClass<Template, Asset>("Template");
    module.beginClass<Texture, Asset>("Texture")
        .readOnly("width", [](const Texture& t) { return t.width(); })
        .readOnly("height", [](const Texture& t) { return t.height(); });
    module.beginClass<Sprite, Asset>("Sprite")
        .readOnly("texture", [](const Sprite& s) { return s.texture(); })
        .readOnly("pivot", [](const Sprite& s) { return s.pivot(); })
        .readOnly("pixelsPerUnit", [](const Sprite& s) { return s.pixelsPerUnit(); });
    module.beginClass<Material, Asset>("Material")
        .property(
            "color", [](const Material& m) { return m.color(); },
            [](Material& m, scene::Color c) { m.setColor(c); })
        .property(
            "shader", [](const Material& m) { return m.shader(); },
            [](Material& m, std::string s) { m.setShader(std::move(s)); })
        .method("GetFloat", [](const Material& m, std::string p) { return m.getFloat(p); })
        .method("SetFloat", [](Material& m, std::string p, float v) { m.setFloat(p, v); });
    module.beginClass<Shader, Asset>("Shader").readOnly(
        "shaderName", [](const Shader& s) { return s.shaderName(); });
    module.beginClass<AudioClip, Asset>("AudioClip")
        .readOnly("length", [](const AudioClip& c) { return c.length(); })
        .readOnly("channels", [](const AudioClip& c) { return c.channels(); })
        .readOnly("frequency", [](const AudioClip& c) { return c.frequency(); });
    module.function(
        "Instantiate", [](Template* t) { return instantiate(t, nullptr); },
        [](Template* t, std::optional<scene::Transform*> parent) {
            return instantiate(t, parent.value_or(nullptr));
        });
}

void bindBundles(bind::ModuleBuilder& module) {
    module.beginClass<Bundle, scene::Object>("Bundle")
        .readOnly("bundleName", [](const Bundle& b) { return b.bundleName(); })
        .readOnly("isSigned", [](const Bundle& b) { return b.isSigned(); })
        .method("GetAllAssetNames", [](const Bundle& b) { return b.assetNames(); })
        .method(
            "LoadAsset",
            [](Bundle& b, std::string_view name) { return b.loadAsset(name, Asset::staticType()); })
        .method("Unload", [](Bundle& b, bool all) { b.unload(all); })
        .staticFunction("UnloadAll", [](bool all) { Bundle::unloadAll(all); });
    module.beginClass<BundleManifest, TextAsset>("BundleManifest")
        .method("GetAllAssetBundles", [](const BundleManifest& m) { return m.allBundles(); })
        .method("GetDirectDependencies",
                [](const BundleManifest& m, std::string_view b) { return m.directDependencies(b); })
        .method("GetAllDependencies",
                [](const BundleManifest& m, std::string_view b) { return m.allDependencies(b); })
        .method("GetAssetBundleHash",
                [](const BundleManifest& m, std::string_view b) { return m.bundleHash(b); });
}

}  // namespace pc::content::lua
