/*
 * Reads real time for Time and implements two clocks, one following the system's monotonic clock
 * and one counting frames, which needs a real clock only for pacing.
 */
#include "runtime/loop/time.hpp"

#include <thread>

#include "runtime/loop/frame_clock.hpp"

namespace pc::loop {

double Time::realtimeSinceStartup() const {
    return m_clock ? m_clock->now() - m_start : 0.0;
}

double SteadyClock::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_origin).count();
}

void SteadyClock::sleepUntil(double t) {
    auto target = m_origin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(t));
    std::this_thread::sleep_until(target);
}

FixedClock::FixedClock(double step, FrameClock* real)
    : m_step(step), m_real(real ? real : &m_steady), m_realFrameStart(m_real->now()) {}

void FixedClock::frameStarted() {
    ++m_frames;
    m_realFrameStart = m_real->now();
}

void FixedClock::sleepUntil(double t) {
    // The two clocks show different times, so only the distance carries over: 0.1 s ahead here
    // means 0.1 s after the real frame start.
    const double ahead = t - now();
    if (ahead > 0)
        m_real->sleepUntil(m_realFrameStart + ahead);
}

}  // namespace pc::loop
