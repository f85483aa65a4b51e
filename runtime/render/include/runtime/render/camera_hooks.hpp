#pragma once

namespace pc::render {

class Camera;
class RenderTexture;

/// Hooks a component on a camera's object receives around that camera's
/// frame (a component derives from it besides its component base). Each
/// runs behind the hook boundary: an exception is logged with the object's
/// name and the next hook goes on. Main thread only.
class CameraHooks {
  public:
    virtual ~CameraHooks() = default;
    /// Before the camera picks its target and culls: the place to change its
    /// settings or target for this frame.
    virtual void onBeforeCull(Camera& camera) { (void)camera; }
    /// After the camera drew, before post-processing.
    virtual void onAfterRender(Camera& camera) { (void)camera; }
    /// Whether this component post-processes (asked before each frame; with
    /// one that does, the camera draws into a temporary target).
    virtual bool postProcesses() const { return false; }
    /// Draws `source` into `destination` (nullptr: the screen), typically
    /// through render::blit with the camera's inputs.
    virtual void onPostProcess(Camera& camera, RenderTexture& source, RenderTexture* destination) {
        (void)camera;
        (void)source;
        (void)destination;
    }
};

}  // namespace pc::render
