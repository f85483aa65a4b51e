/*
 * Exposes cameras and the device screen to scripts: an enumeration, properties, point conversions
 * and frame callbacks. Most entries are thin lambdas that forward to the native object, so no
 * value ranges are checked at this layer. The only state kept is a table from a script function's
 * identity to the ids its registrations got, because Camera removes by id while a script can only
 * hand back the function. addCallback fills that table and removeCallback clears it together with
 * the native registrations, so the two must stay in step.
 */
#include <map>
#include <optional>

#include "runtime/bind/bind.hpp"
#include "runtime/render/camera.hpp"
#include "runtime/render/lua/lua_render.hpp"
#include "runtime/render/render_texture.hpp"
#include "runtime/render/target.hpp"

namespace pc::render::lua {
namespace {

using scene::Vector3;

// The callbacks scripts added, by the identity of their function (or
// delegate), so that removing the same value finds them.
std::multimap<const void*, uint64_t>& scriptCallbacks() {
    // A function-local static, built on first use. One key may hold several ids, because a
    // function can be added more than once and at both frame points.
    static std::multimap<const void*, uint64_t> added;
    return added;
}


// Registers the callback with Camera and records the id under the function's identity. Nothing is
// deduplicated: a function added twice gets two ids and runs twice a frame.
void addCallback(Camera::FramePoint point, bind::Callback cb) {
    // Checked before anything is registered, so a nil argument leaves both the camera's list and
    // the table as they were.
    if (cb.empty())
        throw bind::ScriptError("a function or CameraCallback is needed, got nil");
    // Read before the move below, which leaves cb unusable for this.
    const void* key = cb.identity();
    uint64_t id = Camera::addFrameCallback(point, [cb = std::move(cb)](Camera& c) { cb(&c); });
    scriptCallbacks().emplace(key, id);
}

// Drops every registration of this function, whichever frame point it was added for: after
// AddPreCull(f) and AddPostRender(f), one RemoveCallback(f) removes both.
void removeCallback(bind::Callback cb) {
    // Unlike adding, removing nil is silently accepted.
    if (cb.empty())
        return;
    // A function that was never added gives an empty range, so the loop and the erase do nothing.
    auto range = scriptCallbacks().equal_range(cb.identity());
    for (auto it = range.first; it != range.second; ++it)
        Camera::removeFrameCallback(it->second);
    // Erased after the loop, since the loop still reads the ids through these iterators.
    scriptCallbacks().erase(range.first, range.second);
}

// The class the screen's values hang on; scripts never make one.
struct ScreenInfo {};

int clearFlagsNumber(ClearFlags f) {
    return static_cast<int>(f);
}

}  // namespace

void bindCamera(bind::ModuleBuilder& module) {
    // Script names need not match the native ones: "Skybox" stands for ClearFlags::Sky, which
    // fills with one plain colour.
    module.enumeration("CameraClearFlags",
                       {{"SolidColor", clearFlagsNumber(ClearFlags::SolidColor)},
                        {"Skybox", clearFlagsNumber(ClearFlags::Sky)},
                        {"Depth", clearFlagsNumber(ClearFlags::Depth)},
                        {"Nothing", clearFlagsNumber(ClearFlags::Nothing)}});
    // The static values are computed at each read, so a script sees cameras as they are enabled at
    // that moment. cullingMask travels as a double because it must carry all 32 bits unsigned:
    // writing -1 goes through int64_t to 0xFFFFFFFF and reads back as 4294967295. The conversion
    // by way of int64_t matters, as casting a negative double straight to uint32_t is undefined.
    module.beginClass<Camera, scene::Behaviour>("Camera")
        .staticReadOnly("main", [] { return Camera::main(); })
        .staticReadOnly("allCameras", [] { return Camera::allCameras(); })
        .property(
            "orthographic", [](const Camera& c) { return c.orthographic(); },
            [](Camera& c, bool on) { c.setOrthographic(on); })
        .property(
            "orthographicSize", [](const Camera& c) { return c.orthographicSize(); },
            [](Camera& c, float s) { c.setOrthographicSize(s); })
        .property(
            "fieldOfView", [](const Camera& c) { return c.fieldOfView(); },
            [](Camera& c, float f) { c.setFieldOfView(f); })
        .property(
            "nearClipPlane", [](const Camera& c) { return c.nearClipPlane(); },
            [](Camera& c, float d) { c.setNearClipPlane(d); })
        .property(
            "farClipPlane", [](const Camera& c) { return c.farClipPlane(); },
            [](Camera& c, float d) { c.setFarClipPlane(d); })
        .property(
            "depth", [](const Camera& c) { return c.depth(); },
            [](Camera& c, float d) { c.setDepth(d); })
        .property(
            "clearFlags", [](const Camera& c) { return c.clearFlags(); },
            [](Camera& c, ClearFlags f) { c.setClearFlags(f); })
        .property(
            "backgroundColor", [](const Camera& c) { return c.backgroundColor(); },
            [](Camera& c, scene::Color col) { c.setBackgroundColor(col); })
        .property(
            "cullingMask", [](const Camera& c) { return static_cast<double>(c.cullingMask()); },
            [](Camera& c, double mask) {
                // Scripts write masks as signed (-1 for everything) or unsigned.
                c.setCullingMask(static_cast<uint32_t>(static_cast<int64_t>(mask)));
            })
        .property(
            "targetTexture", [](const Camera& c) { return c.targetTexture(); },
            [](Camera& c, std::optional<RenderTexture*> t) {
                // Nil arrives as an empty optional and becomes nullptr, which sends the camera
                // back to the screen.
                c.setTargetTexture(t.value_or(nullptr));
            })
        .property(
            "depthTexture", [](const Camera& c) { return c.depthTexture(); },
            [](Camera& c, bool on) { c.setDepthTexture(on); })
        .property(
            "rect",
            [](const Camera& c) {
                // The rectangle crosses as a Vector4 with width in z and height in w: the right
                // half of the target is (0.5, 0, 0.5, 1). The setter unpacks in the same order.
                scene::Rect r = c.rect();
                return scene::Vector4{r.x, r.y, r.width, r.height};
            },
            [](Camera& c, scene::Vector4 r) { c.setRect({r.x, r.y, r.z, r.w}); })
        .readOnly("pixelWidth", [](const Camera& c) { return c.pixelWidth(); })
        .readOnly("pixelHeight", [](const Camera& c) { return c.pixelHeight(); })
        .readOnly("aspect", [](const Camera& c) { return c.aspect(); })
        .readOnly("stereoSeparation", [](const Camera& c) { return c.stereoSeparation(); })
        .method("WorldToScreenPoint",
                [](const Camera& c, Vector3 p) { return c.worldToScreenPoint(p); })
        .method("ScreenToWorldPoint",
                [](const Camera& c, Vector3 p) { return c.screenToWorldPoint(p); })
        .method("WorldToViewportPoint",
                [](const Camera& c, Vector3 p) { return c.worldToViewportPoint(p); })
        .method("ViewportToWorldPoint",
                [](const Camera& c, Vector3 p) { return c.viewportToWorldPoint(p); })
        .method("ScreenToViewportPoint",
                [](const Camera& c, Vector3 p) { return c.screenToViewportPoint(p); })
        .method("ViewportToScreenPoint",
                [](const Camera& c, Vector3 p) { return c.viewportToScreenPoint(p); })
        // A ray as its origin and unit direction.
        .method("ScreenPointToRayOrigin",
                [](const Camera& c, Vector3 p) { return c.screenPointToRay(p).origin; })
        .method("ScreenPointToRayDirection",
                [](const Camera& c, Vector3 p) { return c.screenPointToRay(p).direction; })
        .method("Render", [](Camera& c) { c.render(); })
        .staticFunction("AddPreCull",
                        [](bind::Callback cb) {
                            addCallback(Camera::FramePoint::BeforeCull, std::move(cb));
                        })
        .staticFunction("AddPostRender",
                        [](bind::Callback cb) {
                            addCallback(Camera::FramePoint::AfterRender, std::move(cb));
                        })
        .staticFunction("RemoveCallback", [](bind::Callback cb) { removeCallback(std::move(cb)); });

    // The screen is looked up at every read, so a resize or a newly registered screen shows at
    // once. Before one is registered the values are 0 rather than an error.
    module.beginClass<ScreenInfo>("Screen")
        .staticReadOnly("width", [] { return screen() ? screen()->width() : 0; })
        .staticReadOnly("height", [] { return screen() ? screen()->height() : 0; })
        .staticReadOnly("dpi", [] { return screen() ? screen()->dpi() : 0.0f; });
}

}  // namespace pc::render::lua
