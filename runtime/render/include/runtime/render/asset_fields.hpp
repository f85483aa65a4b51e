#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "runtime/content/asset.hpp"
#include "runtime/render/mesh.hpp"
#include "runtime/scene/asset_source.hpp"

namespace pc::render {

// Asset fields of scene and template files. A value names an asset as
// "name" (the file's own bundle) or "bundle@name" (a loaded bundle); for
// materials and meshes it may also be the asset itself, inline, as a JSON
// object (a material as its bundle entry is written; a mesh as Mesh::read
// takes it), made when the file is built and held by the component. A field
// takes one value or a list of them. A name finding nothing throws
// std::runtime_error naming the kind and the name, which the file loader
// reports with the field.

/// Main thread, while a file is built. One named asset of type `type`.
scene::Object* findNamedAsset(const nlohmann::json& value, const scene::TypeInfo& type);

/// Main thread, while a file is built. A material: named, or inline.
content::Material* readMaterial(const nlohmann::json& value);
/// Main thread, while a file is built. A mesh: named, or inline.
Mesh* readMesh(const nlohmann::json& value);

/// Main thread, while a file is built. One value or a list of values, each
/// read by `read`.
template <class T, class Read>
std::vector<scene::Handle<T>> readAssetList(const nlohmann::json& value, Read read) {
    std::vector<scene::Handle<T>> out;
    if (value.is_array()) {
        for (const nlohmann::json& v : value)
            out.emplace_back(read(v));
    } else {
        out.emplace_back(read(value));
    }
    return out;
}

/// Main thread, while a file is built. A named asset of kind T.
template <class T>
T* readNamedAsset(const nlohmann::json& value) {
    return static_cast<T*>(findNamedAsset(value, T::staticType()));
}

}  // namespace pc::render
