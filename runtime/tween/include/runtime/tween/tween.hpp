#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime/scene/math.hpp"
#include "runtime/scene/object.hpp"
#include "runtime/tween/ease.hpp"

namespace pc::scene {
class Transform;
}
namespace pc::content {
class Material;
}
namespace pc::render {
class Camera;
}
namespace pc::loop {
class Time;
}

namespace pc::tween {

class Tweens;

/// One tween: after its delay it moves its value from the start to the end
/// over its duration, on scaled or unscaled frame time. It ends once, in one
/// of four ways: at its end (a last update at the end value, then the
/// completion), complete() (the same at once), kill() (no more callbacks),
/// or silently when its target is destroyed or pending destruction or its
/// list shuts down. However it ends, the end notices run once, after its
/// last callback, and every callback is let go. A NaN or negative duration
/// or delay counts as 0; an infinite duration never ends by itself. A
/// callback that throws is logged with the target's name and the tween goes
/// on. Main thread only.
class Tween : public std::enable_shared_from_this<Tween> {
  public:
    using Callback = std::function<void(Tween&)>;
    using Notice = std::function<void()>;

    virtual ~Tween();
    Tween(const Tween&) = delete;
    Tween& operator=(const Tween&) = delete;

    /// Main thread. Setters; each returns the tween for chaining.
    Tween& setEase(Ease ease);
    Tween& setDelay(double seconds);
    Tween& setUnscaled(bool unscaled);
    /// Called after every step's new value, the last one included.
    Tween& setOnUpdate(Callback callback);
    /// Called when it completes (at its end or by complete()).
    Tween& setOnComplete(Callback callback);
    /// Main thread. Runs once when the tween ends, however it ends; at once
    /// when it has ended already.
    void addEndNotice(Notice notice);

    /// Main thread. Ends it now at the end value: last update, completion,
    /// end notices. Nothing once it has ended.
    void complete();
    /// Main thread. Ends it where it stands: end notices only.
    void kill();
    /// Not ended (and not ending).
    bool isActive() const { return !m_ending; }

    Ease ease() const { return m_ease; }
    double delay() const { return m_delay; }
    double duration() const { return m_duration; }
    bool unscaled() const { return m_unscaled; }
    /// The target, or nullptr (none given, or destroyed).
    scene::Object* target() const { return m_target.get(); }
    /// Eased progress of the last step (0 before the first).
    float progress() const { return m_progress; }

  protected:
    /// `target` may be null when `needsTarget` is false.
    Tween(scene::Object* target, bool needsTarget, double duration);
    /// Reads the start values: at the first step past the delay.
    virtual void start() {}
    /// Shows the value at eased progress `p` (1 at the end).
    virtual void apply(float p) = 0;

  private:
    friend class Tweens;
    /// Advances by `dt` seconds of its own time.
    void step(double scaled, double unscaled);
    bool targetGone() const;
    void finish(bool completed);
    void show(float p);
    void call(const Callback& callback, const char* what);
    std::string targetName() const;

    // What every step reads comes first.
    double m_elapsed = 0;
    double m_delay = 0;
    double m_duration;
    double m_inverseDuration;
    float m_progress = 0;
    Ease m_ease = Ease::Default;
    bool m_needsTarget;
    bool m_unscaled = false;
    bool m_started = false;
    bool m_ending = false;
    bool m_completing = false;
    scene::Handle<scene::Object> m_target;
    /// The callbacks, apart: most tweens have few, and a step should touch
    /// as little memory as it can.
    struct Extras {
        Callback onUpdate;
        Callback onComplete;
        std::vector<Notice> notices;
    };
    Extras& extras();
    std::unique_ptr<Extras> m_extras;
    /// The extras whose update is running, and ones replaced meanwhile.
    Extras* m_running = nullptr;
    std::unique_ptr<Extras> m_retired;
};

/// A float, 2D or 3D value going from `from` to `to` (the UI toolkit's
/// kind): it needs no target (one given stops it when destroyed) and runs
/// from its first step. Unused components stay 0.
class ValueTween final : public Tween {
  public:
    ValueTween(scene::Vector3 from, scene::Vector3 to, int dimensions, double duration,
               scene::Object* target);
    int dimensions() const { return m_dimensions; }
    scene::Vector3 value() const { return m_value; }

  protected:
    void apply(float p) override;

  private:
    scene::Vector3 m_from, m_to, m_value;
    int m_dimensions;
};

/// What a target tween changes.
enum class TargetKind { Move, Scale, Rotate, MoveBy, RotateBy, Shake, OrthographicSize, Alpha };

/// A tween on a transform, a camera or a material (the tweening library's
/// kind). Its start values are read at its first step.
class TargetTween : public Tween {
  public:
    TargetKind kind() const { return m_kind; }

  protected:
    TargetTween(TargetKind kind, scene::Object& target, double duration)
        : Tween(&target, true, duration), m_kind(kind) {}

  private:
    TargetKind m_kind;
};

/// The six settings of a position shake (with its duration).
///
/// The rule: the shake makes round(vibrato × duration) legs (at least one),
/// each going straight to an offset in the xy plane and the last back to the
/// start. The first offset points at a random angle; each next one turns
/// 180° plus a random part of ±`randomness` degrees (0..180) from the one
/// before. Offsets are `strength` long, shrinking linearly to 0 over the
/// legs when `fadeOut` is set. `snapping` rounds the position to whole units.
struct ShakeSettings {
    float strength = 1;
    int vibrato = 10;
    float randomness = 90;
    bool snapping = false;
    bool fadeOut = true;
    /// Values in [0, 1); empty: the list's own generator.
    std::function<float()> random;
};

/// The program's tweens, stepped once per frame in creation order. A tween
/// made during a step first steps at the next one. Main thread only; the one
/// made last and still alive is current().
class Tweens {
  public:
    Tweens();
    /// Shuts down: every tween still running ends silently.
    ~Tweens();
    Tweens(const Tweens&) = delete;
    Tweens& operator=(const Tweens&) = delete;

    /// Main thread. The most recently made list still alive, or nullptr.
    static Tweens* current();

    // ---- making tweens (each is added to this list) ------------------------
    std::shared_ptr<ValueTween> value(float from, float to, double duration,
                                      scene::Object* target = nullptr);
    std::shared_ptr<ValueTween> value(scene::Vector2 from, scene::Vector2 to, double duration,
                                      scene::Object* target = nullptr);
    std::shared_ptr<ValueTween> value(scene::Vector3 from, scene::Vector3 to, double duration,
                                      scene::Object* target = nullptr);
    /// To a world position.
    std::shared_ptr<TargetTween> move(scene::Transform& t, scene::Vector3 to, double duration);
    /// To a local scale.
    std::shared_ptr<TargetTween> scale(scene::Transform& t, scene::Vector3 to, double duration);
    /// To world Euler angles (degrees), the shortest way.
    std::shared_ptr<TargetTween> rotate(scene::Transform& t, scene::Vector3 to, double duration);
    /// Adds `offset` to the world position over the duration, on top of any
    /// other move; with `snapping` the part added so far is rounded to whole units.
    std::shared_ptr<TargetTween> moveBy(scene::Transform& t, scene::Vector3 offset, double duration,
                                        bool snapping = false);
    /// Turns by `offset` Euler degrees (local axes), on top of other turns.
    std::shared_ptr<TargetTween> rotateBy(scene::Transform& t, scene::Vector3 offset,
                                          double duration);
    /// Shakes the world position (see ShakeSettings), ending where it started.
    std::shared_ptr<TargetTween> shake(scene::Transform& t, double duration,
                                       ShakeSettings settings = {});
    /// To an orthographic size.
    std::shared_ptr<TargetTween> orthographicSize(render::Camera& camera, float to,
                                                  double duration);
    /// The colour's alpha to `to`; red, green and blue stay as they are at each step.
    std::shared_ptr<TargetTween> fade(content::Material& material, float to, double duration);

    // ---- stepping ----------------------------------------------------------
    /// Main thread, once per frame: the frame's scaled and unscaled times.
    void step(const loop::Time& time);
    void step(double scaledDelta, double unscaledDelta);

    // ---- by target -----------------------------------------------------------
    /// Main thread. Completes every running tween on `target`; returns how many.
    int complete(const scene::Object& target);
    /// Main thread. Stops every running tween on `target`, completing them
    /// when `complete` is set; returns how many.
    int kill(const scene::Object& target, bool complete = false);
    /// Running tweens (all, or on `target`).
    int running() const;
    int running(const scene::Object& target) const;

    /// Main thread. Ends every tween silently (end notices only); idempotent.
    void shutdown();

  private:
    template <class T>
    std::shared_ptr<T> add(std::shared_ptr<T> tween);
    float random();
    std::vector<std::shared_ptr<Tween>> matching(const scene::Object& target) const;

    std::vector<std::shared_ptr<Tween>> m_tweens;
    Tweens* m_previous = nullptr;
    bool m_stepping = false;
    std::mt19937 m_random;
};

}  // namespace pc::tween
