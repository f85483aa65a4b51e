#pragma once

namespace pc::physics {

/// Main thread. Registers the physics components with their file fields:
/// "Body" (type "static" | "kinematic" | "dynamic", mass, gravityScale,
/// fixedRotation, velocity), "BoxCollider" (isTrigger, offset, size),
/// "CircleCollider" (isTrigger, offset, radius), "PolygonCollider"
/// (isTrigger, offset, paths: a list of lists of [x, y]), "BoxCollider3D"
/// (isTrigger, center, size), "SphereCollider3D" (isTrigger, center, radius),
/// "HookLog". A refused value is a file error naming the field. Idempotent.
void registerPhysicsComponents();

}  // namespace pc::physics
