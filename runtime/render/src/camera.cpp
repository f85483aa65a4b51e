/*
 * Runs a camera's frame and keeps the lists of cameras and frame callbacks. A render passes
 * through fixed stages: callbacks and hooks before culling, clear, cull and sort, submit, draw,
 * hooks and callbacks after rendering, then the post-processing chain. User code runs between the
 * stages and may change the camera, its components or the callbacks, so state is read again after
 * it instead of being held across. The draw list and sort buffer are shared by all cameras and
 * refilled at each render.
 */
#include "runtime/render/camera.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "runtime/render/blit.hpp"
#include "runtime/render/camera_hooks.hpp"
#include "runtime/render/rasterizer.hpp"
#include "runtime/render/render_texture.hpp"
#include "runtime/render/renderer.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"
#include "instances.hpp"

namespace pc::render {

using scene::Rect;

namespace {

scene::Color g_skyColor{0.19f, 0.3f, 0.47f, 1};

// The callback is shared so that a run in progress can hold it: one that removes itself stays
// alive until it returns.
struct FrameCallbackEntry {
    uint64_t id;
    Camera::FramePoint point;
    std::shared_ptr<Camera::FrameCallback> callback;
};
std::vector<FrameCallbackEntry>& frameCallbacks() {
    static std::vector<FrameCallbackEntry> callbacks;
    return callbacks;
}
// Only counts up, so a removed id is not handed out again and a late removal cannot hit a newer
// callback.
uint64_t g_nextCallbackId = 1;

// The sort keys of one renderer, worked out once per render so that comparisons need not call back
// into it, except for the serial on a tie.
struct Sorted {
    Renderer* renderer;
    int queue;
    int order;
    float distance;
};

// The frame's draw list and sort buffer, reused so that a steady frame
// allocates nothing once they have grown.
DrawList& frameList() {
    static DrawList list;
    return list;
}
std::vector<Sorted>& sortBuffer() {
    static std::vector<Sorted> buffer;
    return buffer;
}

// Rounds the edges, not the size, so that neighbouring viewports meet without gap or overlap. On a
// target 101 wide, halves split at 50.5 become 0 to 51 and 51 to 101: widths 51 and 50.
PixelRect toPixels(Rect r) {
    int x0 = static_cast<int>(std::lround(r.x));
    int y0 = static_cast<int>(std::lround(r.y));
    int x1 = static_cast<int>(std::lround(r.x + r.width));
    int y1 = static_cast<int>(std::lround(r.y + r.height));
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace

scene::Color RenderSettings::skyColor() {
    return g_skyColor;
}

void RenderSettings::setSkyColor(scene::Color c) {
    g_skyColor = c;
}

Camera::Camera() : m_serial(Instances<Camera>::add(this)) {}

Camera::~Camera() {
    Instances<Camera>::remove(this);
}

// The first enabled camera on an object with the main camera tag, searched anew at each call; null
// when there is none. Callers in a loop do better to keep the result.
Camera* Camera::main() {
    for (scene::SceneObject* o : scene::Scene::current().findAllWithTag(kMainCameraTag)) {
        for (Camera* c : o->getComponents<Camera>()) {
            if (c->isActiveAndEnabled())
                return c;
        }
    }
    return nullptr;
}

std::vector<Camera*> Camera::allCameras() {
    std::vector<Camera*> out;
    for (Camera* c : Instances<Camera>::list()) {
        if (c->isActiveAndEnabled())
            out.push_back(c);
    }
    return out;
}

uint64_t Camera::addFrameCallback(FramePoint point, FrameCallback callback) {
    uint64_t id = g_nextCallbackId++;
    frameCallbacks().push_back(
        {id, point, std::make_shared<FrameCallback>(std::move(callback))});
    return id;
}

// An id that is unknown or already removed changes nothing.
void Camera::removeFrameCallback(uint64_t id) {
    auto& list = frameCallbacks();
    std::erase_if(list, [id](const FrameCallbackEntry& e) { return e.id == id; });
}

void Camera::setTargetTexture(RenderTexture* texture) {
    m_target = texture;
}

// Without a target texture the screen's size counts, and without a screen the result is 0, which
// makes render stop early.
int Camera::targetWidth() const {
    if (RenderTexture* t = m_target.get())
        return t->width();
    Screen* s = screen();
    return s ? s->width() : 0;
}

int Camera::targetHeight() const {
    if (RenderTexture* t = m_target.get())
        return t->height();
    Screen* s = screen();
    return s ? s->height() : 0;
}

// Clamps the edges rather than the size, so a rect hanging off the target loses the outside part:
// x = -0.25 with width 0.75 on 800 pixels runs from 0 to 400.
Rect Camera::pixelRect() const {
    auto w = static_cast<float>(targetWidth());
    auto h = static_cast<float>(targetHeight());
    float x0 = std::clamp(m_rect.xMin(), 0.0f, 1.0f) * w;
    float y0 = std::clamp(m_rect.yMin(), 0.0f, 1.0f) * h;
    float x1 = std::clamp(m_rect.xMax(), 0.0f, 1.0f) * w;
    float y1 = std::clamp(m_rect.yMax(), 0.0f, 1.0f) * h;
    return Rect::minMax(x0, y0, x1, y1);
}

int Camera::pixelWidth() const {
    return static_cast<int>(std::lround(pixelRect().width));
}

int Camera::pixelHeight() const {
    return static_cast<int>(std::lround(pixelRect().height));
}

// A snapshot of the camera's settings; later changes to the camera do not reach a view already
// taken.
CameraView Camera::view() const {
    CameraView v;
    v.position = transform().position();
    v.rotation = transform().rotation();
    v.orthographic = m_orthographic;
    v.orthographicSize = m_orthographicSize;
    v.fieldOfView = m_fieldOfView;
    v.nearClip = m_near;
    v.farClip = m_far;
    v.pixelRect = pixelRect();
    // With no area the view gets a 1 x 1 rect, which keeps width over height defined for the
    // projection.
    if (v.pixelRect.width <= 0 || v.pixelRect.height <= 0)
        v.pixelRect = {0, 0, 1, 1};
    return v;
}

namespace {

// The hooks on the camera's object, in component order.
std::vector<std::pair<scene::Component*, CameraHooks*>> hooksOf(Camera& camera) {
    // Built anew at each stage, so components added, disabled or destroyed by earlier hooks are
    // accounted for.
    std::vector<std::pair<scene::Component*, CameraHooks*>> out;
    for (scene::Component* c : camera.sceneObject().components()) {
        if (!c->alive() || !c->isActiveAndEnabled())
            continue;
        // CameraHooks is a separate interface that only some components implement, so it has to be
        // found by a cross-cast.
        if (auto* h = dynamic_cast<CameraHooks*>(c))
            out.emplace_back(c, h);
    }
    return out;
}

// Runs the callbacks of `point` added so far; one removed meanwhile is
// skipped, one added meanwhile waits for the next frame.
void runFrameCallbacks(Camera& camera, Camera::FramePoint point) {
    // Copied out first because a callback may add or remove entries, which would invalidate
    // iterators into the live list.
    std::vector<std::pair<uint64_t, std::shared_ptr<Camera::FrameCallback>>> due;
    for (const FrameCallbackEntry& e : frameCallbacks()) {
        if (e.point == point)
            due.emplace_back(e.id, e.callback);
    }
    for (auto& [id, callback] : due) {
        // Looked up again right before each call, as an earlier callback in this same run may have
        // removed it.
        bool still = std::any_of(frameCallbacks().begin(), frameCallbacks().end(),
                                 [id = id](const FrameCallbackEntry& e) { return e.id == id; });
        if (!still)
            continue;
        camera.scene().guarded(camera, point == Camera::FramePoint::BeforeCull
                                           ? "camera callback before culling"
                                           : "camera callback after rendering",
                               [&] { (*callback)(camera); });
    }
}

}  // namespace

// Draws one frame into the target texture or the screen. The order of the steps matters, since
// user code runs at several points and each step relies on what the earlier ones settled.
void Camera::render() {
    scene::Scene& s = scene();
    // Runs before the target, view and clear flags are read, so whatever these callbacks and the
    // onBeforeCull hooks change still counts for this frame.
    runFrameCallbacks(*this, FramePoint::BeforeCull);
    for (auto [component, hooks] : hooksOf(*this))
        s.guarded(*component, "onBeforeCull", [&] { hooks->onBeforeCull(*this); });

    // Decided before drawing, because the answer chooses where the drawing goes. The list is then
    // kept to the end of the frame.
    std::vector<std::pair<scene::Component*, CameraHooks*>> post;
    for (auto entry : hooksOf(*this)) {
        if (entry.second->postProcesses())
            post.push_back(entry);
    }

    RenderTexture* temporary = nullptr;
    RenderTarget* target = m_target.get();
    if (!target)
        target = screen();
    // Nothing to draw into. The steps before culling have already run by now, but those after
    // rendering do not.
    if (!target || targetWidth() <= 0 || targetHeight() <= 0)
        return;
    // Post-processing needs the picture as a texture, so the frame goes to a temporary one of the
    // full target size; the viewport computed below therefore fits either.
    if (!post.empty()) {
        temporary = RenderTexture::getTemporary(targetWidth(), targetHeight(), 24);
        target = temporary;
    }

    const CameraView v = view();
    PixelRect viewport = toPixels(v.pixelRect);
    TargetView pixels = target->targetView();
    // Clearing is limited to the viewport, so cameras sharing a target do not wipe each other's
    // areas. Depth keeps the colour already there, which lets one camera draw over another's
    // picture.
    switch (m_clearFlags) {
        case ClearFlags::SolidColor:
            clear(pixels, true, m_background, true, 1, viewport);
            break;
        case ClearFlags::Sky:
            clear(pixels, true, g_skyColor, true, 1, viewport);
            break;
        case ClearFlags::Depth:
            clear(pixels, false, {}, true, 1, viewport);
            break;
        case ClearFlags::Nothing:
            break;
    }

    // Cull and sort.
    std::vector<Sorted>& sorted = sortBuffer();
    sorted.clear();
    // Each layer is one bit of the mask: layer 5 tests 1 << 5 = 32, so a mask of 33 draws layers 0
    // and 5 only.
    for (Renderer* r : Renderer::all()) {
        if (!r->isActiveAndEnabled() || (m_cullingMask & (1u << r->layer())) == 0)
            continue;
        sorted.push_back({r, r->renderQueue(), r->sortingOrder(), v.viewDistance(r->sortPoint())});
    }
    // Opaque items go near to far so that hidden pixels fail the depth test early; transparent
    // ones go far to near so that they blend over what lies behind. At queue 2000 distances 4 and
    // 9 draw as 4, 9; at 3000 as 9, 4. std::sort is not stable, so the serial settles ties and
    // keeps equal items from swapping between frames.
    std::sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
        if (a.queue != b.queue)
            return a.queue < b.queue;
        if (a.order != b.order)
            return a.order < b.order;
        if (a.distance != b.distance) {
            return a.queue >= Renderer::kTransparentQueue ? a.distance > b.distance
                                                           : a.distance < b.distance;
        }
        return a.renderer->serial() < b.renderer->serial();
    });

    DrawList& list = frameList();
    list.clear();
    // Submitting in sorted order is what carries the sort over into the draw list.
    for (const Sorted& e : sorted) {
        Renderer* r = e.renderer;
        s.guarded(*r, "submit", [&] { r->submit(v, list); });
    }
    DrawOptions options;
    options.viewport = viewport;
    if (!list.empty())
        draw(list, *target, options);

    // Runs once the draw is done but before post-processing, so with a post-processing chain the
    // camera's final target does not hold this frame yet.
    for (auto [component, hooks] : hooksOf(*this))
        s.guarded(*component, "onAfterRender", [&] { hooks->onAfterRender(*this); });
    runFrameCallbacks(*this, FramePoint::AfterRender);

    // Post-processing: each destination is the next source; the last writes
    // the camera's target as it stands now (a hook may have changed it).
    RenderTexture* source = temporary;
    // With two processors, the first reads the frame's texture A and writes a new temporary B,
    // then A is released; the second reads B and writes the camera's target, then B is released.
    // No more than two temporaries are held at a time.
    for (size_t i = 0; i < post.size() && source; ++i) {
        RenderTexture* destination = nullptr;
        bool last = i + 1 == post.size();
        if (last) {
            // Null here stands for the screen, which is how blit reads a null destination.
            destination = m_target.get();
        } else {
            destination = RenderTexture::getTemporary(source->width(), source->height(), 24);
        }
        auto [component, hooks] = post[i];
        // A component from the list may have been destroyed since it was collected; its hook is
        // then skipped, but the source is still released below.
        if (component->alive()) {
            s.guarded(*component, "onPostProcess",
                      [&] { hooks->onPostProcess(*this, *source, destination); });
        }
        RenderTexture::releaseTemporary(source);
        source = last ? nullptr : destination;
    }
    if (source)
        RenderTexture::releaseTemporary(source);
}

// Gathers what a full-screen kernel may need from the camera that made the picture. Size and depth
// come from the source texture, not from the camera's target.
CameraInputs Camera::inputs(RenderTexture& source) const {
    CameraInputs in;
    const CameraView v = view();
    // Depth is offered only when the camera asks for it and the source has some; otherwise the
    // pointer keeps its default. It points into the source's own buffer, so the result must not
    // outlive that.
    if (m_depthTexture && source.depthBits() > 0 && !source.depth().empty())
        in.depth = source.depth().data();
    in.width = source.width();
    in.height = source.height();
    in.projection = v.projection();
    in.cameraToWorld = v.cameraToWorld();
    in.orthographic = m_orthographic;
    in.stereoSeparation = stereoSeparation();
    return in;
}

}  // namespace pc::render
