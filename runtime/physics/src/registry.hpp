#pragma once

#include <algorithm>
#include <vector>

namespace pc::physics {
class Body;
class Collider;
class Collider3D;
}  // namespace pc::physics

namespace pc::physics::detail {

/// Every live body and collider in creation order, for the world's sync and
/// the queries. Main thread only.
std::vector<Body*>& bodies();
std::vector<Collider*>& colliders();
std::vector<Collider3D*>& colliders3d();

template <class T>
void unlist(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end())
        list.erase(it);
}

}  // namespace pc::physics::detail
