#pragma once

#include <cstdint>
#include <vector>

namespace pc::render {

/// Where pixels go: `width` x `height` RGBA8 bytes, rows bottom first, and
/// optionally one float depth a pixel (0 near, 1 far; cleared to 1). A plain
/// view: valid while its owner keeps its size.
struct TargetView {
    uint8_t* rgba = nullptr;
    float* depth = nullptr;
    int width = 0;
    int height = 0;

    bool empty() const { return rgba == nullptr || width <= 0 || height <= 0; }
    uint8_t* pixel(int x, int y) const {
        return rgba + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    }
};

/// Anything the rasterizer and blits draw into: render textures and the
/// screen. Main thread.
class RenderTarget {
  public:
    virtual ~RenderTarget() = default;
    /// Main thread. The current pixels; empty while the target has no size.
    virtual TargetView targetView() = 0;
    int targetWidth() { return targetView().width; }
    int targetHeight() { return targetView().height; }
};

/// The device screen: a size in pixels, a density, RGBA8 colour and a float
/// depth buffer. The program owns one (the render point) and registers it with
/// `setScreen`; the window or a screenshot reads its pixels. Main thread.
class Screen : public RenderTarget {
  public:
    Screen(int width, int height, float dpi);

    int width() const { return m_width; }
    int height() const { return m_height; }
    float dpi() const { return m_dpi; }
    void setDpi(float dpi) { m_dpi = dpi; }
    /// Main thread. New size (sides below 1 become 1); pixels become clear
    /// black, depth 1.
    void resize(int width, int height);
    /// Main thread. RGBA8 rows, bottom row first.
    const std::vector<uint8_t>& pixels() const { return m_rgba; }
    TargetView targetView() override;

  private:
    int m_width = 0;
    int m_height = 0;
    float m_dpi = 0;
    std::vector<uint8_t> m_rgba;
    std::vector<float> m_depth;
};

/// Main thread. The screen blits and the active target fall back to; null
/// before the program registers one (drawing to "the screen" then does
/// nothing).
Screen* screen();
/// Main thread. Registers the program's screen (null to forget it); the
/// caller keeps ownership.
void setScreen(Screen* screen);

}  // namespace pc::render
