/*
 * Implements a texture that can be drawn into, with an optional depth buffer, and a shared pool of
 * temporary ones. getTemporary lends a pooled texture of exactly the requested size and depth or
 * makes one, releaseTemporary hands it back, and endFrameTemporaries drops those left idle too
 * long. The pool owns its textures throughout, so borrowers must not delete them.
 */
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "runtime/render/render_texture.hpp"

namespace pc::render {

RenderTexture::RenderTexture(std::string name, int width, int height, int depthBits)
    : Texture(std::move(name), width, height, content::TextureFormat::RGBA8),
      m_depthBits(std::max(depthBits, 0)) {
    if (m_depthBits > 0)
        m_depth.assign(static_cast<size_t>(this->width()) * static_cast<size_t>(this->height()), 1.0f);
}

bool RenderTexture::resize(int width, int height, std::optional<content::TextureFormat> format) {
    if (format && *format != content::TextureFormat::RGBA8)
        return false;
    if (!Texture::resize(width, height, format))
        return false;
    // Depth starts over at 1.0 for the new size. The storage may move, so a TargetView taken
    // before a resize must not be used after it.
    if (m_depthBits > 0)
        m_depth.assign(static_cast<size_t>(this->width()) * static_cast<size_t>(this->height()), 1.0f);
    return true;
}

TargetView RenderTexture::targetView() {
    return {mutablePixels().data(), m_depth.empty() ? nullptr : m_depth.data(), width(), height()};
}

namespace {

struct Pooled {
    std::unique_ptr<RenderTexture> texture;
    bool taken = false;
    int idleFrames = 0;
};

std::vector<Pooled>& pool() {
    static std::vector<Pooled> p;
    return p;
}

}  // namespace

RenderTexture* RenderTexture::getTemporary(int width, int height, int depthBits) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    // Clamped as in the constructor: a request for -8 bits has to match a texture that stored 0.
    depthBits = std::max(depthBits, 0);
    for (Pooled& p : pool()) {
        RenderTexture& t = *p.texture;
        if (!p.taken && t.width() == width && t.height() == height && t.depthBits() == depthBits) {
            p.taken = true;
            p.idleFrames = 0;
            return &t;
        }
    }
    auto t = std::make_unique<RenderTexture>(fmt::format("TempBuffer {}x{}", width, height), width,
                                             height, depthBits);
    RenderTexture* raw = t.get();
    // The texture itself is on the heap, so raw stays valid when the vector grows.
    pool().push_back({std::move(t), true, 0});
    return raw;
}

void RenderTexture::releaseTemporary(RenderTexture* texture) {
    for (Pooled& p : pool()) {
        // A null, foreign or already released pointer matches no entry and is ignored.
        if (p.texture.get() == texture && p.taken) {
            p.taken = false;
            p.idleFrames = 0;
            texture->setFilter(content::FilterMode::Bilinear);
            texture->setWrap(content::WrapMode::Clamp);
            return;
        }
    }
}

void RenderTexture::endFrameTemporaries() {
    auto& p = pool();
    for (Pooled& e : p) {
        if (!e.taken)
            ++e.idleFrames;
    }
    std::erase_if(p, [](const Pooled& e) { return !e.taken && e.idleFrames >= kTemporaryIdleFrames; });
}

size_t RenderTexture::temporaryCount() {
    return pool().size();
}

void RenderTexture::clearTemporaries() {
    // Textures on loan stay, so the pointers borrowers hold remain valid.
    std::erase_if(pool(), [](const Pooled& e) { return !e.taken; });
}

}  // namespace pc::render
