/*
 * Collects touch, key and mouse events in a queue ordered by frame and turns them into per-frame
 * state that can be polled or listened to. update() applies the events that are due, at most one
 * visible change per finger, key or button, and holds back the rest for the next frame. It then
 * feeds a second, latched view that moves on by fixed steps, so a step sees changes that came and
 * went between steps. Reads pick one of the two views through view(). m_fingers and
 * m_frame.touches run in parallel, so the same index means the same finger in both.
 */
#include "runtime/input/input.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/app/log.hpp"
#include "runtime/loop/time.hpp"

namespace pc::input {
namespace {

Input* g_current = nullptr;

bool isLift(TouchPhase phase) {
    return phase == TouchPhase::Ended || phase == TouchPhase::Cancelled;
}

// Callers use the code as an index right after this check, so zero and negative codes must be
// turned away here.
bool validKey(KeyCode key) {
    const int k = static_cast<int>(key);
    return k > 0 && k < kKeyCodeLimit;
}

}  // namespace

std::string_view touchPhaseName(TouchPhase phase) {
    switch (phase) {
        case TouchPhase::Began:
            return "began";
        case TouchPhase::Moved:
            return "moved";
        case TouchPhase::Stationary:
            return "stationary";
        case TouchPhase::Ended:
            return "ended";
        case TouchPhase::Cancelled:
            return "cancelled";
    }
    return "?";
}

Event Event::touchEvent(std::string name, TouchPhase phase, scene::Vector2 position) {
    Event e;
    e.kind = EventKind::Touch;
    e.touch = std::move(name);
    e.phase = phase;
    e.position = position;
    return e;
}

// A lift without a position leaves the touch where it was last seen; the empty vector passed here
// is not applied.
Event Event::touchLift(std::string name, TouchPhase phase) {
    Event e = touchEvent(std::move(name), phase, {});
    e.hasPosition = false;
    return e;
}

Event Event::keyEvent(KeyCode key, bool down) {
    Event e;
    e.kind = EventKind::Key;
    e.key = key;
    e.down = down;
    return e;
}

Event Event::buttonEvent(int button, bool down) {
    Event e;
    e.kind = EventKind::MouseButton;
    e.button = button;
    e.down = down;
    return e;
}

Event Event::pointerEvent(scene::Vector2 position) {
    Event e;
    e.kind = EventKind::MouseMove;
    e.position = position;
    return e;
}

Event Event::cancelTouches() {
    Event e;
    e.kind = EventKind::CancelTouches;
    return e;
}

Input::Input(const loop::Time* time) : m_time(time), m_previous(g_current) {
    g_current = this;
    // Starts at the current step; from zero, the first read would replay all the steps the loop
    // has already run.
    if (m_time)
        m_latchStep = stepIndex();
}

Input::~Input() {
    // The newest input is the current one, and its end brings back the one before it.
    if (g_current == this)
        g_current = m_previous;
}

Input* Input::current() {
    return g_current;
}

void Input::queue(TimedEvent event) {
    // An event for a frame already past is due at the next input point,
    // behind what waits for it already.
    if (event.frame <= m_lastFrame)
        event.frame = m_lastFrame + 1;
    // After every event of the same frame or earlier: same-frame order is
    // the order of arrival.
    auto at = std::upper_bound(m_queue.begin(), m_queue.end(), event.frame,
                               [](uint64_t f, const TimedEvent& e) { return f < e.frame; });
    m_queue.insert(at, std::move(event));
}

void Input::queue(std::vector<TimedEvent> events) {
    // Sorting matters for events that are already late: after frame 10, events for frames 5 and 3
    // both move to 11, and only the sort puts the one for 3 first.
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });
    for (TimedEvent& e : events)
        queue(std::move(e));
}

void Input::touchBegan(std::string name, scene::Vector2 position) {
    // Frame 0 stands for the next input point: after update(10), queue() turns it into 11. The
    // other calls below do the same.
    queue({0, Event::touchEvent(std::move(name), TouchPhase::Began, position)});
}
void Input::touchMoved(std::string name, scene::Vector2 position) {
    queue({0, Event::touchEvent(std::move(name), TouchPhase::Moved, position)});
}
void Input::touchEnded(std::string name, scene::Vector2 position) {
    queue({0, Event::touchEvent(std::move(name), TouchPhase::Ended, position)});
}
void Input::touchCancelled(std::string name) {
    queue({0, Event::touchLift(std::move(name), TouchPhase::Cancelled)});
}
void Input::keyChanged(KeyCode key, bool down) {
    queue({0, Event::keyEvent(key, down)});
}
void Input::mouseButtonChanged(int button, bool down) {
    queue({0, Event::buttonEvent(button, down)});
}
void Input::pointerMoved(scene::Vector2 position) {
    queue({0, Event::pointerEvent(position)});
}
void Input::cancelTouches() {
    queue({0, Event::cancelTouches()});
}

// A lifted finger is visible for one frame and removed here. The loop runs backwards so that
// erasing does not shift the entries still to be checked.
void Input::beginFrame() {
    // Fingers lifted in the previous frame go, and their ids are free again.
    for (size_t i = m_fingers.size(); i-- > 0;) {
        if (isLift(m_frame.touches[i].phase)) {
            m_fingers.erase(m_fingers.begin() + static_cast<std::ptrdiff_t>(i));
            m_frame.touches.erase(m_frame.touches.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (size_t i = 0; i < m_fingers.size(); ++i) {
        m_fingers[i].changed = false;
        m_fingers[i].blocked = false;
        m_frame.touches[i].phase = TouchPhase::Stationary;
        m_frame.touches[i].delta = {};
    }
    m_frame.keys.beginFrame();
    m_frame.buttons.beginFrame();
    m_keysChanged.reset();
    m_buttonsChanged.reset();
}

void Input::update(uint64_t frame) {
    // Set before anything else, so an event queued by a listener during this update lands in the
    // next frame.
    m_lastFrame = frame;
    beginFrame();
    m_retained.clear();
    size_t due = 0;
    // The queue is sorted by frame, so the first event not yet due ends the loop.
    for (; due < m_queue.size() && m_queue[due].frame <= frame; ++due) {
        TimedEvent& te = m_queue[due];
        if (te.event.kind == EventKind::CancelTouches) {
            for (size_t i = 0; i < m_fingers.size(); ++i) {
                if (isLift(m_frame.touches[i].phase))
                    continue;
                if (m_fingers[i].changed || m_fingers[i].blocked) {
                    // This finger already changed in this frame: its cancel
                    // waits for the next one, behind what waits already.
                    m_fingers[i].blocked = true;
                    m_retained.push_back(
                        {frame + 1, Event::touchLift(m_fingers[i].name, TouchPhase::Cancelled)});
                    continue;
                }
                m_frame.touches[i].phase = TouchPhase::Cancelled;
                m_fingers[i].changed = true;
            }
            continue;
        }
        // A touch that begins and ends before frame 11 shows its start in 11 and its end in 12, so
        // even the shortest tap can be seen by polling.
        if (!apply(te.event, frame)) {
            te.frame = frame + 1;
            m_retained.push_back(std::move(te));
        }
    }
    // Held-back events carry frame + 1 and the others here are for frame + 1 or later, so putting
    // the held-back ones first keeps the queue sorted and in order of arrival.
    for (size_t i = due; i < m_queue.size(); ++i)
        m_retained.push_back(std::move(m_queue[i]));
    std::swap(m_queue, m_retained);
    m_retained.clear();

    // Must come before feedLatch(), which copies the pointer that the first touch may move here.
    followFirstTouch(m_frame, m_primaryHeld);
    feedLatch();

    // Listeners added by a callback lie beyond this count and are first called in the next update.
    const size_t count = m_listeners.size();
    m_notifying = true;
    for (size_t i = 0; i < count; ++i) {
        if (m_listeners[i].fn)
            m_listeners[i].fn(std::span<const Touch>(m_frame.touches));
    }
    m_notifying = false;
    std::erase_if(m_listeners, [](const ListenerEntry& l) { return !l.fn; });
}

// Returns false when the event must wait for the next frame; ignored events count as done and
// return true.
bool Input::apply(const Event& e, uint64_t frame) {
    switch (e.kind) {
        case EventKind::Touch:
            return applyTouch(e);
        case EventKind::Key: {
            if (!validKey(e.key)) {
                app::Log::debug("input: frame {}: key code {} ignored", frame,
                                static_cast<int>(e.key));
                return true;
            }
            const auto k = static_cast<size_t>(e.key);
            // Once a key has changed in this frame, its later events wait, so a quick press and
            // release are seen in two frames.
            if (m_keysChanged[k])
                return false;
            if (m_frame.keys.set(k, e.down))
                m_keysChanged[k] = true;
            return true;
        }
        case EventKind::MouseButton: {
            // Button 0 is the first touch's; the others come from the mouse.
            if (e.button < 1 || e.button >= kMouseButtonCount) {
                app::Log::debug("input: frame {}: mouse button {} ignored", frame, e.button);
                return true;
            }
            const auto b = static_cast<size_t>(e.button);
            if (m_buttonsChanged[b])
                return false;
            if (m_frame.buttons.set(b, e.down))
                m_buttonsChanged[b] = true;
            return true;
        }
        case EventKind::MouseMove:
            m_frame.pointer = e.position;
            return true;
        case EventKind::CancelTouches:
            return true;  // handled by update()
    }
    return true;
}

bool Input::applyTouch(const Event& e) {
    // The finger of that name: the live one, or one lifted in this frame.
    Finger* finger = nullptr;
    Touch* touch = nullptr;
    for (size_t i = 0; i < m_fingers.size(); ++i) {
        if (m_fingers[i].name != e.touch)
            continue;
        finger = &m_fingers[i];
        touch = &m_frame.touches[i];
        if (!isLift(touch->phase))
            break;
    }
    if (finger && finger->blocked)
        return false;  // behind an earlier change of this finger that waits
    const bool live = touch && !isLift(touch->phase);
    // Blocking makes later events of this finger wait too; otherwise one of them could overtake
    // the event held back here.
    const auto wait = [finger] {
        finger->blocked = true;
        return false;
    };

    switch (e.phase) {
        case TouchPhase::Began: {
            if (live) {
                app::Log::debug("input: touch {} began while down; ignored", e.touch);
                return true;
            }
            if (finger)
                return wait();  // lifted in this frame: down again in the next
            // Takes the lowest free id: with 0 and 2 in use, the new touch gets 1. As ids are
            // reused, the serial is what tells one contact from another.
            int id = 0;
            while (std::any_of(m_frame.touches.begin(), m_frame.touches.end(),
                               [id](const Touch& t) { return t.id == id; }))
                ++id;
            m_frame.touches.push_back({id, e.position, {}, TouchPhase::Began});
            m_fingers.push_back({e.touch, m_nextSerial++, true, false});
            return true;
        }
        case TouchPhase::Moved: {
            if (!live) {
                app::Log::debug("input: touch {} moved while up; ignored", e.touch);
                return true;
            }
            // Moves of one frame merge, but a move after Began in the same frame waits. From 10 to
            // 14 and then 19, the touch ends at 19 with a delta of 9.
            if (finger->changed && touch->phase != TouchPhase::Moved)
                return wait();
            touch->delta += e.position - touch->position;
            touch->position = e.position;
            touch->phase = TouchPhase::Moved;
            finger->changed = true;
            return true;
        }
        case TouchPhase::Ended:
        case TouchPhase::Cancelled: {
            if (!live) {
                app::Log::debug("input: touch {} {} while up; ignored", e.touch,
                                touchPhaseName(e.phase));
                return true;
            }
            // A lift waits behind a start or a move of the same frame, so that change gets a frame
            // of its own.
            if (finger->changed)
                return wait();
            if (e.hasPosition) {
                touch->delta = e.position - touch->position;
                touch->position = e.position;
            }
            touch->phase = e.phase;
            finger->changed = true;
            return true;
        }
        case TouchPhase::Stationary:
            return true;
    }
    return true;
}

// Makes touches act as a mouse: button 0 is held while any finger is down, and the pointer sits at
// the first touch, which overrides a mouse move of the same frame. wasHeld lets the button change
// only when the first finger lands or the last one lifts.
void Input::followFirstTouch(View& view, bool& wasHeld) {
    const bool held = std::any_of(view.touches.begin(), view.touches.end(),
                                  [](const Touch& t) { return !isLift(t.phase); });
    if (!view.touches.empty())
        view.pointer = view.touches.front().position;
    if (held != wasHeld)
        view.buttons.set(0, held);
    wasHeld = held;
}

// ---- the latched view --------------------------------------------------

uint64_t Input::stepIndex() const {
    // The loop numbers its fixed steps through their times: n × the step.
    return static_cast<uint64_t>(std::llround(m_time->fixedTime() / m_time->fixedDeltaTime()));
}

void Input::feedLatch() {
    if (!m_time)
        return;
    // Steps that ran since the last input point take their changes first.
    advanceLatch(stepIndex());
    for (size_t i = 0; i < m_fingers.size(); ++i) {
        const Touch& t = m_frame.touches[i];
        if (t.phase == TouchPhase::Stationary)
            continue;
        const uint64_t serial = m_fingers[i].serial;
        auto it = std::find_if(m_latchedTouches.begin(), m_latchedTouches.end(),
                               [serial](const LatchedTouch& l) { return l.serial == serial; });
        if (it == m_latchedTouches.end()) {
            m_latchedTouches.push_back({serial, {}, {t}, false});
            continue;
        }
        // Moves in a row become one entry with summed deltas, so several frames between two steps
        // do not make the latched touch lag behind. Starts and lifts keep entries of their own.
        if (!it->pending.empty() && it->pending.back().phase == TouchPhase::Moved &&
            t.phase == TouchPhase::Moved) {
            it->pending.back().delta += t.delta;
            it->pending.back().position = t.position;
        } else {
            it->pending.push_back(t);
        }
    }
    for (size_t k = 0; k < m_keysChanged.size(); ++k) {
        if (m_keysChanged[k])
            m_latchedKeyChanges[static_cast<int>(k)].push_back(m_frame.keys.held[k]);
    }
    // Button 0 is left out because the latched view derives it from its own touches.
    for (size_t b = 1; b < m_buttonsChanged.size(); ++b) {
        if (m_buttonsChanged[b])
            m_latchedButtonChanges[static_cast<int>(b)].push_back(m_frame.buttons.held[b]);
    }
    m_latchedPointerFeed = m_frame.pointer;
}

// Catches up one step at a time, so steps that read no input still use up their changes. From 7 to
// 10 it runs stepLatch() three times; a second read in step 10 does nothing.
void Input::advanceLatch(uint64_t step) const {
    while (m_latchStep < step) {
        ++m_latchStep;
        stepLatch();
    }
}

void Input::stepLatch() const {
    // A lift is dropped only once a step has shown it, so each contact ends visibly.
    std::erase_if(m_latchedTouches, [](const LatchedTouch& l) {
        return l.visible && isLift(l.shown.phase) && l.pending.empty();
    });
    m_latched.touches.clear();
    for (LatchedTouch& l : m_latchedTouches) {
        // Each step takes one pending change per finger; a finger with none rests as Stationary.
        if (!l.pending.empty()) {
            l.shown = l.pending.front();
            l.pending.pop_front();
            l.visible = true;
        } else if (l.visible) {
            l.shown.phase = TouchPhase::Stationary;
            l.shown.delta = {};
        }
        if (l.visible)
            m_latched.touches.push_back(l.shown);
    }
    const auto stepSwitches = [](auto& switches, std::map<int, std::deque<bool>>& changes) {
        switches.beginFrame();
        // Each switch takes one change per step. Emptied queues are erased, so front() always has
        // a value to read.
        for (auto it = changes.begin(); it != changes.end();) {
            switches.set(static_cast<size_t>(it->first), it->second.front());
            it->second.pop_front();
            it = it->second.empty() ? changes.erase(it) : std::next(it);
        }
    };
    stepSwitches(m_latched.keys, m_latchedKeyChanges);
    stepSwitches(m_latched.buttons, m_latchedButtonChanges);
    m_latched.pointer = m_latchedPointerFeed;
    followFirstTouch(m_latched, m_latchedPrimaryHeld);
}

// ---- reads ----------------------------------------------------------------

const Input::View& Input::view() const {
    // Inside a fixed step the latched view is brought up to date on demand; outside one, or
    // without a time source, reads get the state of the last update().
    if (m_time && m_time->inFixedStep()) {
        advanceLatch(stepIndex());
        return m_latched;
    }
    return m_frame;
}

// The span points into the chosen view and lasts only until that view next changes.
std::span<const Touch> Input::touches() const {
    return view().touches;
}

scene::Vector2 Input::mousePosition() const {
    return view().pointer;
}

bool Input::mouseButtonHeld(int button) const {
    // The range check comes before the index, so an unknown button reads as not held.
    return button >= 0 && button < kMouseButtonCount &&
           view().buttons.held[static_cast<size_t>(button)];
}
bool Input::mouseButtonWentDown(int button) const {
    return button >= 0 && button < kMouseButtonCount &&
           view().buttons.down[static_cast<size_t>(button)];
}
bool Input::mouseButtonWentUp(int button) const {
    return button >= 0 && button < kMouseButtonCount &&
           view().buttons.up[static_cast<size_t>(button)];
}
bool Input::keyHeld(KeyCode key) const {
    return validKey(key) && view().keys.held[static_cast<size_t>(key)];
}
bool Input::keyWentDown(KeyCode key) const {
    return validKey(key) && view().keys.down[static_cast<size_t>(key)];
}
bool Input::keyWentUp(KeyCode key) const {
    return validKey(key) && view().keys.up[static_cast<size_t>(key)];
}
bool Input::anyKeyHeld() const {
    return view().keys.held.any();
}
bool Input::anyKeyWentDown() const {
    return view().keys.down.any();
}

// ---- listeners ------------------------------------------------------------

uint64_t Input::addListener(Listener listener) {
    const uint64_t id = m_nextListener++;
    m_listeners.push_back({id, std::move(listener)});
    return id;
}

void Input::removeListener(uint64_t id) {
    for (ListenerEntry& l : m_listeners) {
        // During notification the entry is only emptied, as update() is walking the list by index;
        // update() erases it afterwards.
        if (l.id == id)
            l.fn = nullptr;
    }
    if (!m_notifying)
        std::erase_if(m_listeners, [](const ListenerEntry& l) { return !l.fn; });
}

}  // namespace pc::input
