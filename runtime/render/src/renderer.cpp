/*
 * Turns sprite and mesh renderers into entries of a DrawList and decides which materials they draw
 * with. The base class keeps a list of shared materials and, once material() is called, a private
 * copy that takes the place of the first one. On submit, a renderer picks its materials, fills a
 * scratch vertex buffer it keeps between draws, and adds that with an object-to-clip matrix.
 * Renderers enter a common list on construction and leave it on destruction.
 */
#include "runtime/render/renderer.hpp"

#include <algorithm>

#include "runtime/content/asset_store.hpp"
#include "runtime/render/mesh_renderer.hpp"
#include "runtime/scene/scene_object.hpp"
#include "instances.hpp"

namespace pc::render {

using content::Material;
using scene::Matrix4x4;
using scene::Vector3;

namespace {

// The object's local space to world, as the transform places it.
Matrix4x4 localToWorld(const scene::Transform& t) {
    // Built from world position, rotation and scale alone; such a matrix holds no shear, so a skew
    // caused by unevenly scaled, rotated parents does not show.
    return Matrix4x4::trs(t.position(), t.rotation(), t.lossyScale());
}

// Every property of `from` onto `to`; reuses `to`'s map nodes, so a steady
// refresh allocates nothing.
void copyMaterial(const Material& from, Material& to) {
    if (to.shader() != from.shader())
        to.setShader(from.shader());
    to.setColor(from.color());
    to.setRenderQueue(from.renderQueue());
    for (const auto& [id, v] : from.floats())
        to.setFloat(id, v);
    for (const auto& [id, v] : from.vectors())
        to.setVector(id, v);
    for (const auto& [id, v] : from.matrices())
        to.setMatrix(id, v);
    for (const auto& [id, t] : from.textures())
        to.setTexture(id, t.get());
}

}  // namespace

Renderer::Renderer() : m_serial(Instances<Renderer>::add(this)) {}

Renderer::~Renderer() {
    Instances<Renderer>::remove(this);
    if (Material* own = m_own.get(); own && content::AssetStore::contains(own))
        content::AssetStore::destroy(own);
}

const std::vector<Renderer*>& Renderer::all() {
    return Instances<Renderer>::list();
}

Material* Renderer::sharedMaterial() const {
    return m_shared.empty() ? nullptr : m_shared.front().get();
}

// Null gives an empty list, not a list with a null entry; drawing then falls back to
// defaultMaterial().
void Renderer::setSharedMaterial(Material* material) {
    std::vector<scene::Handle<Material>> list;
    if (material)
        list.emplace_back(material);
    setSharedMaterials(std::move(list));
}

void Renderer::setSharedMaterials(std::vector<scene::Handle<Material>> materials) {
    m_shared = std::move(materials);
    // The private copy was made from the old list, so it is destroyed and the next material() call
    // clones the new first entry. Pointers from earlier material() calls are invalid after this.
    if (Material* own = m_own.get(); own && content::AssetStore::contains(own))
        content::AssetStore::destroy(own);
    m_own.reset();
}

// Clones on first use and returns the same copy from then on, so changes made through it do not
// reach other renderers sharing the original. Returns null only if there is neither a shared nor a
// default material to clone.
Material* Renderer::material() {
    if (Material* own = m_own.get())
        return own;
    const Material* from = sharedMaterial();
    if (!from)
        from = defaultMaterial();
    if (!from)
        return nullptr;
    Material* copy = content::AssetStore::add(from->clone(from->name() + " (Instance)"));
    m_own = copy;
    return copy;
}

// Same order of choice as material(), but never makes a copy, so drawing alone does not give a
// renderer its own material.
const Material* Renderer::drawMaterial() const {
    if (const Material* own = m_own.get())
        return own;
    if (const Material* shared = sharedMaterial())
        return shared;
    return defaultMaterial();
}

void Renderer::drawMaterials(std::vector<const Material*>& out) const {
    out.clear();
    if (const Material* own = m_own.get()) {
        out.push_back(own);
    } else if (const Material* shared = sharedMaterial()) {
        out.push_back(shared);
    } else if (const Material* fallback = defaultMaterial()) {
        out.push_back(fallback);
    }
    // Slot 0 was settled above, so this starts at 1. With shared materials A, B, C and a private
    // copy A2 of A, the result is A2, B, C. Empty handles in later slots are skipped without a
    // fallback.
    for (size_t i = 1; i < m_shared.size(); ++i) {
        if (const Material* m = m_shared[i].get())
            out.push_back(m);
    }
}

int Renderer::renderQueue() const {
    const Material* m = drawMaterial();
    if (!m)
        return 2000;
    // A queue set on the material wins; kKernelQueue means the shader's kernel decides.
    if (m->renderQueue() != Material::kKernelQueue)
        return m->renderQueue();
    const SurfaceKernel* kernel = findSurfaceKernel(m->shader());
    return kernel ? kernel->state().queue : 2000;
}

Vector3 Renderer::sortPoint() const {
    return transform().position();
}

// --- sprites ---------------------------------------------------------------

SpriteRenderer::SpriteRenderer() = default;
SpriteRenderer::~SpriteRenderer() = default;

Material& SpriteRenderer::defaultSpriteMaterial() {
    // Owned by the asset store and kept by this handle for the process; made
    // again should a shutdown have destroyed every asset.
    static scene::Handle<Material> material;
    if (!material) {
        material = content::AssetStore::add(
            std::make_unique<Material>("Sprites-Default", std::string(kSpriteShader)));
    }
    return *material;
}

void SpriteRenderer::submit(const CameraView& view, DrawList& list) {
    content::Sprite* sprite = m_sprite.get();
    const Material* material = drawMaterial();
    if (!sprite || !material)
        return;
    content::Texture* texture = sprite->texture();
    const content::SpriteRect& r = sprite->rect();
    float ppu = sprite->pixelsPerUnit() > 0 ? sprite->pixelsPerUnit() : 100;
    float w = r.width / ppu;
    float h = r.height / ppu;
    // Places the pivot at the local origin. A rect 64 wide at 100 pixels per unit with pivot x
    // 0.25 has w = 0.64 and runs from -0.16 to 0.48; flipped in x, it runs from 0.16 to -0.48.
    float x0 = -sprite->pivot().x * w;
    float y0 = -sprite->pivot().y * h;
    float x1 = x0 + w;
    float y1 = y0 + h;
    // Mirroring is about the pivot, so a flipped sprite stays in place.
    if (m_flipX) {
        x0 = -x0;
        x1 = -x1;
    }
    if (m_flipY) {
        y0 = -y0;
        y1 = -y1;
    }
    // A missing or empty texture counts as size 1, which avoids a division by zero below.
    float tw = texture && texture->width() > 0 ? static_cast<float>(texture->width()) : 1;
    float th = texture && texture->height() > 0 ? static_cast<float>(texture->height()) : 1;
    // Pixels to texture fractions: x 64 and width 64 in a texture 256 wide give u from 0.25 to
    // 0.5.
    float u0 = r.x / tw, u1 = (r.x + r.width) / tw;
    float v0 = r.y / th, v1 = (r.y + r.height) / th;

    // A new material starts a fresh copy, so none of the old one's
    // properties stay behind.
    if (!m_drawn || m_drawnFrom != material) {
        m_drawn = std::make_unique<Material>(material->name());
        m_drawnFrom = material;
    }
    // Copied on every submit so that later edits to the source material show. The sprite's texture
    // must be set afterwards, or the copy could overwrite it.
    copyMaterial(*material, *m_drawn);
    m_drawn->setMainTexture(texture);

    Vertex corners[4] = {{{x0, y0, 0}, {u0, v0}, {}, m_color},
                         {{x1, y0, 0}, {u1, v0}, {}, m_color},
                         {{x1, y1, 0}, {u1, v1}, {}, m_color},
                         {{x0, y1, 0}, {u0, v1}, {}, m_color}};
    // Two triangles that share the diagonal from corner 0 to corner 2.
    static constexpr int kOrder[6] = {0, 1, 2, 0, 2, 3};
    m_scratch.clear();
    for (int i : kOrder)
        m_scratch.push_back(corners[i]);

    Matrix4x4 objectToClip = view.worldToClip() * localToWorld(transform());
    if (!view.orthographic) {
        list.add(*m_drawn, objectToClip, m_scratch);
        return;
    }
    // Orthographic clip space has w = 1, so the corners can be taken to clip
    // space here and held at the near plane: a sprite in the camera's own
    // plane (or behind a positive near) still draws, at the nearest depth.
    for (Vertex& v : m_scratch) {
        scene::Vector4 c = objectToClip * scene::Vector4{v.position.x, v.position.y,
                                                         v.position.z, 1};
        v.position = {c.x, c.y, std::max(c.z, -1.0f)};
    }
    // The vertices are already in clip space, so the matrix must leave them as they are.
    list.add(*m_drawn, Matrix4x4::identity(), m_scratch);
}

// --- meshes ----------------------------------------------------------------

Mesh* MeshRenderer::drawnMesh() const {
    // Looked up on each call, so a filter added, removed or given another mesh takes effect at the
    // next draw.
    auto* filter = sceneObject().getComponent<MeshFilter>();
    return filter ? filter->mesh() : nullptr;
}

void MeshRenderer::submit(const CameraView& view, DrawList& list) {
    if (Mesh* mesh = drawnMesh())
        submitMesh(*mesh, view, list);
}

void MeshRenderer::submitMesh(const Mesh& mesh, const CameraView& view, DrawList& list) {
    drawMaterials(m_materials);
    if (m_materials.empty() || mesh.triangles().empty())
        return;
    const auto& p = mesh.positions();
    const auto& uv = mesh.uv();
    const auto& uv2 = mesh.uv2();
    const auto& colors = mesh.colors();
    m_scratch.resize(p.size());
    // The buffer is not cleared first, so each vertex has its position, both uv sets and colour
    // written, with defaults for channels the mesh lacks. A channel that is present needs an entry
    // for each position.
    for (size_t i = 0; i < p.size(); ++i) {
        Vertex& v = m_scratch[i];
        v.position = p[i];
        v.uv = uv.empty() ? scene::Vector2{} : uv[i];
        v.uv2 = uv2.empty() ? scene::Vector2{} : uv2[i];
        v.color = colors.empty() ? scene::Color::white() : colors[i];
    }
    Matrix4x4 objectToClip = view.worldToClip() * localToWorld(transform());
    // Each material draws the whole mesh again, so a second material is a further pass over all
    // triangles, not a part of the mesh.
    for (const Material* m : m_materials)
        list.addIndexed(*m, objectToClip, m_scratch, mesh.triangles());
}

}  // namespace pc::render
