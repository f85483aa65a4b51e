#pragma once

namespace pc::bind {
class ModuleBuilder;
}

namespace pc::physics::lua {

/// Main thread. The physics classes in `module`: Body, Collider,
/// BoxCollider, CircleCollider, PolygonCollider, Contact (a shared copy of a
/// contact report whose object references read nil once gone), the static
/// library Physics (RayCast, CollidersAt) with its hit RaycastHit, and for ray
/// casts only BoxCollider3D, SphereCollider3D and Physics3D.RayCast with its
/// hit RaycastHit3D. Component and Behaviour must be registered.
void bindPhysics(bind::ModuleBuilder& module);

}  // namespace pc::physics::lua
