/*
 * Binds the content classes and the `Instantiate` function to the script module. Most bindings are
 * small lambdas that forward to the C++ object, while two helpers turn results into script terms:
 * a failure becomes a thrown `bind::ScriptError`, and a new object is handed to `AssetStore`
 * before its raw pointer goes to the script. Base classes are registered before the classes that
 * name them as their base, so `bindAssets` has to run before `bindBundles`.
 */
#include <optional>
#include <string>

#include "runtime/bind/bind.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/content/asset_store.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/content/bundle_manifest.hpp"
#include "runtime/content/lua/lua_content.hpp"
#include "runtime/content/template_assets.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::content::lua {
namespace {

// Copies the template through `instantiateTemplate` and throws its error text when the load fails.
// A template may hold several roots: all are created, but the script gets just the first, or
// nullptr when there are none. A null `parent` makes the copy a root.
scene::SceneObject* instantiate(Template* tmpl, scene::Transform* parent) {
    scene::LoadResult r = instantiateTemplate(*tmpl, parent);
    if (!r.ok)
        throw bind::ScriptError(r.error);
    return r.roots.empty() ? nullptr : r.roots.front();
}

// Backs both forms of `Texture.New`. The range check comes before the allocation: the largest
// RGBA8 texture let through takes 16384 x 16384 x 4 bytes, which is 1 GiB. Zero is a valid side,
// so `New(0, 0)` passes, while -1 and 16385 throw.
Texture* newTexture(int w, int h, TextureFormat format) {
    if (w < 0 || h < 0 || w > 16384 || h > 16384)
        throw bind::ScriptError("Texture.New: sides must be from 0 to 16384");
    // `add` takes over the unique_ptr and gives back the plain pointer that the script sees, so
    // nothing here may delete it.
    return AssetStore::add(std::make_unique<Texture>("New Texture", w, h, format));
}

}  // namespace

// The order of the `beginClass` calls matters: each names its base as the second type argument, so
// `Asset` goes first and the asset classes that derive from it follow.
void bindAssets(bind::ModuleBuilder& module) {
    module.beginClass<Asset, scene::Object>("Asset");
    module.beginClass<TextAsset, Asset>("TextAsset")
        .readOnly("text", [](const TextAsset& a) { return std::string(a.text()); })
        .readOnly("bytes", [](const TextAsset& a) {
            // Pointer and size are passed together, so zero bytes inside the data do not end it
            // early as they would in a C string.
            return bind::BytesView(a.bytes().data(), a.bytes().size());
        });
    module.beginClass<Template, Asset>("Template");
    // Scripts say `RGBA32` (bits per pixel) where the C++ enumerator is `RGBA8` (bits per
    // channel). The numbers are cast from the enumerators, here and in the two enumerations below,
    // so reordering a C++ enum cannot put the script values out of step.
    module.enumeration("TextureFormat", {{"RGBA32", static_cast<double>(TextureFormat::RGBA8)},
                                         {"RGB24", static_cast<double>(TextureFormat::RGB24)},
                                         {"Alpha8", static_cast<double>(TextureFormat::Alpha8)}});
    module.enumeration("FilterMode", {{"Point", static_cast<double>(FilterMode::Point)},
                                      {"Bilinear", static_cast<double>(FilterMode::Bilinear)}});
    module.enumeration("TextureWrapMode", {{"Clamp", static_cast<double>(WrapMode::Clamp)},
                                           {"Repeat", static_cast<double>(WrapMode::Repeat)}});
    // Where a binding is given two lambdas, they are the forms a script may call: `New(w, h)`
    // picks RGBA8 and `New(w, h, format)` takes the format from the caller. Size and format are
    // read-only properties and change through `Resize`; filter and wrap mode can be set directly.
    module.beginClass<Texture, Asset>("Texture")
        .readOnly("width", [](const Texture& t) { return t.width(); })
        .readOnly("height", [](const Texture& t) { return t.height(); })
        .readOnly("format", [](const Texture& t) { return t.format(); })
        .property(
            "filterMode", [](const Texture& t) { return t.filter(); },
            [](Texture& t, FilterMode f) { t.setFilter(f); })
        .property(
            "wrapMode", [](const Texture& t) { return t.wrap(); },
            [](Texture& t, WrapMode w) { t.setWrap(w); })
        .staticFunction(
            "New",
            [](int w, int h) { return newTexture(w, h, TextureFormat::RGBA8); },
            [](int w, int h, TextureFormat f) { return newTexture(w, h, f); })
        .method("GetPixel", [](const Texture& t, int x, int y) { return t.getPixel(x, y); })
        .method("GetPixelBilinear",
                [](const Texture& t, float u, float v) { return t.sample(u, v); })
        .method("LoadRawTextureData",
                [](Texture& t, bind::BytesView bytes) {
                    // `setRawBytes` reports a refusal by returning false and filling `error`.
                    // Scripts get that as an exception, prefixed with the method name so the
                    // failing call can be found.
                    std::string error;
                    if (!t.setRawBytes(std::span<const uint8_t>(
                                           static_cast<const uint8_t*>(bytes.data), bytes.size),
                                       error)) {
                        throw bind::ScriptError("LoadRawTextureData: " + error);
                    }
                })
        .method("GetRawTextureData",
                [](const Texture& t) {
                    return bind::BytesView(t.pixels().data(), t.pixels().size());
                })
        .method(
            "Resize", [](Texture& t, int w, int h) { return t.resize(w, h); },
            [](Texture& t, int w, int h, TextureFormat f) { return t.resize(w, h, f); })
        // Pixels are used as they are written; kept so scripts that upload
        // after writing run unchanged.
        .method("Apply", [](Texture&) {});
    // Sprites are read-only to scripts, with no setter and no `New`.
    module.beginClass<Sprite, Asset>("Sprite")
        .readOnly("texture", [](const Sprite& s) { return s.texture(); })
        .readOnly("pivot", [](const Sprite& s) { return s.pivot(); })
        .readOnly("pixelsPerUnit", [](const Sprite& s) { return s.pixelsPerUnit(); });
    // Scripts address shader properties by name, whereas the material's maps are keyed by the
    // integer ids of `propertyId`. `HasProperty` makes that conversion here, and since
    // `propertyId` gives an id to any name it has not met, even a query that answers false adds
    // the name to the process-wide table.
    module.beginClass<Material, Asset>("Material")
        .property(
            "color", [](const Material& m) { return m.color(); },
            [](Material& m, scene::Color c) { m.setColor(c); })
        .property(
            "shader", [](const Material& m) { return m.shader(); },
            [](Material& m, std::string s) { m.setShader(std::move(s)); })
        .method("GetFloat", [](const Material& m, std::string p) { return m.getFloat(p); })
        .method("SetFloat", [](Material& m, std::string p, float v) { m.setFloat(p, v); })
        .property(
            "renderQueue", [](const Material& m) { return m.renderQueue(); },
            [](Material& m, int q) { m.setRenderQueue(q); })
        .property(
            "mainTexture", [](const Material& m) { return m.mainTexture(); },
            [](Material& m, Texture* t) { m.setMainTexture(t); })
        .method("GetVector",
                [](const Material& m, std::string_view p) { return m.getVector(p); })
        .method("SetVector",
                [](Material& m, std::string_view p, scene::Vector4 v) { m.setVector(p, v); })
        .method("GetColor",
                [](const Material& m, std::string_view p) {
                    // Colours have no storage of their own: they are vectors with r, g, b, a in x,
                    // y, z, w. A vector (1, 0.5, 0, 1) therefore reads back as r = 1, g = 0.5, b =
                    // 0, a = 1, with no conversion of the values.
                    scene::Vector4 v = m.getVector(p);
                    return scene::Color{v.x, v.y, v.z, v.w};
                })
        .method("SetColor",
                [](Material& m, std::string_view p, scene::Color c) {
                    // The same mapping in the other direction. `SetColor` and `SetVector` on one
                    // name overwrite each other.
                    m.setVector(p, {c.r, c.g, c.b, c.a});
                })
        .method("GetTexture",
                [](const Material& m, std::string_view p) { return m.getTexture(p); })
        .method("SetTexture", [](Material& m, std::string_view p,
                                 std::optional<Texture*> t) { m.setTexture(p, t.value_or(nullptr)); })
        .method("HasProperty",
                [](const Material& m, std::string_view p) { return m.hasProperty(propertyId(p)); })
        .method("EnableKeyword", [](Material& m, std::string k) { m.enableKeyword(k); })
        .method("DisableKeyword", [](Material& m, std::string_view k) { m.disableKeyword(k); })
        .method("IsKeywordEnabled",
                [](const Material& m, std::string_view k) { return m.isKeywordEnabled(k); })
        .staticFunction(
            "New",
            [](std::string shader) {
                return AssetStore::add(std::make_unique<Material>("New Material", std::move(shader)));
            },
            [](Material* from) {
                // Must come before the clone, which reads the name through `from`.
                if (!from)
                    throw bind::ScriptError("Material.New: the material to copy is nil");
                // The copy keeps the source's name, unlike the shader form above, which uses a
                // fixed one. `clone` returns an object that nobody else owns yet, so it has to go
                // through the store like any other new asset.
                return AssetStore::add(from->clone(from->name()));
            });
    module.beginClass<Shader, Asset>("Shader").readOnly(
        "shaderName", [](const Shader& s) { return s.shaderName(); });
    module.beginClass<AudioClip, Asset>("AudioClip")
        .readOnly("length", [](const AudioClip& c) { return c.length(); })
        .readOnly("channels", [](const AudioClip& c) { return c.channels(); })
        .readOnly("frequency", [](const AudioClip& c) { return c.frequency(); });
    // With one argument the copy becomes a root. In the second form an empty optional means the
    // same, because `value_or` turns it into nullptr.
    module.function(
        "Instantiate", [](Template* t) { return instantiate(t, nullptr); },
        [](Template* t, std::optional<scene::Transform*> parent) {
            return instantiate(t, parent.value_or(nullptr));
        });
}

void bindBundles(bind::ModuleBuilder& module) {
    // `LoadAsset` asks for the base type `Asset`, so the script names no class and gets whatever
    // asset type is stored under the name. The `all` flags are passed on to `Bundle` unchanged.
    module.beginClass<Bundle, scene::Object>("Bundle")
        .readOnly("bundleName", [](const Bundle& b) { return b.bundleName(); })
        .readOnly("isSigned", [](const Bundle& b) { return b.isSigned(); })
        .method("GetAllAssetNames", [](const Bundle& b) { return b.assetNames(); })
        .method(
            "LoadAsset",
            [](Bundle& b, std::string_view name) { return b.loadAsset(name, Asset::staticType()); })
        .method("Unload", [](Bundle& b, bool all) { b.unload(all); })
        .staticFunction("UnloadAll", [](bool all) { Bundle::unloadAll(all); });
    // Derives from `TextAsset`, which is why `bindAssets` must already have run; a manifest
    // therefore also offers `text` and `bytes` to scripts.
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
