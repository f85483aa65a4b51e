#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/physics/geometry.hpp"
#include "runtime/scene/component.hpp"
#include "runtime/scene/math.hpp"

namespace pc::physics {

class Body;

/// Where a collider's shape sits in the world: the offset through the world
/// matrix, the world z angle (radians) and the world scale (x, y).
struct Placement {
    scene::Vector2 center;
    float angle = 0;
    scene::Vector2 scale{1, 1};
    /// Every value finite.
    bool finite() const;
};

/// Any thread. The world z angle of a rotation in radians: the angle of the
/// rotated x axis in the xy plane (of the rotated y axis when x points along
/// z), so a turn about x alone keeps 0.
float zAngle(scene::Quaternion rotation);

/// A collider's shape in the world: convex pieces for the simulation, paths
/// for point tests, or a circle.
struct WorldShape {
    bool circle = false;
    scene::Vector2 center;
    float radius = 0;
    std::vector<Path> pieces;
    std::vector<Path> paths;
    /// Why the shape cannot be simulated; empty when it can.
    std::string problem;
};

/// A 2D collider: the shape the world simulates on the body of its object (or
/// nearest ancestor), or, without a body, a static shape following its object
/// that meets no static collider. Disabled or inactive, it is not simulated
/// and not found by queries. Main thread only.
class Collider : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(Collider, scene::Behaviour)

    Collider();
    ~Collider() override;

    bool isTrigger() const { return m_trigger; }
    void setTrigger(bool trigger);
    scene::Vector2 offset() const { return m_offset; }
    /// False (unchanged) for a non-finite offset.
    bool setOffset(scene::Vector2 offset);

    /// The body it uses (see findBody), or nullptr.
    Body* attachedBody() const;
    /// Main thread. Where its shape sits now.
    Placement placement() const;
    /// Main thread. The shape in the world now.
    WorldShape worldShape() const { return shapeAt(placement()); }
    /// Main thread. The world bounds of the shape now; an empty rectangle at
    /// the object for a shape with a problem.
    scene::Rect worldBounds() const;
    /// Main thread. Whether the world point lies inside (polygons by their
    /// paths); false when disabled, inactive or unusable.
    bool overlapPoint(scene::Vector2 point) const;

    /// The shape at a placement (what the world builds fixtures from).
    virtual WorldShape shapeAt(const Placement& placement) const = 0;
    /// Bumped by every change of shape or setting.
    uint64_t serial() const { return m_serial; }

    void onEnable() override;
    void onDisable() override;

  protected:
    void changed();

  private:
    friend class World;
    bool m_trigger = false;
    scene::Vector2 m_offset;
    uint64_t m_serial = 1;
    std::string m_warned;  ///< the problem last warned about
    // The world's record of this collider, kept for its next sync.
    void* m_record = nullptr;
    const void* m_recordOwner = nullptr;
};

/// A rectangle of `size` (before the world scale) centred on the offset.
class BoxCollider final : public Collider {
  public:
    PC_OBJECT_TYPE(BoxCollider, Collider)
    scene::Vector2 size() const { return m_size; }
    /// Any time; false (unchanged) for a negative or non-finite size.
    bool setSize(scene::Vector2 size);
    WorldShape shapeAt(const Placement& placement) const override;

  private:
    scene::Vector2 m_size{1, 1};
};

/// A circle of `radius` (times the larger world scale) on the offset.
class CircleCollider final : public Collider {
  public:
    PC_OBJECT_TYPE(CircleCollider, Collider)
    float radius() const { return m_radius; }
    /// False (unchanged) for a negative or non-finite radius.
    bool setRadius(float radius);
    WorldShape shapeAt(const Placement& placement) const override;

  private:
    float m_radius = 0.5f;
};

/// One or more closed paths (local points, possibly concave). Each simple path
/// is split into convex pieces of at most 8 points; a path that crosses
/// itself or has no area makes the collider unusable (a warning names the
/// object). Point tests use the paths with the crossing-number rule.
class PolygonCollider final : public Collider {
  public:
    PC_OBJECT_TYPE(PolygonCollider, Collider)
    PolygonCollider();
    const std::vector<Path>& paths() const { return m_paths; }
    size_t pathCount() const { return m_paths.size(); }
    /// False (unchanged) for a path with a non-finite point.
    bool setPaths(std::vector<Path> paths);
    bool setPath(size_t index, Path path);
    WorldShape shapeAt(const Placement& placement) const override;

  private:
    std::vector<Path> m_paths;
    // Local convex pieces of each path, or the problem of the first bad one.
    std::vector<Path> m_pieces;
    std::string m_problem;
    void split();
};

}  // namespace pc::physics
