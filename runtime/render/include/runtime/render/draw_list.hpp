#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/content/asset.hpp"
#include "runtime/render/kernel.hpp"
#include "runtime/scene/matrix.hpp"

namespace pc::render {

/// One vertex after the kernel's vertex stage: clip-space position and the
/// attributes the rasterizer interpolates.
struct ClipVertex {
    scene::Vector4 position;
    scene::Vector2 uv;
    scene::Vector2 uv2;
    scene::Color color = scene::Color::white();
};

/// A run of triangles drawn with one material and kernel: `count` vertices
/// (three a triangle) from `first` in the list's vertices.
struct DrawItem {
    const SurfaceKernel* kernel = nullptr;
    const content::Material* material = nullptr;
    uint32_t first = 0;
    uint32_t count = 0;
};

/// The rasterizer's input: triangles in clip space, in the order they are
/// drawn (the caller sorts: queues, sorting orders, distances). Clearing keeps
/// the storage, so a list reused each frame allocates nothing once grown.
/// The materials must outlive the draw. Main thread.
class DrawList {
  public:
    /// Main thread. Drops every item, keeping the storage.
    void clear();
    /// Main thread. Adds a triangle list (every three vertices one triangle;
    /// a tail of one or two is ignored) drawn with the material's shader.
    /// An unknown shader (logged once) adds nothing and gives false.
    bool add(const content::Material& material, const scene::Matrix4x4& objectToClip,
             std::span<const Vertex> triangles);
    /// Main thread. The same with triangles as index triples into
    /// `vertices`; an index out of range refuses the whole call (false,
    /// logged).
    bool addIndexed(const content::Material& material, const scene::Matrix4x4& objectToClip,
                    std::span<const Vertex> vertices, std::span<const uint32_t> indices);
    /// Main thread. Adds triangles for a kernel directly (the material may be
    /// null for kernels that read none).
    bool add(const SurfaceKernel& kernel, const content::Material* material,
             const scene::Matrix4x4& objectToClip, std::span<const Vertex> triangles);

    const std::vector<DrawItem>& items() const { return m_items; }
    const std::vector<ClipVertex>& vertices() const { return m_vertices; }
    bool empty() const { return m_items.empty(); }

  private:
    template <class VertexAt>
    bool append(const SurfaceKernel& kernel, const content::Material* material,
                const scene::Matrix4x4& objectToClip, size_t count, VertexAt vertexAt);

    std::vector<DrawItem> m_items;
    std::vector<ClipVertex> m_vertices;
};

}  // namespace pc::render
