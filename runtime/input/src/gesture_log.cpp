/*
 * Logs the start, end and failure of four gestures while the component is enabled. The recognisers
 * are made on the first enable and kept; enabling hands them to the shared driver with this
 * component as owner, and disabling takes them back.
 */
#include "runtime/input/gesture_log.hpp"

#include "runtime/app/log.hpp"
#include "runtime/scene/component_registry.hpp"

namespace pc::input {

void GestureLog::onEnable() {
    if (!m_tap) {
        m_tap = std::make_shared<TapRecognizer>();
        m_pan = std::make_shared<PanRecognizer>();
        m_pinch = std::make_shared<PinchRecognizer>();
        m_longPress = std::make_shared<LongPressRecognizer>();
        // Pan and pinch may run on the same fingers; the other pairs exclude each other once one
        // of them begins.
        m_pinch->allowSimultaneous(*m_pan);
        for (GestureRecognizer* r : std::initializer_list<GestureRecognizer*>{
                 m_tap.get(), m_pan.get(), m_pinch.get(), m_longPress.get()})
            r->setStateCallback([this](GestureRecognizer& g) { logState(g); });
    }
    GestureDriver& driver = GestureDriver::instance();
    driver.add(m_tap, *this);
    driver.add(m_pan, *this);
    driver.add(m_pinch, *this);
    driver.add(m_longPress, *this);
}

void GestureLog::onDisable() {
    // current() creates nothing, so disabling after the driver was destroyed does not bring up a
    // new one. Removal resets the recognisers without a callback, so a gesture cut off here logs
    // no end.
    GestureDriver* driver = GestureDriver::current();
    if (!driver || !m_tap)
        return;
    driver->remove(*m_tap);
    driver->remove(*m_pan);
    driver->remove(*m_pinch);
    driver->remove(*m_longPress);
}

void GestureLog::logState(GestureRecognizer& r) {
    // Executing can come with each movement and is left out to keep the log short.
    const GestureState s = r.state();
    if (s != GestureState::Began && s != GestureState::Ended && s != GestureState::Failed)
        return;
    const scene::Vector2 f = r.focus();
    if (s == GestureState::Ended && r.is<PanRecognizer>()) {
        const scene::Vector2 v = static_cast<PanRecognizer&>(r).releaseVelocity();
        app::Log::info("GestureLog {}: {} {} at ({:.1f}, {:.1f}), velocity ({:.1f}, {:.1f})",
                       objectName(), r.kindName(), gestureStateName(s), f.x, f.y, v.x, v.y);
    } else if (s == GestureState::Ended && r.is<PinchRecognizer>()) {
        app::Log::info("GestureLog {}: {} {} at ({:.1f}, {:.1f}), scale {:.3f}", objectName(),
                       r.kindName(), gestureStateName(s), f.x, f.y,
                       static_cast<PinchRecognizer&>(r).scaleMultiplier());
    } else {
        app::Log::info("GestureLog {}: {} {} at ({:.1f}, {:.1f})", objectName(), r.kindName(),
                       gestureStateName(s), f.x, f.y);
    }
}

void registerInputComponents() {
    scene::ComponentRegistry::add<GestureLog>("GestureLog");
}

}  // namespace pc::input
