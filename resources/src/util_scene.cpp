#include "resources/util.hpp"

#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::resources {

scene::SceneObject* Util::Child(const scene::Transform* go, std::string_view subnode) {
    if (!go)
        return nullptr;
    scene::Transform* found = go->find(subnode);
    return found ? &found->sceneObject() : nullptr;
}

scene::SceneObject* Util::Child(const scene::SceneObject* go, std::string_view subnode) {
    return go ? Child(&go->transform(), subnode) : nullptr;
}

scene::SceneObject* Util::Peer(const scene::Transform* go, std::string_view subnode) {
    // A root has no parent to look under; that is "nothing", not a fault.
    return go ? Child(go->parent(), subnode) : nullptr;
}

scene::SceneObject* Util::Peer(const scene::SceneObject* go, std::string_view subnode) {
    return go ? Peer(&go->transform(), subnode) : nullptr;
}

void Util::ClearChild(scene::Transform* go) {
    if (!go)
        return;
    scene::Scene& owner = go->sceneObject().scene();
    // Destruction is deferred, so the child list stays as it is while we walk it.
    for (size_t i = go->childCount(); i-- > 0;) {
        if (scene::Transform* child = go->child(i))
            owner.destroy(child->sceneObject());
    }
}

}  // namespace pc::resources
