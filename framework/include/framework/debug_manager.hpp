#pragma once

#include <cstdint>

#include "framework/base.hpp"

namespace pc::framework {

/// A debugging aid nothing adds by itself: counts frames and works out the
/// frames per second every half second of real (unscaled) time. It draws
/// nothing. Main thread only.
class DebugManager : public Manager {
  public:
    PC_OBJECT_TYPE(DebugManager, Manager)

    static constexpr double kUpdateInterval = 0.5;

    /// Main thread. Frames per second of the last completed half second; 0 before.
    double fps() const { return m_fps; }
    /// Main thread. Frames counted since the component started.
    uint64_t frameCount() const { return m_totalFrames; }

    void onFrame() override;

  private:
    double m_fps = 0;
    double m_windowStart = 0;
    uint64_t m_windowFrames = 0;
    uint64_t m_totalFrames = 0;
};

}  // namespace pc::framework
