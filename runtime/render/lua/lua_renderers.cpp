/*
 * Exposes meshes, mesh filters and the renderer classes to scripts. Mesh lists cross as whole
 * values and are validated when assigned, with refusals turned into script errors. Object
 * references accept nil, which becomes a null pointer and clears the slot. Base classes are
 * registered ahead of the classes that name them, so the order of the blocks matters.
 */
#include <optional>
#include <vector>

#include "runtime/bind/bind.hpp"
#include "runtime/content/asset_store.hpp"
#include "runtime/render/lua/lua_render.hpp"
#include "runtime/render/mesh_renderer.hpp"
#include "runtime/render/renderer.hpp"

namespace pc::render::lua {

using content::Material;

void bindRenderers(bind::ModuleBuilder& module) {
    // The list getters return by value, so a script that edits a list it has read changes only its
    // copy and must assign the list back. Vertices go first when a mesh is built: the other lists
    // are measured against the vertex count.
    module.beginClass<Mesh, content::Asset>("Mesh")
        .staticFunction("New", [] { return content::AssetStore::add(std::make_unique<Mesh>("Mesh")); })
        .property(
            "vertices", [](const Mesh& m) { return m.positions(); },
            [](Mesh& m, std::vector<scene::Vector3> p) { m.setPositions(std::move(p)); })
        .property(
            "uv", [](const Mesh& m) { return m.uv(); },
            [](Mesh& m, std::vector<scene::Vector2> uv) {
                // The setter reports a wrong length by returning false; without this check the
                // script would not learn that its list was refused.
                if (!m.setUv(std::move(uv)))
                    throw bind::ScriptError("Mesh.uv: one entry per vertex is needed");
            })
        .property(
            "uv2", [](const Mesh& m) { return m.uv2(); },
            [](Mesh& m, std::vector<scene::Vector2> uv) {
                if (!m.setUv2(std::move(uv)))
                    throw bind::ScriptError("Mesh.uv2: one entry per vertex is needed");
            })
        .property(
            "colors", [](const Mesh& m) { return m.colors(); },
            [](Mesh& m, std::vector<scene::Color> c) {
                if (!m.setColors(std::move(c)))
                    throw bind::ScriptError("Mesh.colors: one entry per vertex is needed");
            })
        .property(
            "triangles",
            [](const Mesh& m) {
                // Converts the unsigned indices to the int that scripts read and write. Values
                // pass unchanged both ways, so index 0 is the first vertex although Lua lists
                // start at 1.
                std::vector<int> out(m.triangles().begin(), m.triangles().end());
                return out;
            },
            [](Mesh& m, std::vector<int> t) {
                // Collected aside first, so a bad entry halfway through raises before the mesh is
                // touched.
                std::vector<uint32_t> indices;
                for (int i : t) {
                    // Tested before the cast, which would turn -1 into 4294967295 and hide the
                    // real cause behind the range message below.
                    if (i < 0)
                        throw bind::ScriptError("Mesh.triangles: indices must not be negative");
                    indices.push_back(static_cast<uint32_t>(i));
                }
                if (!m.setTriangles(std::move(indices))) {
                    throw bind::ScriptError(
                        "Mesh.triangles: three indices a triangle, each below the vertex count");
                }
            })
        .method("Clear", [](Mesh& m) { m.clear(); });

    // Reading material is not a plain read: it makes the renderer's own copy the first time, which
    // is why its getter takes a non-const Renderer. Reading sharedMaterial makes no copy, so
    // changes through it reach every renderer sharing that material. Assigning either one does the
    // same thing: it sets the shared material and drops the own copy. sortingLayer reports the
    // object's layer and plays no part in the sort.
    module.beginClass<Renderer, scene::Behaviour>("Renderer")
        .property(
            "sortingOrder", [](const Renderer& r) { return r.sortingOrder(); },
            [](Renderer& r, int o) { r.setSortingOrder(o); })
        .property(
            "sharedMaterial", [](const Renderer& r) { return r.sharedMaterial(); },
            [](Renderer& r, std::optional<Material*> m) { r.setSharedMaterial(m.value_or(nullptr)); })
        .property(
            "material", [](Renderer& r) { return r.material(); },
            [](Renderer& r, std::optional<Material*> m) { r.setSharedMaterial(m.value_or(nullptr)); })
        .readOnly("sortingLayer", [](const Renderer& r) { return r.layer(); });

    module.beginClass<SpriteRenderer, Renderer>("SpriteRenderer")
        .property(
            "sprite", [](const SpriteRenderer& r) { return r.sprite(); },
            [](SpriteRenderer& r, std::optional<content::Sprite*> s) {
                // Nil leaves the renderer without a sprite.
                r.setSprite(s.value_or(nullptr));
            })
        .property(
            "color", [](const SpriteRenderer& r) { return r.color(); },
            [](SpriteRenderer& r, scene::Color c) { r.setColor(c); })
        .property(
            "flipX", [](const SpriteRenderer& r) { return r.flipX(); },
            [](SpriteRenderer& r, bool on) { r.setFlipX(on); })
        .property(
            "flipY", [](const SpriteRenderer& r) { return r.flipY(); },
            [](SpriteRenderer& r, bool on) { r.setFlipY(on); });

    // The filter holds the mesh for a plain MeshRenderer, while the skinned renderer below carries
    // its own as sharedMesh.
    module.beginClass<MeshFilter, scene::Component>("MeshFilter")
        .property(
            "mesh", [](const MeshFilter& f) { return f.mesh(); },
            [](MeshFilter& f, std::optional<Mesh*> m) { f.setMesh(m.value_or(nullptr)); });
    // Adds no members of its own, but scripts need the type, and SkinnedMeshRenderer names it as
    // its base.
    module.beginClass<MeshRenderer, Renderer>("MeshRenderer");
    module.beginClass<SkinnedMeshRenderer, MeshRenderer>("SkinnedMeshRenderer")
        .property(
            "sharedMesh", [](const SkinnedMeshRenderer& r) { return r.sharedMesh(); },
            [](SkinnedMeshRenderer& r, std::optional<Mesh*> m) {
                r.setSharedMesh(m.value_or(nullptr));
            });
}

}  // namespace pc::render::lua
