#pragma once

#include <cstdint>
#include <optional>

#include "runtime/scene/component.hpp"
#include "runtime/scene/math.hpp"

namespace pc::physics {

class Collider3D;

/// The closest hit of a 3D ray.
struct RayHit3D {
    float distance = 0;
    scene::Vector3 point;
    scene::Vector3 normal;
    Collider3D* collider = nullptr;
};

/// A 3D shape for ray casts only: nothing simulates it. Main thread only.
class Collider3D : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(Collider3D, scene::Behaviour)
    Collider3D();
    ~Collider3D() override;

    bool isTrigger() const { return m_trigger; }
    void setTrigger(bool trigger) { m_trigger = trigger; }
    scene::Vector3 center() const { return m_center; }
    /// False (unchanged) for a non-finite centre.
    bool setCenter(scene::Vector3 center);

    /// Main thread. The entry distance of a unit-direction ray along its
    /// object's pose, within `maxDistance`; none from inside or for a miss.
    virtual std::optional<RayHit3D> raycast(const scene::Ray& ray, float maxDistance) const = 0;

  private:
    bool m_trigger = false;
    scene::Vector3 m_center;
};

/// A box of `size` on the centre, oriented and scaled with its object.
class BoxCollider3D final : public Collider3D {
  public:
    PC_OBJECT_TYPE(BoxCollider3D, Collider3D)
    scene::Vector3 size() const { return m_size; }
    bool setSize(scene::Vector3 size);
    std::optional<RayHit3D> raycast(const scene::Ray& ray, float maxDistance) const override;

  private:
    scene::Vector3 m_size{1, 1, 1};
};

/// A sphere of `radius` times the largest world scale on the centre.
class SphereCollider3D final : public Collider3D {
  public:
    PC_OBJECT_TYPE(SphereCollider3D, Collider3D)
    float radius() const { return m_radius; }
    bool setRadius(float radius);
    std::optional<RayHit3D> raycast(const scene::Ray& ray, float maxDistance) const override;

  private:
    float m_radius = 0.5f;
};

}  // namespace pc::physics
