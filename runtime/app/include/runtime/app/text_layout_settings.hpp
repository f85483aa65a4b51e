#pragma once

#include <atomic>

namespace pc::app {

/// Process-wide text-layout switches the UI toolkit reads when it lays out
/// text: whether the offered languages include Turkish or Russian, whose
/// letters need the toolkit's extra handling. Set once the languages are
/// known; nothing resets them while the program runs.
class TextLayoutSettings {
  public:
    TextLayoutSettings() = delete;

    /// Any thread.
    static bool canTurkis() { return s_canTurkis.load(std::memory_order_relaxed); }
    static bool canRussian() { return s_canRussian.load(std::memory_order_relaxed); }
    /// Any thread.
    static void setCanTurkis(bool on) { s_canTurkis.store(on, std::memory_order_relaxed); }
    static void setCanRussian(bool on) { s_canRussian.store(on, std::memory_order_relaxed); }
    /// Tests only: both flags back to false.
    static void resetForTests() {
        setCanTurkis(false);
        setCanRussian(false);
    }

  private:
    static inline std::atomic<bool> s_canTurkis{false};
    static inline std::atomic<bool> s_canRussian{false};
};

}  // namespace pc::app
