#pragma once

#include <cstdint>

namespace pc::loop {

class FrameClock;

/// The frame loop's time values, in seconds as doubles. Written by the loop at
/// each frame start (and each fixed step); read on the main thread.
class Time {
  public:
    static constexpr double kFixedDeltaTime = 0.02;
    /// A long frame advances scaled time (and so the fixed steps) by at most this.
    static constexpr double kMaximumDeltaTime = 0.34;

    /// Scaled seconds of this frame, capped at kMaximumDeltaTime; inside a
    /// fixed step, the fixed step.
    double deltaTime() const { return m_inFixedStep ? kFixedDeltaTime : m_deltaTime; }
    /// Real seconds since the previous frame, unscaled and uncapped.
    double unscaledDeltaTime() const { return m_unscaledDeltaTime; }
    double fixedDeltaTime() const { return kFixedDeltaTime; }
    /// Scaled time at this frame's start; inside a fixed step, that step's time.
    double time() const { return m_inFixedStep ? m_fixedTime : m_time; }
    double unscaledTime() const { return m_unscaledTime; }
    /// Scaled time of the last fixed step.
    double fixedTime() const { return m_fixedTime; }
    double timeScale() const { return m_timeScale; }
    /// Main thread. Negative values are taken as 0 (time stands still).
    void setTimeScale(double scale) { m_timeScale = scale < 0 ? 0 : scale; }
    /// Frames begun so far (the first frame is 1).
    uint64_t frameCount() const { return m_frameCount; }
    /// Real seconds since the loop was made, read from the clock now.
    double realtimeSinceStartup() const;
    bool inFixedStep() const { return m_inFixedStep; }

  private:
    friend class FrameLoop;
    const FrameClock* m_clock = nullptr;
    double m_start = 0;
    double m_deltaTime = 0;
    double m_unscaledDeltaTime = 0;
    double m_time = 0;
    double m_unscaledTime = 0;
    double m_fixedTime = 0;
    double m_timeScale = 1;
    uint64_t m_frameCount = 0;
    uint64_t m_fixedSteps = 0;
    bool m_inFixedStep = false;
};

}  // namespace pc::loop
