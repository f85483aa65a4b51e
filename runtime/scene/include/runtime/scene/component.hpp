#pragma once

#include <cstdint>
#include <string>

#include "runtime/scene/math.hpp"
#include "runtime/scene/object.hpp"

namespace pc::scene {

class SceneObject;
class Transform;
class Scene;
class Component;

/// What a contact or trigger hook learns about the touch. Filled by the
/// physics adapter; the runtime only carries it. Every reference reads as
/// missing once its target is destroyed.
struct Contact {
    /// The other side's object.
    Handle<SceneObject> other;
    /// The receiving side's collider, the other side's collider and body
    /// (missing when the other collider has no body).
    Handle<Component> collider;
    Handle<Component> otherCollider;
    Handle<Component> otherBody;
    /// Up to two world points (pointCount says how many are set).
    Vector2 point;
    Vector2 secondPoint;
    /// Unit normal pointing from the other collider towards the receiving one.
    Vector2 normal;
    /// The other side's velocity less the receiving side's, at the first point.
    Vector2 relativeVelocity;
    int pointCount = 0;
};

enum class ContactKind {
    ContactEnter,
    ContactStay,
    ContactExit,
    TriggerEnter,
    TriggerStay,
    TriggerExit
};

/// A part of a scene object. Owned by its SceneObject (and so by the scene);
/// others keep a Handle. Main thread only.
///
/// Hooks run behind a boundary that logs an exception (with the object's name
/// and the component's type) and goes on with the next component:
/// - onCreate: once, inside the add (or the template copy) when the object is
///   active in the hierarchy, else at its first activation. Field values from
///   a scene or template are set before it.
/// - onEnable / onDisable: each time the component becomes / stops being
///   active and enabled (created first).
/// - onFirstFrame: once, at the first frame that begins after onEnable, before
///   the first onFrame, onLateFrame or onFixedStep.
/// - onFrame, onLateFrame, onFixedStep: per frame / per fixed step while active
///   and enabled.
/// - contact and trigger hooks: after each fixed step's physics step.
/// - onPointerDown: at the input point, when a touch begins on its collider.
/// - onFocus, onPause, onQuit: application notices, to every created
///   component whose object is active in the hierarchy.
/// - onDestroy: once, at the deferred destruction, when onCreate had run.
class Component : public Object {
  public:
    PC_OBJECT_TYPE(Component, Object)

    Component() = default;
    ~Component() override;

    /// The owning object; valid for the component's whole life.
    SceneObject& sceneObject() const { return *m_owner; }
    Transform& transform() const;
    Scene& scene() const;
    /// The owning object's name (what log lines show).
    const std::string& objectName() const;

    /// Enabled flag; always true for components that are not behaviours.
    virtual bool enabled() const { return true; }
    /// Object active in the hierarchy, component enabled, not pending destruction.
    bool isActiveAndEnabled() const;

    virtual void onCreate() {}
    virtual void onEnable() {}
    virtual void onFirstFrame() {}
    virtual void onFrame() {}
    virtual void onLateFrame() {}
    virtual void onFixedStep() {}
    virtual void onContactEnter(const Contact&) {}
    virtual void onContactStay(const Contact&) {}
    virtual void onContactExit(const Contact&) {}
    virtual void onTriggerEnter(const Contact&) {}
    virtual void onTriggerStay(const Contact&) {}
    virtual void onTriggerExit(const Contact&) {}
    /// A touch began on one of the object's 2D colliders (the one nearest the
    /// main camera under the touch); called by the physics area.
    virtual void onPointerDown() {}
    virtual void onFocus(bool /*focused*/) {}
    virtual void onPause(bool /*paused*/) {}
    virtual void onQuit() {}
    virtual void onDisable() {}
    virtual void onDestroy() {}

  private:
    friend class SceneObject;
    friend class Scene;
    friend class Behaviour;

    SceneObject* m_owner = nullptr;
    bool m_created = false;       // onCreate ran
    bool m_enableCalled = false;  // onEnable ran, onDisable not yet
    bool m_started = false;       // onFirstFrame ran
    uint64_t m_enableSerial = 0;  // scene frame serial at the last onEnable
};

/// A component with an enabled flag: frame hooks run only while it is set.
class Behaviour : public Component {
  public:
    PC_OBJECT_TYPE(Behaviour, Component)

    bool enabled() const override { return m_enabled; }
    /// Main thread. Runs onEnable / onDisable at once when the object is
    /// active in the hierarchy and the component was created.
    void setEnabled(bool enabled);

  private:
    bool m_enabled = true;
};

}  // namespace pc::scene
