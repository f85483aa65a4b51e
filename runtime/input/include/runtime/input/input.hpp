#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "runtime/input/key_code.hpp"
#include "runtime/scene/math.hpp"

namespace pc::loop {
class Time;
}

namespace pc::input {

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

/// Any thread. "began", "moved", "stationary", "ended", "cancelled".
std::string_view touchPhaseName(TouchPhase phase);

/// One finger on the screen as a frame (or a fixed step) sees it.
struct Touch {
    /// The lowest number free when the finger came down; free again the frame
    /// after it lifts.
    int id = 0;
    /// Screen pixels from the bottom left.
    scene::Vector2 position;
    /// Movement since the previous frame (in the latched view: since the
    /// previous fixed step that saw a move).
    scene::Vector2 delta;
    TouchPhase phase = TouchPhase::Began;
};

/// Mouse buttons: 0 is the primary one, which follows the first touch (as on
/// a phone); 1 secondary, 2 middle, 3 and 4 the extra buttons.
inline constexpr int kMouseButtonCount = 5;

/// What an input event changes. New kinds join at the end.
enum class EventKind {
    Touch,          ///< `touch` goes to `phase` (Began, Moved, Ended or Cancelled) at `position`
    Key,            ///< `key` goes down or up
    MouseButton,    ///< `button` (1..4) goes down or up
    MouseMove,      ///< the pointer moves to `position` (while no finger is down)
    CancelTouches,  ///< every finger down is cancelled (focus lost)
};

/// One change to the input state, applied at the input point of a frame.
struct Event {
    EventKind kind = EventKind::Touch;
    /// The source's name of the finger: the same name is the same finger from
    /// its began to its end. Sources keep their names apart by prefix.
    std::string touch;
    TouchPhase phase = TouchPhase::Began;
    scene::Vector2 position;
    /// Ended and Cancelled only: false keeps the last position.
    bool hasPosition = true;
    KeyCode key = KeyCode::None;
    int button = 0;
    bool down = false;

    static Event touchEvent(std::string name, TouchPhase phase, scene::Vector2 position);
    static Event touchLift(std::string name, TouchPhase phase);
    static Event keyEvent(KeyCode key, bool down);
    static Event buttonEvent(int button, bool down);
    static Event pointerEvent(scene::Vector2 position);
    static Event cancelTouches();
};

/// An event due at a frame (the frame loop's count, the first frame is 1).
struct TimedEvent {
    uint64_t frame = 0;
    Event event;
};

/// The per-frame input state: touches, the mouse and keys. Every source (the
/// window, input files, scripts, tests) puts timed events into one queue; the
/// input point of each frame (update(), first in the frame's input step)
/// applies the events that are due. Each finger, key and button changes at
/// most once per frame: a change meeting another in the same frame waits for
/// the next frame, in order (moves of one finger merge).
///
/// Reads made inside a fixed step (the time's inFixedStep()) see a latched
/// view instead: every began, ended, cancel, key and button change reaches
/// exactly one fixed step, the first that runs after its frame's input point;
/// moves reach one step with their summed delta; later steps see stationary.
///
/// Main thread only. The one made last and still alive is current().
class Input {
  public:
    using Listener = std::function<void(std::span<const Touch>)>;

    /// Main thread. `time` (may be null: no latched view) must outlive this.
    explicit Input(const loop::Time* time = nullptr);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    /// Main thread. The most recently made Input still alive, or nullptr.
    static Input* current();

    // ---- the queue -------------------------------------------------------
    /// Main thread. Queues an event for its frame; frame 0, or one already
    /// past, means the next input point.
    void queue(TimedEvent event);
    /// Main thread. Queues events, keeping their order within a frame.
    void queue(std::vector<TimedEvent> events);
    /// Main thread. Shortcuts that queue for the next input point.
    void touchBegan(std::string name, scene::Vector2 position);
    void touchMoved(std::string name, scene::Vector2 position);
    void touchEnded(std::string name, scene::Vector2 position);
    void touchCancelled(std::string name);
    void keyChanged(KeyCode key, bool down);
    void mouseButtonChanged(int button, bool down);
    void pointerMoved(scene::Vector2 position);
    void cancelTouches();
    /// Events queued and not yet applied.
    size_t pendingEvents() const { return m_queue.size(); }

    /// Main thread, the input point of frame `frame`: applies the due events,
    /// then tells the listeners.
    void update(uint64_t frame);

    // ---- reads: the frame's state, or the latched view in a fixed step ----
    /// The touches in began order.
    std::span<const Touch> touches() const;
    int touchCount() const { return static_cast<int>(touches().size()); }
    /// The pointer in screen pixels from the bottom left: the first touch's
    /// position while a finger is down, else the last pointer position.
    scene::Vector2 mousePosition() const;
    /// Buttons 0..4; false for other numbers.
    bool mouseButtonHeld(int button) const;
    bool mouseButtonWentDown(int button) const;
    bool mouseButtonWentUp(int button) const;
    bool keyHeld(KeyCode key) const;
    bool keyWentDown(KeyCode key) const;
    bool keyWentUp(KeyCode key) const;
    bool anyKeyHeld() const;
    bool anyKeyWentDown() const;

    // ---- listeners --------------------------------------------------------
    /// Main thread. `listener` gets the frame's touches after every update.
    /// Returns its id for removeListener. Listeners run in the order added.
    uint64_t addListener(Listener listener);
    /// Main thread. Also safe from inside a listener.
    void removeListener(uint64_t id);

  private:
    /// Held, went-down and went-up flags of a set of switches (keys, buttons).
    template <size_t N>
    struct Switches {
        std::bitset<N> held, down, up;
        void beginFrame() {
            down.reset();
            up.reset();
        }
        /// False when the switch already is in that state.
        bool set(size_t i, bool on) {
            if (held[i] == on)
                return false;
            held[i] = on;
            (on ? down : up)[i] = true;
            return true;
        }
    };
    using Keys = Switches<kKeyCodeLimit>;
    using Buttons = Switches<kMouseButtonCount>;

    struct View {
        std::vector<Touch> touches;
        scene::Vector2 pointer;
        Buttons buttons;
        Keys keys;
    };

    /// A frame touch's bookkeeping, parallel to the frame view's touches.
    struct Finger {
        std::string name;
        uint64_t serial = 0;
        bool changed = false;  ///< its one change of this frame is made
        bool blocked = false;  ///< a change of it waits: later ones wait too
    };

    /// A touch of the latched view with the changes no step has seen yet.
    struct LatchedTouch {
        uint64_t serial = 0;
        Touch shown;
        std::deque<Touch> pending;
        bool visible = false;  ///< a step has shown its began
    };

    const View& view() const;
    void beginFrame();
    /// False when the event must wait for the next frame.
    bool apply(const Event& e, uint64_t frame);
    bool applyTouch(const Event& e);
    static void followFirstTouch(View& view, bool& wasHeld);
    void feedLatch();
    uint64_t stepIndex() const;
    void advanceLatch(uint64_t step) const;
    void stepLatch() const;

    const loop::Time* m_time;
    Input* m_previous = nullptr;
    std::vector<TimedEvent> m_queue;  ///< sorted by frame, stable
    std::vector<TimedEvent> m_retained;
    uint64_t m_lastFrame = 0;  ///< of the last update
    View m_frame;
    std::vector<Finger> m_fingers;
    std::bitset<kKeyCodeLimit> m_keysChanged;
    std::bitset<kMouseButtonCount> m_buttonsChanged;
    bool m_primaryHeld = false;
    uint64_t m_nextSerial = 1;

    // The latched view, brought up to date lazily: its step count follows the
    // loop's fixed steps, whether or not anything read it in a step.
    mutable View m_latched;
    mutable std::vector<LatchedTouch> m_latchedTouches;
    mutable std::map<int, std::deque<bool>> m_latchedKeyChanges;
    mutable std::map<int, std::deque<bool>> m_latchedButtonChanges;
    mutable bool m_latchedPrimaryHeld = false;
    scene::Vector2 m_latchedPointerFeed;
    mutable uint64_t m_latchStep = 0;

    struct ListenerEntry {
        uint64_t id;
        Listener fn;
    };
    std::vector<ListenerEntry> m_listeners;
    uint64_t m_nextListener = 1;
    bool m_notifying = false;
};

}  // namespace pc::input
