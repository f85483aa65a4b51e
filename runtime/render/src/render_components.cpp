/*
 * Makes the rendering components available to JSON by registering each under a type name with a
 * set of named fields. A field is a small lambda that converts a JSON value and passes the result
 * to a setter of the component. The readers at the top do the less direct conversions and throw
 * std::runtime_error on input they reject, so the setter is then not called. Nothing is registered
 * until registerRenderComponents runs.
 */
#include "runtime/render/render_components.hpp"

#include <stdexcept>
#include <string>

#include "runtime/content/asset_store.hpp"
#include "runtime/content/template_assets.hpp"
#include "runtime/render/asset_fields.hpp"
#include "runtime/render/camera.hpp"
#include "runtime/render/color_text.hpp"
#include "runtime/render/mesh_renderer.hpp"
#include "runtime/render/render_texture.hpp"
#include "runtime/render/renderer.hpp"
#include "runtime/scene/component_registry.hpp"
#include "runtime/scene/layers.hpp"
#include "runtime/scene/math_json.hpp"

namespace pc::render {

using nlohmann::json;
using scene::ComponentRegistry;

namespace {

// A colour as [r, g, b(, a)] or as colour text ("#FF8040", "teal").
scene::Color readColor(const json& v) {
    // Text goes through parseHtmlColor, whose error message becomes the exception's text; other
    // values use the JSON conversion for Color, which reports its own errors.
    if (!v.is_string())
        return v.get<scene::Color>();
    scene::Color c;
    std::string error;
    if (!parseHtmlColor(v.get<std::string>(), c, error))
        throw std::runtime_error(error);
    return c;
}

// A culling mask as a number, or a list of layer names and numbers.
uint32_t readMask(const json& v) {
    // A plain number is taken as the bits themselves, cut to the low 32: 5 selects layers 0 and 2.
    // A negative number is not unsigned and ends in the error below.
    if (v.is_number_unsigned())
        return static_cast<uint32_t>(v.get<uint64_t>() & 0xffffffffu);
    if (!v.is_array())
        throw std::runtime_error("a culling mask is a number or a list of layers, not " + v.dump());
    uint32_t mask = 0;
    for (const json& e : v) {
        // Stays -1 for an unknown name or an element of another kind, such as true or 1.5, so the
        // range check below rejects those too.
        int layer = -1;
        if (e.is_number_integer()) {
            layer = e.get<int>();
        } else if (e.is_string()) {
            layer = scene::Layers::index(e.get<std::string>()).value_or(-1);
        }
        if (layer < 0 || layer >= scene::Layers::kCount)
            throw std::runtime_error("no layer " + e.dump());
        // Repeated layers are harmless, and [0, 3] gives 1 | 8 = 9. An empty list gives 0. The
        // mask has 32 bits, so Layers::kCount must not exceed 32.
        mask |= 1u << layer;
    }
    return mask;
}

ClearFlags readClearFlags(const json& v) {
    const std::string s = v.get<std::string>();
    if (s == "color")
        return ClearFlags::SolidColor;
    if (s == "sky")
        return ClearFlags::Sky;
    if (s == "depth")
        return ClearFlags::Depth;
    if (s == "nothing")
        return ClearFlags::Nothing;
    throw std::runtime_error("\"" + s + "\" is none of \"color\", \"sky\", \"depth\", \"nothing\"");
}

// A render texture of its own: {"width": w, "height": h, "depth": bits}.
RenderTexture* readTarget(const json& v) {
    if (!v.is_object())
        throw std::runtime_error("a target is {\"width\": w, \"height\": h, \"depth\": bits}");
    // Unknown keys are errors, so a misspelt "depth" is reported instead of quietly giving a
    // target without a depth buffer.
    for (const auto& item : v.items()) {
        if (item.key() != "width" && item.key() != "height" && item.key() != "depth")
            throw std::runtime_error("target key \"" + item.key() + "\" is not known");
    }
    // Width and height are required: at() throws when the key is absent. Depth may be left out,
    // and 0 makes a texture with no depth buffer.
    int w = v.at("width").get<int>();
    int h = v.at("height").get<int>();
    int depth = v.value("depth", 0);
    // The upper limit also bounds memory: 16384 x 16384 pixels at 4 bytes each are already 1 GiB
    // of colour.
    if (w < 1 || h < 1 || w > 16384 || h > 16384)
        throw std::runtime_error("a target needs a size from 1 to 16384 pixels");
    // The asset store takes ownership and the camera gets a plain pointer. Each call makes a new
    // texture, so two cameras with equal descriptions do not share one.
    return content::AssetStore::add(
        std::make_unique<RenderTexture>("(camera target)", w, h, depth));
}

template <class T>
void rendererFields(scene::ComponentTypeBuilder<T>& b) {
    b.field("sortingOrder", [](T& r, const json& v) { r.setSortingOrder(v.get<int>()); });
    // Replaces the whole material list. setSharedMaterials also destroys the renderer's own
    // material copy, if it had made one.
    b.field("material", [](T& r, const json& v) {
        r.setSharedMaterials(readAssetList<content::Material>(v, readMaterial));
    });
}

}  // namespace

void registerRenderComponents() {
    scene::AssetSource::setFallback(&content::TemplateAssets::loadedBundles());

    ComponentRegistry::add<Camera>("Camera")
        .field("orthographic", [](Camera& c, const json& v) { c.setOrthographic(v.get<bool>()); })
        .field("orthographicSize",
               [](Camera& c, const json& v) { c.setOrthographicSize(v.get<float>()); })
        .field("fieldOfView", [](Camera& c, const json& v) { c.setFieldOfView(v.get<float>()); })
        .field("nearClipPlane",
               [](Camera& c, const json& v) { c.setNearClipPlane(v.get<float>()); })
        .field("farClipPlane", [](Camera& c, const json& v) { c.setFarClipPlane(v.get<float>()); })
        .field("rect", [](Camera& c, const json& v) { c.setRect(v.get<scene::Rect>()); })
        .field("depth", [](Camera& c, const json& v) { c.setDepth(v.get<float>()); })
        .field("clearFlags", [](Camera& c, const json& v) { c.setClearFlags(readClearFlags(v)); })
        .field("backgroundColor",
               [](Camera& c, const json& v) { c.setBackgroundColor(readColor(v)); })
        .field("cullingMask", [](Camera& c, const json& v) { c.setCullingMask(readMask(v)); })
        .field("depthTexture", [](Camera& c, const json& v) { c.setDepthTexture(v.get<bool>()); })
        .field("targetTexture",
               [](Camera& c, const json& v) { c.setTargetTexture(readTarget(v)); });

    // Kept in a variable because rendererFields takes the builder by non-const reference, which a
    // temporary cannot bind to.
    auto sprite = ComponentRegistry::add<SpriteRenderer>("SpriteRenderer");
    rendererFields(sprite);
    sprite
        .field("sprite",
               [](SpriteRenderer& r, const json& v) {
                   r.setSprite(readNamedAsset<content::Sprite>(v));
               })
        .field("color", [](SpriteRenderer& r, const json& v) { r.setColor(readColor(v)); })
        .field("flipX", [](SpriteRenderer& r, const json& v) { r.setFlipX(v.get<bool>()); })
        .field("flipY", [](SpriteRenderer& r, const json& v) { r.setFlipY(v.get<bool>()); });

    ComponentRegistry::add<MeshFilter>("MeshFilter").field("mesh", [](MeshFilter& f, const json& v) {
        f.setMesh(readMesh(v));
    });
    // Has no mesh field: a MeshRenderer draws the mesh of the MeshFilter on the same object, while
    // SkinnedMeshRenderer below is given its mesh directly.
    auto mesh = ComponentRegistry::add<MeshRenderer>("MeshRenderer");
    rendererFields(mesh);
    auto skinned = ComponentRegistry::add<SkinnedMeshRenderer>("SkinnedMeshRenderer");
    rendererFields(skinned);
    skinned.field("mesh", [](SkinnedMeshRenderer& r, const json& v) { r.setSharedMesh(readMesh(v)); });
}

}  // namespace pc::render
