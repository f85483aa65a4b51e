/*
 * Supplies real time in seconds: Time measures from its own start and reads 0 without a clock,
 * while SteadyClock counts from its origin, the scale on which sleepUntil() takes its target.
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

}  // namespace pc::loop
