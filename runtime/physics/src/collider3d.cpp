/*
 * Intersects rays with boxes and spheres placed by their object's transform. Construction enters a
 * collider in a process-wide list and destruction takes it out. Setters refuse bad values without
 * changing anything, and the transform is read at each cast, so there is nothing to bring up to
 * date after a move. Both casts report only hits from outside the shape.
 */
#include "runtime/physics/collider3d.hpp"

#include <cmath>

#include "registry.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::physics {

using scene::Vector3;

namespace {

bool finite(Vector3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

float axis(Vector3 v, int i) {
    return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}

}  // namespace

Collider3D::Collider3D() {
    detail::colliders3d().push_back(this);
}

// Without this the list would keep a dangling pointer for later users.
Collider3D::~Collider3D() {
    detail::unlist(detail::colliders3d(), this);
}

bool Collider3D::setCenter(Vector3 center) {
    if (!finite(center))
        return false;
    m_center = center;
    return true;
}

// Zero is allowed on an axis; a negative size is refused because it would put the low face above
// the high one.
bool BoxCollider3D::setSize(Vector3 size) {
    if (!finite(size) || size.x < 0 || size.y < 0 || size.z < 0)
        return false;
    m_size = size;
    return true;
}

std::optional<RayHit3D> BoxCollider3D::raycast(const scene::Ray& ray, float maxDistance) const {
    const scene::Transform& t = transform();
    const Vector3 s = t.lossyScale();
    const scene::Quaternion r = t.rotation();
    // The scale is divided by below, so a flattened box is left out first; the negated test also
    // catches NaN.
    if (!(std::fabs(s.x) > 1e-12f && std::fabs(s.y) > 1e-12f && std::fabs(s.z) > 1e-12f))
        return std::nullopt;
    // The ray in the box's own frame: the parameter stays the world distance.
    const Vector3 o0 = r.inverse() * (ray.origin - t.position());
    const Vector3 d0 = r.inverse() * ray.direction;
    const Vector3 o{o0.x / s.x, o0.y / s.y, o0.z / s.z};
    const Vector3 d{d0.x / s.x, d0.y / s.y, d0.z / s.z};
    const Vector3 half = m_size * 0.5f;
    // Slab method: the ray is inside the box between the latest entry and the earliest exit over
    // the three axes. For a box of size 2 at the origin and a ray from x = -5 along +x, the faces
    // at -1 and 1 give 4 and 6, so the hit is at distance 4.
    float enter = -INFINITY, exit = INFINITY;
    int enterAxis = -1;
    float enterSign = 0;
    for (int i = 0; i < 3; ++i) {
        const float lo = axis(center(), i) - axis(half, i), hi = axis(center(), i) + axis(half, i);
        const float oi = axis(o, i), di = axis(d, i);
        // Parallel to this pair of faces: dividing would give infinities or NaN, so the origin
        // alone decides.
        if (std::fabs(di) < 1e-20f) {
            if (oi < lo || oi > hi)
                return std::nullopt;
            continue;
        }
        float t0 = (lo - oi) / di, t1 = (hi - oi) / di;
        float sgn = -1;
        if (t0 > t1) {
            std::swap(t0, t1);
            sgn = 1;
        }
        if (t0 > enter) {
            enter = t0;
            enterAxis = i;
            enterSign = sgn;
        }
        exit = std::fmin(exit, t1);
    }
    // From inside (or behind) the box misses it.
    if (enterAxis < 0 || enter < 0 || enter > exit || enter > maxDistance)
        return std::nullopt;
    Vector3 n{};
    (enterAxis == 0 ? n.x : enterAxis == 1 ? n.y : n.z) = enterSign;
    // Dividing by the scale flips the sign on a mirrored axis; normalizing then removes the size.
    const Vector3 nw = (r * Vector3{n.x / s.x, n.y / s.y, n.z / s.z}).normalized();
    return RayHit3D{enter, ray.getPoint(enter), nw, const_cast<BoxCollider3D*>(this)};
}

bool SphereCollider3D::setRadius(float radius) {
    if (!std::isfinite(radius) || radius < 0)
        return false;
    m_radius = radius;
    return true;
}

std::optional<RayHit3D> SphereCollider3D::raycast(const scene::Ray& ray, float maxDistance) const {
    const scene::Transform& t = transform();
    const Vector3 s = t.lossyScale();
    // The largest absolute scale is used, so an unevenly scaled object still has a round sphere.
    const float radius =
        m_radius * std::fmax(std::fabs(s.x), std::fmax(std::fabs(s.y), std::fabs(s.z)));
    if (!(radius > 0))
        return std::nullopt;
    const Vector3 c = t.transformPoint(center());
    const Vector3 m = ray.origin - c;
    // Quadratic with the leading term taken as 1, which needs a unit direction. Radius 1 at the
    // origin, ray from x = -3 along +x: b = -3, cc = 8, disc = 1, distance 3 - 1 = 2.
    const float b = Vector3::dot(m, ray.direction);
    const float cc = Vector3::dot(m, m) - radius * radius;
    if (cc <= 0)
        return std::nullopt;  // from inside
    const float disc = b * b - cc;
    // Starting outside, a positive b means the sphere lies behind.
    if (b > 0 || disc < 0)
        return std::nullopt;
    const float dist = -b - std::sqrt(disc);
    if (dist < 0 || dist > maxDistance)
        return std::nullopt;
    const Vector3 p = ray.getPoint(dist);
    return RayHit3D{dist, p, (p - c).normalized(), const_cast<SphereCollider3D*>(this)};
}

}  // namespace pc::physics
