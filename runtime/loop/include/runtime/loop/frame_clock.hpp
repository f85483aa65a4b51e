#pragma once

#include <chrono>
#include <cstdint>

namespace pc::loop {

/// Where the frame loop reads the time and how it waits. Injectable so tests
/// drive frames with exact time steps. Main thread only.
class FrameClock {
  public:
    virtual ~FrameClock() = default;
    /// Seconds on a monotonic scale (origin of the clock's choosing).
    virtual double now() const = 0;
    /// Waits until now() >= t (returns at once when it already is).
    virtual void sleepUntil(double t) = 0;
    /// Called by the loop at the start of every frame, before now().
    virtual void frameStarted() {}
};

/// The real monotonic clock; its origin is its construction.
class SteadyClock final : public FrameClock {
  public:
    SteadyClock() : m_origin(std::chrono::steady_clock::now()) {}
    double now() const override;
    void sleepUntil(double t) override;

  private:
    std::chrono::steady_clock::time_point m_origin;
};

/// A clock that moves only when told: advance(), sleepUntil() (jumps
/// forward), or by a fixed step at every frame start when one is set.
class ManualClock final : public FrameClock {
  public:
    explicit ManualClock(double start = 0) : m_now(start) {}
    double now() const override { return m_now; }
    void sleepUntil(double t) override {
        if (t > m_now)
            m_now = t;
    }
    void frameStarted() override { m_now += m_perFrame; }
    /// Moves the time forward by `seconds` (>= 0).
    void advance(double seconds) { m_now += seconds; }
    /// Every frame start advances the time by `seconds` (0: off).
    void setAdvancePerFrame(double seconds) { m_perFrame = seconds; }

  private:
    double m_now;
    double m_perFrame = 0;
};

/// A clock that moves by exactly `step` seconds at every frame start, so a
/// run's time (and its fixed steps) repeats exactly whatever the machine's
/// speed, yet waits on a real clock: a frame rate still paces frames in real
/// time. Sleeping does not move it (a ManualClock jumps when slept on). With
/// a step of Time::kFixedDeltaTime each frame runs one fixed step.
class FixedClock final : public FrameClock {
  public:
    /// `step` > 0 and finite. `real` (default: its own SteadyClock) must
    /// outlive this clock; it is only read and slept on.
    explicit FixedClock(double step, FrameClock* real = nullptr);
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

    /// Frames started × step: a product, so no sum of steps drifts.
    double now() const override { return static_cast<double>(m_frames) * m_step; }
    /// Waits on the real clock for as long after this frame's real start as
    /// `t` lies after its fixed start.
    void sleepUntil(double t) override;
    void frameStarted() override;
    double step() const { return m_step; }

  private:
    double m_step;
    SteadyClock m_steady;
    FrameClock* m_real;
    uint64_t m_frames = 0;
    double m_realFrameStart;
};

}  // namespace pc::loop
