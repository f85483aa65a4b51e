#pragma once

#include <cstdint>
#include <optional>

#include "runtime/scene/component.hpp"
#include "runtime/scene/math.hpp"

namespace pc::scene {
class SceneObject;
}

namespace pc::physics {

/// How a body moves.
/// - Static: never moves by itself; meets dynamic and kinematic bodies.
/// - Kinematic: moved only by its velocity and move-to; meets every body
///   (static ones included) and pushes none, so dynamic bodies pass through.
/// - Dynamic: moved by gravity, velocity and contacts.
enum class BodyType { Static, Kinematic, Dynamic };

/// Any thread. "static", "kinematic", "dynamic".
std::string_view bodyTypeName(BodyType type);
/// Any thread. Parses a body type name; false for anything else.
bool parseBodyType(std::string_view text, BodyType& out);

/// A 2D rigid body: the colliders on its object and on descendants without a
/// body of their own move with it. The world writes x, y (and, for a
/// rotating dynamic body, the z angle) back to the object after each step.
/// Main thread only. Setters refuse non-finite values (returning false).
class Body final : public scene::Component {
  public:
    PC_OBJECT_TYPE(Body, scene::Component)

    Body();
    ~Body() override;

    BodyType bodyType() const { return m_type; }
    void setBodyType(BodyType type);

    /// The mass: the explicit one, else the fixtures' (density 1) as of the
    /// last step, 1 for a body without fixtures.
    float mass() const { return m_explicitMass ? *m_explicitMass : m_computedMass; }
    /// False for a mass that is not finite or not above 0. An explicit mass
    /// survives every fixture change.
    bool setMass(float mass);
    bool hasExplicitMass() const { return m_explicitMass.has_value(); }

    float gravityScale() const { return m_gravityScale; }
    bool setGravityScale(float scale);
    bool fixedRotation() const { return m_fixedRotation; }
    void setFixedRotation(bool fixed);

    /// Units per second, as of the last step or the last set.
    scene::Vector2 velocity() const { return m_velocity; }
    bool setVelocity(scene::Vector2 velocity);
    /// Degrees per second.
    float angularVelocity() const { return m_angularVelocity; }
    bool setAngularVelocity(float degreesPerSecond);

    /// Keeps `target` as the place the body is teleported to before the next
    /// step (the last call before a step wins; the transform waits for the step).
    bool moveTo(scene::Vector2 target);
    /// The target of a move-to the next step has not applied yet.
    std::optional<scene::Vector2> pendingMove() const { return m_moveTarget; }

    /// The object's world position as the world sees it (x, y).
    scene::Vector2 position() const;

    void onEnable() override;
    void onDisable() override;

  private:
    friend class World;

    BodyType m_type = BodyType::Dynamic;
    std::optional<float> m_explicitMass;
    float m_computedMass = 1;
    float m_gravityScale = 1;
    bool m_fixedRotation = false;
    scene::Vector2 m_velocity;
    float m_angularVelocity = 0;
    bool m_velocityChanged = false;
    std::optional<scene::Vector2> m_moveTarget;
    uint64_t m_serial = 1;  ///< bumped by every setting change
    bool m_poseWarned = false;
    // The world's record of this body, kept for its next sync.
    void* m_record = nullptr;
    const void* m_recordOwner = nullptr;
};

/// Main thread. The body a collider on `object` uses: a live Body on it or on
/// its nearest ancestor; nullptr when there is none.
Body* findBody(const scene::SceneObject& object);

}  // namespace pc::physics
