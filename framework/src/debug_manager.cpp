#include "framework/debug_manager.hpp"

#include "runtime/loop/frame_loop.hpp"

namespace pc::framework {

namespace {
double realNow() {
    loop::FrameLoop* frameLoop = loop::FrameLoop::current();
    return frameLoop ? frameLoop->time().realtimeSinceStartup() : 0.0;
}
}  // namespace

void DebugManager::onFrame() {
    const double now = realNow();
    // The first frame only opens the window: counting it too would report
    // one frame more than the time holds.
    if (m_totalFrames++ == 0) {
        m_windowStart = now;
        return;
    }
    ++m_windowFrames;
    const double elapsed = now - m_windowStart;
    if (elapsed >= kUpdateInterval) {
        m_fps = static_cast<double>(m_windowFrames) / elapsed;
        m_windowFrames = 0;
        m_windowStart = now;
    }
}

}  // namespace pc::framework
