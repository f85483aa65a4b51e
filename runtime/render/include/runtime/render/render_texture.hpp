#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/content/asset.hpp"
#include "runtime/render/target.hpp"

namespace pc::render {

/// A texture that can be drawn into: RGBA8 colour (its texture pixels) and,
/// with depth bits above 0, a float depth buffer. Sampled like any texture.
/// Main thread.
class RenderTexture : public content::Texture, public RenderTarget {
  public:
    PC_OBJECT_TYPE(RenderTexture, content::Texture)
    /// A target of the size (sides below 0 read 0); `depthBits` 0 has no
    /// depth buffer (depth tests then always pass and nothing is written).
    RenderTexture(std::string name, int width, int height, int depthBits = 0);

    int depthBits() const { return m_depthBits; }
    /// Main thread. The depth buffer, one float a pixel, rows bottom first;
    /// empty without depth bits.
    const std::vector<float>& depth() const { return m_depth; }
    /// Main thread. New size (and format; only RGBA8 is drawable, others are
    /// refused); colour clear, depth 1.
    bool resize(int width, int height,
                std::optional<content::TextureFormat> format = std::nullopt) override;
    TargetView targetView() override;

    /// Main thread. A pooled target of exactly this size and depth bits: one
    /// released earlier when there is one (its old pixels are kept: not
    /// cleared), else a new one. Give it back with `releaseTemporary`. The
    /// pool owns it.
    static RenderTexture* getTemporary(int width, int height, int depthBits = 0);
    /// Main thread. Returns a temporary to the pool; anything else, or null,
    /// is ignored. Filter and wrap go back to bilinear and clamp.
    static void releaseTemporary(RenderTexture* texture);
    /// Main thread. Called once at the end of each rendered frame: released
    /// temporaries idle for 15 such frames are destroyed.
    static void endFrameTemporaries();
    /// Main thread. Temporaries held in the pool (taken and idle).
    static size_t temporaryCount();
    /// Main thread. Destroys every idle temporary now (shutdown, tests).
    static void clearTemporaries();

    /// Frames a released temporary may stay idle before it is destroyed.
    static constexpr int kTemporaryIdleFrames = 15;

  private:
    int m_depthBits = 0;
    std::vector<float> m_depth;
};

}  // namespace pc::render
