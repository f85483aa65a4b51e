#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "runtime/app/settings.hpp"
#include "runtime/physics/collider3d.hpp"
#include "runtime/scene/component.hpp"
#include "runtime/scene/math.hpp"

namespace pc::loop {
class FrameLoop;
}
namespace pc::input {
class Input;
struct Touch;
}  // namespace pc::input

namespace pc::physics {

class Collider;

/// The closest hit of a 2D ray.
struct RayHit {
    float distance = 0;
    float fraction = 0;  ///< of the (capped) ray length
    scene::Vector2 point;
    scene::Vector2 normal;
    Collider* collider = nullptr;
};

/// Every layer.
inline constexpr uint32_t kAllLayers = 0xffffffffu;

/// The 2D physics world: the Box2D adapter. Each step it syncs what moved or
/// changed (bodies, colliders, poses, settings), teleports bodies to their
/// move-to targets, runs Step(0.02, 8, 3), writes poses back, then hands each
/// copied contact begin and end to both objects in Box2D's order (through
/// the current frame loop's contact queue, or at once without a loop).
///
/// Nothing that scripts or content can reach makes Box2D assert: a shape it
/// cannot take gets no fixture (one warning names the object), a non-finite
/// pose leaves the object out, Box2D is changed only between steps, and its
/// callbacks only copy. Main thread only; the one made last and still alive
/// is current().
class World {
  public:
    static constexpr float kStep = 0.02f;
    static constexpr int kVelocityIterations = 8;
    static constexpr int kPositionIterations = 3;
    /// Rays stop here, infinite ones too.
    static constexpr float kMaxRayLength = 1e6f;
    /// Box2D's linear slop: smaller shapes are refused.
    static constexpr float kLinearSlop = 0.005f;

    /// Main thread. Gravity and ignored layer pairs from the settings.
    explicit World(const app::PhysicsSettings& settings = {});
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    /// Main thread. The most recently made world still alive, or nullptr.
    static World* current();

    /// Main thread. Fills the loop's physics step with this world's step;
    /// the loop must outlive the world or be detached by its destruction.
    void attach(loop::FrameLoop& loop);
    /// Main thread. Empties the attached loop's physics step; contacts are
    /// then delivered at once.
    void detach();
    /// Main thread. Adds the pointer-down listener to `input` (after any
    /// listener added before, e.g. the gesture driver's); removed when the
    /// world goes. `input` must outlive the world.
    void attachInput(input::Input& input);

    /// Main thread, not from a Box2D callback. One step of `dt` seconds
    /// (the loop passes 0.02), then the contact deliveries; nothing when
    /// called from a hook this world's delivery runs.
    void step(double dt = kStep);
    /// Main thread. Brings Box2D up to date without stepping.
    void sync();

    scene::Vector2 gravity() const;
    /// False (unchanged) for a non-finite gravity.
    bool setGravity(scene::Vector2 gravity);
    /// Whether colliders on the two layers (0..31) meet; false out of range.
    bool layersMeet(int a, int b) const;
    /// Sets both directions of the pair; ignored out of range.
    void setLayersMeet(int a, int b, bool meet);

    /// Main thread. The closest collider a ray meets within `distance`
    /// (capped at kMaxRayLength) whose layer is in `layerMask`; triggers
    /// unless `includeTriggers` is false. A ray of length 0 or less, with a
    /// zero direction or a non-finite value, hits nothing; a ray starting
    /// inside a collider does not hit that collider.
    std::optional<RayHit> rayCast(scene::Vector2 origin, scene::Vector2 direction,
                                  float distance = std::numeric_limits<float>::infinity(),
                                  uint32_t layerMask = kAllLayers, bool includeTriggers = true);
    /// Main thread. Every enabled collider containing the point whose layer is
    /// in the mask, in creation order.
    std::vector<Collider*> collidersAt(scene::Vector2 point, uint32_t layerMask = kAllLayers) const;
    /// Main thread. The same as rayCast against the 3D colliders.
    static std::optional<RayHit3D> rayCast3D(
        scene::Vector3 origin, scene::Vector3 direction,
        float distance = std::numeric_limits<float>::infinity(), uint32_t layerMask = kAllLayers,
        bool includeTriggers = true);

    /// Main thread. For each touch beginning now: the main camera's screen
    /// ray meets each enabled 2D collider (triggers too) in the plane of its
    /// object's z; the object of the one nearest the camera containing that
    /// point gets onPointerDown. Nothing without a main camera.
    void pointerDown(std::span<const input::Touch> touches);

    /// Steps run so far.
    uint64_t stepCount() const { return m_steps; }

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::array<uint32_t, 32> m_meet{};
    World* m_previous = nullptr;
    loop::FrameLoop* m_loop = nullptr;
    input::Input* m_input = nullptr;
    uint64_t m_listener = 0;
    uint64_t m_steps = 0;

    friend struct WorldAccess;
};

/// Process-wide change counter of bodies and colliders (creation, removal,
/// enabling, settings); queries sync Box2D only when it moved. Main thread.
uint64_t& physicsSerial();

}  // namespace pc::physics
