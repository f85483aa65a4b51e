/*
 * Holds the settings of bodies and 2D colliders and works out collider shapes in world space,
 * without calling Box2D itself. Objects enter process-wide lists when constructed and leave them
 * when destroyed. Changes are recorded in per-object serials, a velocity flag and the process-wide
 * counter, from which the world learns what to sync. For geometry, a collider first reduces its
 * transform to a 2D placement, then its shape class turns that into a circle or into outlines and
 * convex pieces, or names a problem. Bounds and point tests use that same result, so the problem
 * text must be checked before the geometry.
 */
#include <cmath>

#include "registry.hpp"
#include "runtime/physics/body.hpp"
#include "runtime/physics/collider.hpp"
#include "runtime/physics/world.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::physics {

using scene::Vector2;
using scene::Vector3;

namespace detail {
// Never freed: a scene kept in a static may destroy its components after
// every other static is gone.
std::vector<Body*>& bodies() {
    static auto* list = new std::vector<Body*>;
    return *list;
}
std::vector<Collider*>& colliders() {
    static auto* list = new std::vector<Collider*>;
    return *list;
}
std::vector<Collider3D*>& colliders3d() {
    static auto* list = new std::vector<Collider3D*>;
    return *list;
}
}  // namespace detail

uint64_t& physicsSerial() {
    static uint64_t serial = 1;
    return serial;
}

namespace {

bool finite(Vector2 v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}

// Counterclockwise, angle in radians.
Vector2 rotate(Vector2 v, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {c * v.x - s * v.y, s * v.x + c * v.y};
}

// A local shape point (relative to the offset) placed in the world.
Vector2 place(const Placement& p, Vector2 q) {
    // Scale comes first, then rotation, then the move to the center, which already contains the
    // offset. With center (1, 0), scale (2, 1) and a quarter turn, the point (0.5, 0) becomes (1,
    // 0), then (0, 1), then (1, 1). An angle of exactly 0 skips the trigonometry.
    if (p.angle == 0)
        return {p.center.x + p.scale.x * q.x, p.center.y + p.scale.y * q.y};
    return p.center + rotate({p.scale.x * q.x, p.scale.y * q.y}, p.angle);
}

}  // namespace

// ------------------------------------------------------------------ Body

std::string_view bodyTypeName(BodyType type) {
    switch (type) {
        case BodyType::Static:
            return "static";
        case BodyType::Kinematic:
            return "kinematic";
        case BodyType::Dynamic:
            return "dynamic";
    }
    // Reached only by a value outside the enum.
    return "dynamic";
}

// Matches the exact names that bodyTypeName gives, case included, so the two cannot drift apart.
// The output is untouched when nothing matches.
bool parseBodyType(std::string_view text, BodyType& out) {
    for (BodyType t : {BodyType::Static, BodyType::Kinematic, BodyType::Dynamic}) {
        if (text == bodyTypeName(t)) {
            out = t;
            return true;
        }
    }
    return false;
}

Body::Body() {
    detail::bodies().push_back(this);
    ++physicsSerial();
}

Body::~Body() {
    detail::unlist(detail::bodies(), this);
    ++physicsSerial();
}

// Setting the present type again counts as no change, which spares a sync.
void Body::setBodyType(BodyType type) {
    if (type == m_type)
        return;
    m_type = type;
    ++m_serial;
    ++physicsSerial();
}

// Raises only the body's own serial; the process-wide counter stays as it is, since mass moves no
// shape. The gravity scale and fixed rotation are handled the same way.
bool Body::setMass(float mass) {
    if (!std::isfinite(mass) || mass <= 0)
        return false;
    m_explicitMass = mass;
    ++m_serial;
    return true;
}

bool Body::setGravityScale(float scale) {
    if (!std::isfinite(scale))
        return false;
    m_gravityScale = scale;
    ++m_serial;
    return true;
}

void Body::setFixedRotation(bool fixed) {
    if (fixed == m_fixedRotation)
        return;
    m_fixedRotation = fixed;
    ++m_serial;
}

bool Body::setVelocity(Vector2 velocity) {
    if (!finite(velocity))
        return false;
    m_velocity = velocity;
    // One flag covers linear and angular velocity, so whoever reads it has to take both values. It
    // is raised even when the value is the same as before.
    m_velocityChanged = true;
    return true;
}

bool Body::setAngularVelocity(float degreesPerSecond) {
    if (!std::isfinite(degreesPerSecond))
        return false;
    m_angularVelocity = degreesPerSecond;
    m_velocityChanged = true;
    return true;
}

// Only records the target; the transform, and so position(), stays as it was until a step carries
// out the move. A second call before then replaces the first target.
bool Body::moveTo(Vector2 target) {
    if (!finite(target))
        return false;
    m_moveTarget = target;
    return true;
}

Vector2 Body::position() const {
    const Vector3 p = transform().position();
    return {p.x, p.y};
}

void Body::onEnable() {
    ++physicsSerial();
}

void Body::onDisable() {
    ++physicsSerial();
}

// Starts at the object itself and climbs the parents, so the nearest body wins and a body on the
// collider's own object comes first. Whether that body is enabled is not tested here.
Body* findBody(const scene::SceneObject& object) {
    for (const scene::Transform* t = &object.transform(); t; t = t->parent()) {
        if (Body* b = t->sceneObject().getComponent<Body>())
            return b;
    }
    return nullptr;
}

// -------------------------------------------------------------- Collider

bool Placement::finite() const {
    // Qualified because this member's own name hides the free finite functions.
    return physics::finite(center) && std::isfinite(angle) && physics::finite(scale);
}

// Reduces a 3D rotation to an angle in radians about z, taken from where the x axis lands in the
// xy plane. The early answer is exactly 0 for an unrotated object, which place relies on for its
// short path.
float zAngle(scene::Quaternion rotation) {
    if (rotation.x == 0 && rotation.y == 0 && rotation.z == 0)
        return 0;
    const Vector3 x = rotation * Vector3{1, 0, 0};
    if (x.x * x.x + x.y * x.y > 1e-12f)
        return std::atan2(x.y, x.x);
    // The x axis now points along z and has no direction in the plane, as after a quarter turn
    // about y. The y axis serves instead: turned by an angle a it is (-sin a, cos a), hence the
    // swapped and negated arguments.
    const Vector3 y = rotation * Vector3{0, 1, 0};
    return std::atan2(-y.x, y.y);
}

Collider::Collider() {
    detail::colliders().push_back(this);
    ++physicsSerial();
}

Collider::~Collider() {
    detail::unlist(detail::colliders(), this);
    ++physicsSerial();
}

// Every change that affects a collider's shape or trigger state has to end here: the first count
// marks this collider, the second tells queries that a sync is due.
void Collider::changed() {
    ++m_serial;
    ++physicsSerial();
}

void Collider::setTrigger(bool trigger) {
    if (trigger == m_trigger)
        return;
    m_trigger = trigger;
    changed();
}

bool Collider::setOffset(Vector2 offset) {
    if (!finite(offset))
        return false;
    m_offset = offset;
    changed();
    return true;
}

Body* Collider::attachedBody() const {
    return findBody(sceneObject());
}

Placement Collider::placement() const {
    const scene::Transform& t = transform();
    const Vector3 s = t.lossyScale();
    const scene::Quaternion r = t.rotation();
    Vector3 c = t.position();
    // The offset is scaled and rotated in full 3D before z is dropped, so a tilted object shifts
    // its collider as it would a child at that spot.
    if (m_offset.x != 0 || m_offset.y != 0)
        c += r * Vector3::scale(s, {m_offset.x, m_offset.y, 0});
    return {{c.x, c.y}, zAngle(r), {s.x, s.y}};
}

// Unlike overlapPoint, this also answers for a disabled collider. A shape with a problem gives an
// empty rectangle at the placement's center.
scene::Rect Collider::worldBounds() const {
    const Placement p = placement();
    const WorldShape shape = shapeAt(p);
    if (!shape.problem.empty() || !p.finite())
        return {p.center.x, p.center.y, 0, 0};
    if (shape.circle) {
        // Lower corner, then width and height: center (1, 2) with radius 0.5 gives (0.5, 1.5, 1,
        // 1).
        return {shape.center.x - shape.radius, shape.center.y - shape.radius, 2 * shape.radius,
                2 * shape.radius};
    }
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const Path& piece : shape.paths) {
        for (Vector2 v : piece) {
            x0 = std::fmin(x0, v.x), y0 = std::fmin(y0, v.y);
            x1 = std::fmax(x1, v.x), y1 = std::fmax(y1, v.y);
        }
    }
    // Still the starting infinities, so there was no point to enclose.
    if (x0 > x1)
        return {p.center.x, p.center.y, 0, 0};
    return scene::Rect::minMax(x0, y0, x1, y1);
}

bool Collider::overlapPoint(Vector2 point) const {
    if (!isActiveAndEnabled() || !sceneObject().alive() || !finite(point))
        return false;
    const Placement p = placement();
    if (!p.finite())
        return false;
    const WorldShape shape = shapeAt(p);
    if (!shape.problem.empty())
        return false;
    // Squared lengths avoid a root, and a point exactly on the rim counts as inside.
    if (shape.circle)
        return (point - shape.center).sqrMagnitude() <= shape.radius * shape.radius;
    return pathsContain(shape.paths, point);
}

void Collider::onEnable() {
    ++physicsSerial();
}

void Collider::onDisable() {
    ++physicsSerial();
}

// ----------------------------------------------------------------- shapes

namespace {
// The number in the text repeats World::kLinearSlop, so both have to change together.
constexpr const char* kUnderSlop = "a size under the linear slop (0.005)";
}

// A size of 0 is accepted here and stored; it is shapeAt that reports such a box as too small.
bool BoxCollider::setSize(Vector2 size) {
    if (!finite(size) || size.x < 0 || size.y < 0)
        return false;
    m_size = size;
    changed();
    return true;
}

WorldShape BoxCollider::shapeAt(const Placement& p) const {
    WorldShape shape;
    // Absolute values, because a mirrored object has a negative scale. A box of size 1 at scale
    // 0.004 measures 0.004 and is refused; the negated tests below refuse NaN as well.
    const float w = std::fabs(m_size.x * p.scale.x), h = std::fabs(m_size.y * p.scale.y);
    if (!(w >= World::kLinearSlop) || !(h >= World::kLinearSlop)) {
        shape.problem = kUnderSlop;
        return shape;
    }
    const float hx = m_size.x * 0.5f, hy = m_size.y * 0.5f;
    Path corners{place(p, {-hx, -hy}), place(p, {hx, -hy}), place(p, {hx, hy}),
                 place(p, {-hx, hy})};
    shape.center = p.center;
    // The copy has to come before the move on the next line, which empties the corners. A box is
    // already convex, so its outline is also its only piece.
    shape.paths = {corners};
    shape.pieces = {std::move(corners)};
    return shape;
}

bool CircleCollider::setRadius(float radius) {
    if (!std::isfinite(radius) || radius < 0)
        return false;
    m_radius = radius;
    changed();
    return true;
}

WorldShape CircleCollider::shapeAt(const Placement& p) const {
    WorldShape shape;
    shape.circle = true;
    shape.center = p.center;
    // The larger absolute scale keeps the shape a circle: radius 0.5 at scale (2, -3) gives 1.5.
    shape.radius = m_radius * std::fmax(std::fabs(p.scale.x), std::fabs(p.scale.y));
    if (!(shape.radius >= World::kLinearSlop))
        shape.problem = kUnderSlop;
    return shape;
}

PolygonCollider::PolygonCollider() {
    // Starts as a unit square around the object. The base constructor has already raised the
    // process-wide counter, so only the split is needed.
    m_paths = {{{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}}};
    split();
}

// All points are checked before anything is stored, so one bad point leaves every path as it was.
// True means stored, not usable: crossing or flat paths are noted by split and reported by
// shapeAt.
bool PolygonCollider::setPaths(std::vector<Path> paths) {
    for (const Path& path : paths) {
        for (Vector2 v : path) {
            if (!finite(v))
                return false;
        }
    }
    m_paths = std::move(paths);
    split();
    changed();
    return true;
}

bool PolygonCollider::setPath(size_t index, Path path) {
    // Works on a copy, so a refusal in setPaths leaves the present paths alone.
    std::vector<Path> paths = m_paths;
    if (index >= paths.size())
        paths.resize(index + 1);
    paths[index] = std::move(path);
    return setPaths(std::move(paths));
}

// Must run whenever m_paths changes, since m_pieces and m_problem are derived from it. It stops at
// the first bad path and may leave pieces of earlier ones behind; shapeAt looks at the problem
// first and never uses them.
void PolygonCollider::split() {
    m_pieces.clear();
    m_problem.clear();
    if (m_paths.empty())
        m_problem = "no path";
    for (size_t i = 0; i < m_paths.size() && m_problem.empty(); ++i) {
        if (!isSimplePath(m_paths[i])) {
            m_problem = "path " + std::to_string(i) + " is not simple";
            break;
        }
        std::vector<Path> pieces = convexPieces(m_paths[i]);
        if (pieces.empty()) {
            m_problem = "path " + std::to_string(i) + " has no area";
            break;
        }
        for (Path& piece : pieces)
            m_pieces.push_back(std::move(piece));
    }
}

WorldShape PolygonCollider::shapeAt(const Placement& p) const {
    WorldShape shape;
    shape.center = p.center;
    shape.problem = m_problem;
    if (!shape.problem.empty())
        return shape;
    for (const Path& path : m_paths) {
        Path placed;
        for (Vector2 v : path)
            placed.push_back(place(p, v));
        shape.paths.push_back(std::move(placed));
    }
    for (const Path& piece : m_pieces) {
        Path placed;
        for (Vector2 v : piece)
            placed.push_back(place(p, v));
        // Tested after placing, because the split is done in local units and cannot know that the
        // object's scale shrinks a piece too far. One bad piece refuses the whole collider, so it
        // never ends up with holes.
        if (std::string why = convexPieceProblem(placed, World::kLinearSlop); !why.empty()) {
            shape.problem = "a piece with " + why;
            shape.pieces.clear();
            return shape;
        }
        shape.pieces.push_back(std::move(placed));
    }
    return shape;
}

}  // namespace pc::physics
