#pragma once

#include <cstdint>
#include <vector>

#include "runtime/content/asset.hpp"
#include "runtime/render/camera.hpp"
#include "runtime/render/draw_list.hpp"
#include "runtime/scene/component.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::render {

/// Base of everything a camera draws: an enabled flag, a sorting order, the
/// materials and the object's layer. A camera culls renderers by layer,
/// sorts them (render queue, then sorting order, then distance along the
/// view axis: near to far below queue 2500, far to near from it, then
/// creation) and lets each submit its triangles to the frame's draw list.
/// Main thread only.
class Renderer : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(Renderer, scene::Behaviour)

    /// Render queues from this one up are drawn far to near.
    static constexpr int kTransparentQueue = 2500;

    Renderer();
    ~Renderer() override;

    /// Main thread. Every renderer that exists, in creation order.
    static const std::vector<Renderer*>& all();

    int sortingOrder() const { return m_sortingOrder; }
    void setSortingOrder(int order) { m_sortingOrder = order; }
    /// The object's layer, which cameras' culling masks test.
    int layer() const { return sceneObject().layer(); }

    /// The first shared material (nullptr when none is set).
    content::Material* sharedMaterial() const;
    /// Main thread. Makes it the only shared material; an own copy made
    /// earlier is dropped.
    void setSharedMaterial(content::Material* material);
    const std::vector<scene::Handle<content::Material>>& sharedMaterials() const {
        return m_shared;
    }
    void setSharedMaterials(std::vector<scene::Handle<content::Material>> materials);
    /// Main thread. The renderer's own copy of its first material, made on
    /// the first request from the shared one (or the default) and the same
    /// object after; changes to it touch this renderer only. The asset store
    /// holds it until the renderer goes.
    content::Material* material();
    /// The material drawn with: the own copy when made, else the first
    /// shared one, else the kind's default (may be nullptr: nothing drawn).
    const content::Material* drawMaterial() const;
    /// The material for the kind when none is set.
    virtual const content::Material* defaultMaterial() const { return nullptr; }
    /// Main thread. The queue drawn in: the material's, or its kernel's when
    /// the material leaves it (-1); 2000 without a material.
    int renderQueue() const;

    /// Main thread. Adds this renderer's triangles for the camera's view.
    virtual void submit(const CameraView& view, DrawList& list) = 0;
    /// The world point distances are measured to.
    virtual scene::Vector3 sortPoint() const;

    /// Creation order among renderers.
    uint64_t serial() const { return m_serial; }

  protected:
    /// The materials drawn, own copy first (empty: nothing to draw).
    void drawMaterials(std::vector<const content::Material*>& out) const;

  private:
    int m_sortingOrder = 0;
    std::vector<scene::Handle<content::Material>> m_shared;
    scene::Handle<content::Material> m_own;
    uint64_t m_serial = 0;
};

/// Draws a sprite as a quad around its pivot: tinted, optionally mirrored
/// across x or y. The default material uses "Builtin/Sprite". Under an
/// orthographic camera it ignores the near plane (a sprite in the camera's
/// own plane still shows). Main thread only.
class SpriteRenderer : public Renderer {
  public:
    PC_OBJECT_TYPE(SpriteRenderer, Renderer)
    SpriteRenderer();
    ~SpriteRenderer() override;

    content::Sprite* sprite() const { return m_sprite.get(); }
    void setSprite(content::Sprite* sprite) { m_sprite = sprite; }
    scene::Color color() const { return m_color; }
    void setColor(scene::Color c) { m_color = c; }
    bool flipX() const { return m_flipX; }
    void setFlipX(bool on) { m_flipX = on; }
    bool flipY() const { return m_flipY; }
    void setFlipY(bool on) { m_flipY = on; }

    /// Main thread. The material every sprite renderer without one uses.
    static content::Material& defaultSpriteMaterial();
    const content::Material* defaultMaterial() const override { return &defaultSpriteMaterial(); }
    void submit(const CameraView& view, DrawList& list) override;

  private:
    scene::Handle<content::Sprite> m_sprite;
    scene::Color m_color = scene::Color::white();
    bool m_flipX = false;
    bool m_flipY = false;
    // The drawn material with the sprite's texture as its main texture,
    // refreshed at each submit (the renderer's material stays untouched).
    std::unique_ptr<content::Material> m_drawn;
    const content::Material* m_drawnFrom = nullptr;
    std::vector<Vertex> m_scratch;
};

}  // namespace pc::render
