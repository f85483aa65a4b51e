/*
 * Collects triangles for drawing: vertices go through the kernel's vertex step at once and are
 * stored in clip space, and each item records a kernel, a material and a range of that shared
 * vertex array. The overloads taking a material look its kernel up first, then all paths end in
 * append().
 */
#include "runtime/render/draw_list.hpp"

#include <string>

#include "raster_internal.hpp"
#include "runtime/app/log.hpp"

namespace pc::render {

namespace {

// The surface kernel a material draws with; null (logged) when it has none.
// The last one found is kept: draws of one shader come in long runs.
const SurfaceKernel* kernelFor(const content::Material& material) {
    static struct {
        std::string shader;
        unsigned generation = 0;
        const SurfaceKernel* kernel = nullptr;
    } last;
    // The generation test comes before the cached pointer is reused, since a kernel taken out of
    // the registry may be gone. The null test is needed too: the registry's generation also starts
    // at 0.
    if (last.kernel && last.generation == detail::kernelGeneration() &&
        last.shader == material.shader())
        return last.kernel;
    // Failures are not cached, so each such draw looks the name up again.
    if (!knownShader(material.shader()))
        return nullptr;
    const SurfaceKernel* kernel = findSurfaceKernel(material.shader());
    if (!kernel) {
        app::Log::warning(
            "render: shader '{}' of material '{}' is a full-screen pass; it draws no "
            "triangles",
            material.shader(), material.name());
        return nullptr;
    }
    last.shader = material.shader();
    last.generation = detail::kernelGeneration();
    last.kernel = kernel;
    return kernel;
}

}  // namespace

// Both go together, because items refer to vertices by position.
void DrawList::clear() {
    m_items.clear();
    m_vertices.clear();
}

template <class VertexAt>
bool DrawList::append(const SurfaceKernel& kernel, const content::Material* material,
                      const scene::Matrix4x4& objectToClip, size_t count, VertexAt vertexAt) {
    // An incomplete last triangle is dropped: 8 vertices become 6. Nothing left to draw still
    // counts as success.
    count -= count % 3;
    if (count == 0)
        return true;
    DrawItem item;
    // Only addresses are stored, so kernel and material must outlive the use of the item.
    item.kernel = &kernel;
    item.material = material;
    item.first = static_cast<uint32_t>(m_vertices.size());
    item.count = static_cast<uint32_t>(count);
    for (size_t i = 0; i < count; ++i) {
        Vertex v = vertexAt(i);
        const scene::Vector4 clip = kernel.vertex(material, objectToClip, v);
        m_vertices.push_back({clip, v.uv, v.uv2, v.color});
    }
    m_items.push_back(item);
    return true;
}

bool DrawList::add(const SurfaceKernel& kernel, const content::Material* material,
                   const scene::Matrix4x4& objectToClip, std::span<const Vertex> triangles) {
    return append(kernel, material, objectToClip, triangles.size(),
                  [&](size_t i) { return triangles[i]; });
}

bool DrawList::add(const content::Material& material, const scene::Matrix4x4& objectToClip,
                   std::span<const Vertex> triangles) {
    const SurfaceKernel* kernel = kernelFor(material);
    return kernel && add(*kernel, &material, objectToClip, triangles);
}

bool DrawList::addIndexed(const content::Material& material, const scene::Matrix4x4& objectToClip,
                          std::span<const Vertex> vertices, std::span<const uint32_t> indices) {
    // Every index is checked before anything is appended, so a bad one leaves the list unchanged.
    // With 4 vertices, index 4 already fails.
    for (uint32_t i : indices) {
        if (i >= vertices.size()) {
            app::Log::error("render: material '{}': index {} past the {} vertices; nothing drawn",
                            material.name(), i, vertices.size());
            return false;
        }
    }
    const SurfaceKernel* kernel = kernelFor(material);
    // Vertices are expanded per index, so one shared by two triangles is transformed and stored
    // twice.
    return kernel && append(*kernel, &material, objectToClip, indices.size(),
                            [&](size_t i) { return vertices[indices[i]]; });
}

}  // namespace pc::render
