#pragma once

#include <memory>

#include "runtime/input/gesture.hpp"
#include "runtime/scene/component.hpp"

namespace pc::input {

/// Adds a tap, a pan, a pinch (which may run with the pan) and a long press
/// to the gesture driver while enabled, and logs each one's begin, end and
/// failure with its object's name. Main thread.
class GestureLog : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(GestureLog, Behaviour)

    void onEnable() override;
    void onDisable() override;

    const std::shared_ptr<TapRecognizer>& tap() const { return m_tap; }
    const std::shared_ptr<PanRecognizer>& pan() const { return m_pan; }
    const std::shared_ptr<PinchRecognizer>& pinch() const { return m_pinch; }
    const std::shared_ptr<LongPressRecognizer>& longPress() const { return m_longPress; }

  private:
    void logState(GestureRecognizer& r);

    std::shared_ptr<TapRecognizer> m_tap;
    std::shared_ptr<PanRecognizer> m_pan;
    std::shared_ptr<PinchRecognizer> m_pinch;
    std::shared_ptr<LongPressRecognizer> m_longPress;
};

/// Main thread. Registers the input area's components (GestureLog); idempotent.
void registerInputComponents();

}  // namespace pc::input
