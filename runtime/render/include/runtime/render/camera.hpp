#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/scene/component.hpp"
#include "runtime/render/kernel.hpp"
#include "runtime/render/render_texture.hpp"
#include "runtime/scene/math.hpp"
#include "runtime/scene/matrix.hpp"
#include "runtime/scene/object.hpp"

namespace pc::render {

class RenderTexture;
class RenderTarget;

/// What a camera does to its target before it draws.
enum class ClearFlags {
    SolidColor,  ///< colour and depth: the background colour
    Sky,         ///< colour and depth: the sky colour of the render settings
    Depth,       ///< depth only
    Nothing
};

/// The pose and projection of a camera for one target size, with the
/// conversions between world, viewport and screen. A plain value: the camera
/// makes one from its fields, tests may make one directly. Any thread.
///
/// The camera looks along its own +z with +y up. Its matrices follow the
/// rasterizer's clip conventions: view space looks along -z (the camera-to-
/// world matrix flips z), clip z runs from -w at the near plane to +w at the
/// far one. Screen points are target pixels from the bottom left, with z the
/// distance along the view axis; viewport points are 0..1 across the
/// camera's viewport, z likewise.
struct CameraView {
    scene::Vector3 position;
    scene::Quaternion rotation;
    bool orthographic = false;
    float orthographicSize = 5;
    float fieldOfView = 60;
    float nearClip = 0.3f;
    float farClip = 1000;
    /// The viewport in target pixels.
    scene::Rect pixelRect{0, 0, 1, 1};

    float aspect() const { return pixelRect.height > 0 ? pixelRect.width / pixelRect.height : 1; }
    /// View space (looking along -z) to world, and back.
    scene::Matrix4x4 cameraToWorld() const;
    scene::Matrix4x4 worldToCamera() const;
    /// View space to clip space: x and y to [-w, w] across the viewport, z
    /// from -w at the near plane to +w at the far one.
    scene::Matrix4x4 projection() const;
    /// projection() * worldToCamera().
    scene::Matrix4x4 worldToClip() const { return projection() * worldToCamera(); }
    /// Distance of a world point along the view axis.
    float viewDistance(scene::Vector3 world) const;

    scene::Vector3 worldToViewport(scene::Vector3 world) const;
    scene::Vector3 viewportToWorld(scene::Vector3 viewport) const;
    scene::Vector3 worldToScreen(scene::Vector3 world) const;
    scene::Vector3 screenToWorld(scene::Vector3 screen) const;
    scene::Vector3 screenToViewport(scene::Vector3 screen) const;
    scene::Vector3 viewportToScreen(scene::Vector3 viewport) const;
    /// From the near plane through the point: parallel rays for an
    /// orthographic view, rays from the eye for a perspective one.
    scene::Ray viewportToRay(scene::Vector3 viewport) const;
    scene::Ray screenToRay(scene::Vector3 screen) const;
};

/// A camera: draws the renderers its culling mask sees into its target (a
/// render texture, or the screen when it has none). It looks along its
/// object's +z with +y up. Main thread only.
///
/// The render point (renderCameras) draws each enabled camera on an active
/// object; `render()` draws one at once, enabled or not. A frame of one
/// camera: the before-cull hooks of CameraHooks components on its object;
/// its target (a temporary one while post-processing hooks exist); clear,
/// cull, sort, draw; the after-render hooks; then the post-processing hooks
/// in component order, each destination the next one's source, the last
/// writing the camera's target as it stands after the after-render hooks.
class Camera : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(Camera, scene::Behaviour)

    /// The tag that marks the object of the main camera.
    static constexpr const char* kMainCameraTag = "main-camera";

    Camera();
    ~Camera() override;

    /// Main thread. The first enabled camera on an active object tagged
    /// "main-camera", looked up at each call; nullptr when there is none.
    static Camera* main();
    /// Main thread. Every enabled camera on an active object, in creation order.
    static std::vector<Camera*> allCameras();

    bool orthographic() const { return m_orthographic; }
    void setOrthographic(bool on) { m_orthographic = on; }
    /// Half the visible height in world units, for an orthographic camera.
    float orthographicSize() const { return m_orthographicSize; }
    void setOrthographicSize(float size) { m_orthographicSize = size; }
    /// Vertical field of view in degrees, for a perspective camera.
    float fieldOfView() const { return m_fieldOfView; }
    void setFieldOfView(float degrees) { m_fieldOfView = degrees; }
    /// Clip planes along the view axis; an orthographic near plane may be
    /// negative (it then sees behind its position).
    float nearClipPlane() const { return m_near; }
    void setNearClipPlane(float d) { m_near = d; }
    float farClipPlane() const { return m_far; }
    void setFarClipPlane(float d) { m_far = d; }
    /// The viewport as fractions of the target (0, 0, 1, 1: all of it).
    scene::Rect rect() const { return m_rect; }
    void setRect(scene::Rect r) { m_rect = r; }
    /// Cameras with a smaller depth draw first.
    float depth() const { return m_depth; }
    void setDepth(float d) { m_depth = d; }
    ClearFlags clearFlags() const { return m_clearFlags; }
    void setClearFlags(ClearFlags flags) { m_clearFlags = flags; }
    scene::Color backgroundColor() const { return m_background; }
    void setBackgroundColor(scene::Color c) { m_background = c; }
    /// Bit n set: objects on layer n are drawn.
    uint32_t cullingMask() const { return m_cullingMask; }
    void setCullingMask(uint32_t mask) { m_cullingMask = mask; }
    /// The render texture drawn into, or nullptr for the screen.
    RenderTexture* targetTexture() const { return m_target.get(); }
    /// Main thread. nullptr: the screen.
    void setTargetTexture(RenderTexture* texture);
    /// Whether the camera keeps its depth for its post-processing hooks.
    bool depthTexture() const { return m_depthTexture; }
    void setDepthTexture(bool on) { m_depthTexture = on; }
    /// Always 0: there is one eye.
    float stereoSeparation() const { return 0; }

    /// Main thread. The size of the current target in pixels.
    int targetWidth() const;
    int targetHeight() const;
    /// Main thread. The viewport in target pixels, clipped to the target.
    scene::Rect pixelRect() const;
    int pixelWidth() const;
    int pixelHeight() const;
    float aspect() const { return view().aspect(); }
    scene::Matrix4x4 cameraToWorldMatrix() const { return view().cameraToWorld(); }
    scene::Matrix4x4 worldToCameraMatrix() const { return view().worldToCamera(); }
    scene::Matrix4x4 projectionMatrix() const { return view().projection(); }
    /// Main thread. Pose, projection and pixel rectangle as they stand now.
    CameraView view() const;

    /// Main thread. Conversions with the current pose and target (see CameraView).
    scene::Vector3 worldToScreenPoint(scene::Vector3 p) const { return view().worldToScreen(p); }
    scene::Vector3 screenToWorldPoint(scene::Vector3 p) const { return view().screenToWorld(p); }
    scene::Vector3 worldToViewportPoint(scene::Vector3 p) const {
        return view().worldToViewport(p);
    }
    scene::Vector3 viewportToWorldPoint(scene::Vector3 p) const {
        return view().viewportToWorld(p);
    }
    scene::Vector3 screenToViewportPoint(scene::Vector3 p) const {
        return view().screenToViewport(p);
    }
    scene::Vector3 viewportToScreenPoint(scene::Vector3 p) const {
        return view().viewportToScreen(p);
    }
    scene::Ray screenPointToRay(scene::Vector3 p) const { return view().screenToRay(p); }
    scene::Ray viewportPointToRay(scene::Vector3 p) const { return view().viewportToRay(p); }

    /// Main thread. Draws this camera's frame now, even when it is disabled.
    void render();
    /// Main thread. What a full-screen pass inside a hook of this camera
    /// reads: `source`'s size and depth (with the depth-texture flag), the
    /// projection and camera-to-world matrices.
    CameraInputs inputs(RenderTexture& source) const;

    /// Told about each camera's frame: for every camera, before its hooks'
    /// culling step, and after its hooks' after-render step.
    using FrameCallback = std::function<void(Camera&)>;
    enum class FramePoint { BeforeCull, AfterRender };
    /// Main thread. Adds a callback run at `point` of every camera's frame,
    /// in the order added, behind the hook boundary; returns its id.
    static uint64_t addFrameCallback(FramePoint point, FrameCallback callback);
    /// Main thread. Removes a callback; unknown ids are ignored. Safe from
    /// inside a callback (the removed one is not called again).
    static void removeFrameCallback(uint64_t id);

    /// Creation order among cameras (ties in depth draw in this order).
    uint64_t serial() const { return m_serial; }

  private:
    bool m_orthographic = false;
    float m_orthographicSize = 5;
    float m_fieldOfView = 60;
    float m_near = 0.3f;
    float m_far = 1000;
    scene::Rect m_rect{0, 0, 1, 1};
    float m_depth = 0;
    ClearFlags m_clearFlags = ClearFlags::SolidColor;
    scene::Color m_background{0.19f, 0.3f, 0.47f, 0};
    uint32_t m_cullingMask = 0xffffffffu;
    scene::Handle<RenderTexture> m_target;
    bool m_depthTexture = false;
    uint64_t m_serial = 0;
};

/// Process-wide drawing settings of the scene. Main thread only.
class RenderSettings {
  public:
    /// The colour a camera clearing with ClearFlags::Sky clears to.
    static scene::Color skyColor();
    static void setSkyColor(scene::Color c);
};

}  // namespace pc::render
