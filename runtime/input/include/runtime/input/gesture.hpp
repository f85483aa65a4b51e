#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/input/input.hpp"
#include "runtime/scene/math.hpp"
#include "runtime/scene/object.hpp"

namespace pc::scene {
class Component;
}

namespace pc::loop {
class Time;
}

namespace pc::input {

class GestureDriver;

/// Where a recogniser stands. None of ours waits for another recogniser to
/// fail, so EndPending is never reached; it is here for the state numbers.
enum class GestureState { Possible, Began, Executing, Ended, EndPending, Failed };

/// Any thread. "possible", "began", "executing", "ended", "end-pending", "failed".
std::string_view gestureStateName(GestureState state);

/// Turns the touches it holds into one gesture. Made and owned by a component
/// (shared with the driver while added); every state change is reported to
/// its one state callback, behind the owner's hook boundary. Distances are in
/// centimetres at the screen's dpi, times in unscaled seconds. Main thread.
class GestureRecognizer {
  public:
    using StateCallback = std::function<void(GestureRecognizer&)>;

    virtual ~GestureRecognizer() = default;

    /// Any thread. "tap", "pan", "pinch", "long press".
    virtual std::string_view kindName() const = 0;
    /// True when this is a T or derives from it.
    template <class T>
    bool is() const {
        return dynamic_cast<const T*>(this) != nullptr;
    }

    GestureState state() const { return m_state; }
    /// Main thread. Replaces the state callback (empty: none).
    void setStateCallback(StateCallback callback) { m_callback = std::move(callback); }
    /// Main thread. Neither this nor `other` fails the other when it begins.
    void allowSimultaneous(GestureRecognizer& other);
    /// Either allows the other.
    bool allowsWith(const GestureRecognizer& other) const;

    /// Of the last report: the centroid of the held touches (screen pixels,
    /// bottom-left origin), its movement since the last executing report (the
    /// first one: since the start) and since the start.
    scene::Vector2 focus() const { return m_focus; }
    scene::Vector2 delta() const { return m_delta; }
    scene::Vector2 distance() const { return m_focus - m_start; }
    /// Touches held now.
    int touchCount() const { return static_cast<int>(m_touches.size()); }

  protected:
    struct Held {
        int id = 0;
        scene::Vector2 start;
        scene::Vector2 position;
        TouchPhase phase = TouchPhase::Began;
    };

    /// Called once per frame while the recogniser holds touches and is
    /// Possible, Began or Executing. `now` is unscaled seconds; `pixelsPerCm`
    /// converts the thresholds.
    virtual void update(double now, float pixelsPerCm) = 0;
    /// Back to Possible (fields of the last gesture that readers keep, like
    /// a pinch's multiplier, stay).
    virtual void resetGesture() {}
    /// The focus jumped by `by` because the held touches changed.
    virtual void shifted(scene::Vector2 /*by*/) {}

    /// Reports `as` (Began; a tap: Ended) unless a recogniser it may not run
    /// with holds one of its touches and has begun: then it fails. When it
    /// reports, the others holding its touches that it may not run with fail.
    /// True when it reported `as`.
    bool begin(GestureState as = GestureState::Began);
    void execute();
    void end();
    void fail();

    const std::vector<Held>& held() const { return m_touches; }
    /// Touches still down (not ended or cancelled this frame).
    int downCount() const;
    scene::Vector2 centroid() const;
    double startTime() const { return m_startTime; }
    /// The centroid where the gesture started (moved along when the held
    /// touches change).
    scene::Vector2 startFocus() const { return m_start; }

  private:
    friend class GestureDriver;

    void report(GestureState state);
    void take(const Touch& touch, double now);
    void recentre(scene::Vector2 before);

    GestureDriver* m_driver = nullptr;
    StateCallback m_callback;
    GestureState m_state = GestureState::Possible;
    std::vector<Held> m_touches;
    std::vector<const GestureRecognizer*> m_allowed;
    scene::Vector2 m_start;
    scene::Vector2 m_focus;
    scene::Vector2 m_delta;
    scene::Vector2 m_deltaBase;
    double m_startTime = 0;
};

/// One touch lifted within `maxDuration` seconds and `maxDistance` cm of
/// where it came down. It ends without beginning.
class TapRecognizer : public GestureRecognizer {
  public:
    std::string_view kindName() const override { return "tap"; }
    float maxDistance = 0.5f;
    double maxDuration = 0.5;

  protected:
    void update(double now, float pixelsPerCm) override;
};

/// The held touches' centroid moved beyond `minDistance` cm begins; each
/// frame it moves after that is executing; the last lift ends it with the
/// release velocity.
class PanRecognizer : public GestureRecognizer {
  public:
    std::string_view kindName() const override { return "pan"; }
    float minDistance = 0.25f;
    /// Pixels per second over the last 0.1 s before the end.
    scene::Vector2 releaseVelocity() const { return m_velocity; }

  protected:
    void update(double now, float pixelsPerCm) override;
    void resetGesture() override;
    void shifted(scene::Vector2 by) override;

  private:
    struct Sample {
        double time;
        scene::Vector2 focus;
    };
    std::vector<Sample> m_samples;
    scene::Vector2 m_velocity;
};

/// Two touches whose distance changed beyond `minDistance` cm begins; each
/// frame the distance changes is executing with the scale multiplier
/// 1 + zoomSpeed × (distance ÷ previous distance − 1), kept after the end.
class PinchRecognizer : public GestureRecognizer {
  public:
    std::string_view kindName() const override { return "pinch"; }
    float minDistance = 0.5f;
    float zoomSpeed = 1;
    float scaleMultiplier() const { return m_multiplier; }

  protected:
    void update(double now, float pixelsPerCm) override;
    void resetGesture() override { m_tracking = false; }

  private:
    float spread() const;
    float m_startSpread = 0;
    float m_previous = 0;
    float m_multiplier = 1;
    bool m_tracking = false;
};

/// One touch held `minDuration` seconds within `maxDistance` cm begins; the
/// lift ends it. Moving or lifting first fails it.
class LongPressRecognizer : public GestureRecognizer {
  public:
    std::string_view kindName() const override { return "long press"; }
    double minDuration = 0.5;
    float maxDistance = 0.5f;

  protected:
    void update(double now, float pixelsPerCm) override;
};

/// The one driver of gesture recognisers: an input listener that hands each
/// beginning touch to the recognisers its filter lets take it, then updates
/// them once per frame. Made on first use; main thread only.
class GestureDriver {
  public:
    /// Asked once per recogniser, in add order, for each beginning touch.
    using TouchFilter = std::function<bool(const Touch&, GestureRecognizer&)>;

    GestureDriver() = default;
    ~GestureDriver();
    GestureDriver(const GestureDriver&) = delete;
    GestureDriver& operator=(const GestureDriver&) = delete;

    /// Main thread. The driver, made now when there is none.
    static GestureDriver& instance();
    /// Main thread. The driver, or nullptr; never makes one.
    static GestureDriver* current();
    /// Main thread. Drops the driver (detached first); tests and shutdown.
    static void destroyInstance();

    /// Main thread. Listens to `input` (after its earlier listeners), reading
    /// unscaled time from `time`; both must outlive the attachment. Replaces
    /// an earlier attachment.
    void attach(Input& input, const loop::Time& time);
    /// Main thread. Stops listening; safe when not attached.
    void detach();

    /// Main thread. Adds `recognizer` for `owner`: its reports go through the
    /// owner's hook boundary; when the owner is destroyed it is dropped.
    /// Adding it again (for any owner) only replaces the owner.
    void add(std::shared_ptr<GestureRecognizer> recognizer, scene::Component& owner);
    /// Main thread. Removes it (it reports nothing more and is Possible
    /// again); also from inside a report.
    void remove(GestureRecognizer& recognizer);
    /// Recognisers added, in add order.
    size_t count() const { return m_entries.size(); }

    /// Main thread. Replaces the touch filter; empty: every touch passes.
    void setTouchFilter(TouchFilter filter) { m_filter = std::move(filter); }
    /// Main thread. Dots per inch for the thresholds; <= 0 takes the settings'
    /// screen dpi (160 without an application).
    void setDpi(float dpi) { m_dpi = dpi; }
    float dpi() const;

    /// Main thread. One frame's touches at unscaled time `now` (what the
    /// input listener calls).
    void process(std::span<const Touch> touches, double now);

  private:
    friend class GestureRecognizer;
    struct Entry {
        std::shared_ptr<GestureRecognizer> recognizer;
        scene::Handle<scene::Component> owner;
        bool removed = false;
    };

    Entry* find(const GestureRecognizer& r);
    bool sharesTouch(const GestureRecognizer& a, const GestureRecognizer& b) const;
    bool mayBegin(GestureRecognizer& r);
    void excludeOthers(GestureRecognizer& r);
    void deliver(GestureRecognizer& r);
    void prune();

    std::vector<Entry> m_entries;
    TouchFilter m_filter;
    float m_dpi = 0;
    Input* m_input = nullptr;
    uint64_t m_listener = 0;
    int m_depth = 0;
};

}  // namespace pc::input
