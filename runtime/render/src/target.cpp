/*
 * Holds the pixel and depth arrays of a screen and the pointer to the current one; a view points
 * into the arrays, so take it again after a resize.
 */
#include <algorithm>

#include "runtime/render/target.hpp"

namespace pc::render {

namespace {
Screen* g_screen = nullptr;
}

Screen::Screen(int width, int height, float dpi) : m_dpi(dpi) {
    resize(width, height);
}

void Screen::resize(int width, int height) {
    // Sizes below 1 become 1.
    m_width = std::max(width, 1);
    m_height = std::max(height, 1);
    const size_t n = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
    m_rgba.assign(n * 4, 0);
    m_depth.assign(n, 1.0f);
}

TargetView Screen::targetView() {
    return {m_rgba.data(), m_depth.data(), m_width, m_height};
}

Screen* screen() {
    return g_screen;
}

void setScreen(Screen* s) {
    g_screen = s;
}

}  // namespace pc::render
