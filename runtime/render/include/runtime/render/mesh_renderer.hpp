#pragma once

#include <vector>

#include "runtime/render/mesh.hpp"
#include "runtime/render/renderer.hpp"

namespace pc::render {

/// Holds the mesh a MeshRenderer on the same object draws. Main thread only.
class MeshFilter : public scene::Component {
  public:
    PC_OBJECT_TYPE(MeshFilter, scene::Component)
    Mesh* mesh() const { return m_mesh.get(); }
    void setMesh(Mesh* mesh) { m_mesh = mesh; }

  private:
    scene::Handle<Mesh> m_mesh;
};

/// Draws a mesh once per material. Main thread only.
class MeshRenderer : public Renderer {
  public:
    PC_OBJECT_TYPE(MeshRenderer, Renderer)
    void submit(const CameraView& view, DrawList& list) override;

  protected:
    /// The mesh drawn: the MeshFilter's on the same object.
    virtual Mesh* drawnMesh() const;
    void submitMesh(const Mesh& mesh, const CameraView& view, DrawList& list);

  private:
    std::vector<Vertex> m_scratch;
    std::vector<const content::Material*> m_materials;
};

/// A mesh renderer holding its own mesh, drawn in its rest pose: there is no
/// skinning, so the bones never move it. Main thread only.
class SkinnedMeshRenderer : public MeshRenderer {
  public:
    PC_OBJECT_TYPE(SkinnedMeshRenderer, MeshRenderer)
    Mesh* sharedMesh() const { return m_mesh.get(); }
    void setSharedMesh(Mesh* mesh) { m_mesh = mesh; }

  protected:
    Mesh* drawnMesh() const override { return m_mesh.get(); }

  private:
    scene::Handle<Mesh> m_mesh;
};

}  // namespace pc::render
