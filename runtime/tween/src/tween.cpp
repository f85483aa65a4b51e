/*
 * Runs timed changes of transforms, cameras, materials and plain values. Tweens owns the tweens
 * and steps them; Tween::step() counts the time, calls start() once after the delay so that a
 * subclass can read its starting value, and passes eased progress to apply() through show(). Every
 * end goes through finish(), which runs the completion if one is due, releases the callbacks and
 * then runs the end notices. Callbacks may call back into the tween or the list, so m_ending,
 * m_completing, m_running and m_stepping guard against re-entry.
 */
#include "runtime/tween/tween.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "runtime/app/log.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/loop/time.hpp"
#include "runtime/render/camera.hpp"
#include "runtime/scene/component.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::tween {

using scene::Quaternion;
using scene::Vector3;

namespace {

// The newest list. Each list remembers the one before it and puts it back when destroyed, so lists
// nest like a stack.
Tweens* g_current = nullptr;

/// NaN and negative times count as 0; infinity stays.
double sanitized(double seconds) {
    // NaN needs its own test, because NaN < 0 is false.
    return std::isnan(seconds) || seconds < 0 ? 0 : seconds;
}

float lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

/// Along the shorter arc; `t` outside 0..1 goes on past the ends.
Quaternion slerp(Quaternion a, Quaternion b, float t) {
    float dot = Quaternion::dot(a, b);
    if (dot < 0) {
        // A quaternion and its negation are the same rotation; negating one end turns a dot of
        // -0.8 into 0.8 and so picks the shorter way.
        b = {-b.x, -b.y, -b.z, -b.w};
        dot = -dot;
    }
    if (dot > 0.9995f) {
        // For nearly equal rotations sin(theta) comes close to 0 and the division below would lose
        // precision, so a normalized straight blend stands in.
        return Quaternion{lerp(a.x, b.x, t), lerp(a.y, b.y, t), lerp(a.z, b.z, t),
                          lerp(a.w, b.w, t)}
            .normalized();
    }
    const float theta = std::acos(std::min(dot, 1.0f));
    const float s = std::sin(theta);
    const float wa = std::sin((1 - t) * theta) / s;
    const float wb = std::sin(t * theta) / s;
    return Quaternion{a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb,
                      a.w * wa + b.w * wb}
        .normalized();
}

Vector3 rounded(Vector3 v) {
    return {std::round(v.x), std::round(v.y), std::round(v.z)};
}

// ---- the target tweens ------------------------------------------------------

/// A straight line between two values of a transform: its world position
/// or its local scale.
class VectorTween final : public TargetTween {
  public:
    using Get = Vector3 (scene::Transform::*)() const;
    using Set = void (scene::Transform::*)(Vector3);
    // The getter and setter must belong to the same property: start() reads through one and
    // apply() writes through the other.
    VectorTween(TargetKind kind, scene::Transform& t, Get get, Set set, Vector3 to, double d)
        : TargetTween(kind, t, d), m_t(t), m_get(get), m_set(set), m_to(to) {}

  protected:
    void start() override { m_from = (m_t.*m_get)(); }
    void apply(float p) override { (m_t.*m_set)(Vector3::lerp(m_from, m_to, p)); }

  private:
    scene::Transform& m_t;
    Get m_get;
    Set m_set;
    Vector3 m_from, m_to;
};

// Sets the whole rotation from its start and end values at each step, so other changes made
// meanwhile are overwritten, unlike with RotateByTween.
class RotateTween final : public TargetTween {
  public:
    RotateTween(scene::Transform& t, Vector3 to, double d)
        : TargetTween(TargetKind::Rotate, t, d), m_t(t), m_to(Quaternion::euler(to)) {}

  protected:
    void start() override { m_from = m_t.rotation(); }
    // At the end the stored goal is set as it is, since slerp may arrive at its negated form.
    void apply(float p) override { m_t.setRotation(p >= 1 ? m_to : slerp(m_from, m_to, p)); }

  private:
    scene::Transform& m_t;
    Quaternion m_from = Quaternion::identity(), m_to;
};

/// Adds the part of its offset due since its last step, so several run
/// together on one object.
class MoveByTween final : public TargetTween {
  public:
    MoveByTween(scene::Transform& t, Vector3 offset, double d, bool snapping)
        : TargetTween(TargetKind::MoveBy, t, d), m_t(t), m_offset(offset), m_snapping(snapping) {}

  protected:
    void apply(float p) override {
        // The whole offset reached by p, of which just the difference is added: with an offset of
        // 10, progress 0.3 and then 0.5 adds 3 and then 2.
        Vector3 due = m_offset * p;
        // The total is rounded, not each difference, so rounding errors do not add up over the
        // steps.
        if (m_snapping)
            due = rounded(due);
        m_t.setPosition(m_t.position() + (due - m_applied));
        m_applied = due;
    }

  private:
    scene::Transform& m_t;
    Vector3 m_offset, m_applied{};
    bool m_snapping;
};

class RotateByTween final : public TargetTween {
  public:
    RotateByTween(scene::Transform& t, Vector3 offset, double d)
        : TargetTween(TargetKind::RotateBy, t, d), m_t(t), m_offset(offset) {}

  protected:
    void apply(float p) override {
        // Going from progress 0.25 to 0.5 turns by a quarter of the offset, on top of whatever the
        // local rotation is by then. An ease that overshoots makes the step negative on its way
        // back.
        const float step = p - m_applied;
        m_applied = p;
        m_t.setLocalRotation(m_t.localRotation() * Quaternion::euler(m_offset * step));
    }

  private:
    scene::Transform& m_t;
    Vector3 m_offset;
    float m_applied = 0;
};

// Walks from offset to offset around the position found at the start. The path is drawn up once
// and begins and ends with a zero offset, so the object returns to where it was; other moves made
// meanwhile are overwritten.
class ShakeTween final : public TargetTween {
  public:
    ShakeTween(scene::Transform& t, double d, ShakeSettings s, std::function<float()> random)
        : TargetTween(TargetKind::Shake, t, d),
          m_t(t),
          m_s(std::move(s)),
          m_random(std::move(random)) {}

  protected:
    void start() override {
        m_from = m_t.position();
        // Vibrato counts legs per second: 10 over 0.5 seconds gives 5 legs. An infinite duration
        // has no usable count and gets one leg.
        const double legs =
            std::isfinite(duration()) ? std::round(std::max(0, m_s.vibrato) * duration()) : 1.0;
        // At least one leg must remain, because apply() subtracts 1 from the count as an unsigned
        // number. A single leg runs from zero to zero, so nothing moves.
        const int n = static_cast<int>(std::clamp(legs, 1.0, 10000.0));
        const float spread = std::clamp(m_s.randomness, 0.0f, 180.0f);
        float angle = m_random() * 360;
        m_offsets.assign(1, Vector3{});
        for (int i = 1; i < n; ++i) {
            // With fadeOut, strength 1 and 5 legs, the lengths are 0.8, 0.6, 0.4 and 0.2.
            const float length =
                m_s.strength *
                (m_s.fadeOut ? static_cast<float>(n - i) / static_cast<float>(n) : 1);
            const float rad = angle * 3.14159265f / 180;
            m_offsets.push_back({length * std::cos(rad), length * std::sin(rad), 0});
            // Half a turn back, give or take the spread; with randomness 0 the shake stays on one
            // line.
            angle += 180 + (m_random() * 2 - 1) * spread;
        }
        m_offsets.push_back(Vector3{});
    }
    void apply(float p) override {
        const size_t legs = m_offsets.size() - 1;
        const float at = std::clamp(p, 0.0f, 1.0f) * static_cast<float>(legs);
        // With 5 legs, p = 0.5 gives at = 2.5, halfway along leg 2. At p = 1 the min holds leg 4,
        // whose end is the closing zero offset.
        const size_t leg = std::min(legs - 1, static_cast<size_t>(at));
        Vector3 pos = m_from + Vector3::lerp(m_offsets[leg], m_offsets[leg + 1],
                                             at - static_cast<float>(leg));
        if (m_s.snapping)
            pos = rounded(pos);
        m_t.setPosition(pos);
    }

  private:
    scene::Transform& m_t;
    ShakeSettings m_s;
    std::function<float()> m_random;
    Vector3 m_from;
    std::vector<Vector3> m_offsets;
};

class SizeTween final : public TargetTween {
  public:
    SizeTween(render::Camera& c, float to, double d)
        : TargetTween(TargetKind::OrthographicSize, c, d), m_c(c), m_to(to) {}

  protected:
    void start() override { m_from = m_c.orthographicSize(); }
    void apply(float p) override { m_c.setOrthographicSize(lerp(m_from, m_to, p)); }

  private:
    render::Camera& m_c;
    float m_from = 0, m_to;
};

class AlphaTween final : public TargetTween {
  public:
    AlphaTween(content::Material& m, float to, double d)
        : TargetTween(TargetKind::Alpha, m, d), m_m(m), m_to(to) {}

  protected:
    void start() override { m_from = m_m.color().a; }
    void apply(float p) override {
        // The colour is read again at each step, so changes made elsewhere to red, green and blue
        // survive.
        scene::Color c = m_m.color();
        c.a = lerp(m_from, m_to, p);
        m_m.setColor(c);
    }

  private:
    content::Material& m_m;
    float m_from = 0, m_to;
};

}  // namespace

// ---- Tween -------------------------------------------------------------------

Tween::Tween(scene::Object* target, bool needsTarget, double duration)
    : m_duration(sanitized(duration)),
      m_inverseDuration(m_duration > 0 && !std::isinf(m_duration) ? 1 / m_duration : 0),
      m_needsTarget(needsTarget || target),
      m_target(target) {}

Tween::~Tween() = default;

// Allocated at first use, so a tween without callbacks carries none. Callers check m_ending first:
// an Extras made after finish() would hold its callbacks until the tween itself is destroyed.
Tween::Extras& Tween::extras() {
    if (!m_extras)
        m_extras = std::make_unique<Extras>();
    return *m_extras;
}

Tween& Tween::setEase(Ease ease) {
    m_ease = ease;
    return *this;
}

Tween& Tween::setDelay(double seconds) {
    // step() subtracts the delay afresh each time, so changing it on a running tween shifts the
    // progress.
    m_delay = sanitized(seconds);
    return *this;
}

Tween& Tween::setUnscaled(bool unscaled) {
    // Applies to time still to come; what m_elapsed has gathered stays.
    m_unscaled = unscaled;
    return *this;
}

Tween& Tween::setOnUpdate(Callback callback) {
    if (m_ending)
        return *this;
    // True just for the first replacement within one update call. A second one finds the fresh
    // Extras, which is not running, and overwrites its onUpdate directly.
    if (m_running && m_extras.get() == m_running) {
        // The running update is replaced: it stays alive until it returns.
        auto fresh = std::make_unique<Extras>();
        fresh->onComplete = std::move(m_extras->onComplete);
        fresh->notices = std::move(m_extras->notices);
        m_retired = std::move(m_extras);
        m_extras = std::move(fresh);
    }
    extras().onUpdate = std::move(callback);
    return *this;
}

Tween& Tween::setOnComplete(Callback callback) {
    // Ignored once the end has begun, which also keeps a running completion callback from
    // replacing itself.
    if (!m_ending) {
        extras().onComplete = std::move(callback);
    }
    return *this;
}

void Tween::addEndNotice(Notice notice) {
    if (!notice)
        return;
    // From the completion callback onwards a new notice runs at once, ahead of those still queued,
    // instead of waiting for an end that has already come.
    if (m_ending) {
        notice();
        return;
    }
    extras().notices.push_back(std::move(notice));
}

void Tween::complete() {
    // finish(true) would read and write the target, so a tween whose target is gone ends without
    // its end value and without the completion.
    if (!m_ending && targetGone()) {
        finish(false);
        return;
    }
    finish(true);
}

void Tween::kill() {
    finish(false);
}

bool Tween::targetGone() const {
    if (!m_needsTarget)
        return false;
    scene::Object* o = m_target.get();
    if (!o || o->pendingDestroy())
        return true;
    // A component counts as gone as soon as its scene object is marked for destruction.
    if (auto* c = scene::objectCast<scene::Component>(o))
        return c->sceneObject().pendingDestroy();
    return false;
}

std::string Tween::targetName() const {
    scene::Object* o = m_target.get();
    if (!o)
        return m_needsTarget ? "(destroyed)" : "(no target)";
    if (auto* c = scene::objectCast<scene::Component>(o))
        return c->objectName();
    return o->name();
}

void Tween::call(const Callback& callback, const char* what) {
    // Exceptions stop here, because show() must still clear m_running and finish() must still
    // release the callbacks after the call.
    try {
        callback(*this);
    } catch (const std::exception& e) {
        app::Log::error("tween on \"{}\": {} callback failed: {}", targetName(), what, e.what());
    } catch (...) {
        app::Log::error("tween on \"{}\": {} callback failed: unknown exception", targetName(),
                        what);
    }
}

void Tween::show(float p) {
    m_progress = p;
    apply(p);
    // Not again from inside itself (complete() called by an update). While
    // it runs it may replace itself or end the tween: what it lives in is
    // then retired, and freed when it returns.
    Extras* x = m_extras.get();
    if (!x || !x->onUpdate || m_running)
        return;
    // Lets setOnUpdate() and finish() tell whether the Extras they are about to let go holds the
    // callback now running.
    m_running = x;
    call(x->onUpdate, "update");
    m_running = nullptr;
    m_retired.reset();
}

void Tween::step(double scaled, double unscaled) {
    if (m_ending)
        return;
    // Must come before start() and apply(), which reach the target through a plain reference.
    if (m_needsTarget && targetGone()) {
        finish(false);
        return;
    }
    // Time beyond the delay is kept: with a delay of 0.5 and steps of 0.2, the third step reaches
    // 0.6 and the run begins at 0.1.
    m_elapsed += m_unscaled ? unscaled : scaled;
    if (m_elapsed < m_delay)
        return;
    if (!m_started) {
        m_started = true;
        start();
    }
    // The end is tested on the times themselves, so it comes exactly at the
    // duration; the progress multiplies by the inverse (a divide per tween
    // per frame would be most of a step). An infinite duration has the
    // inverse 0: it stays at its start and never ends.
    const double run = m_elapsed - m_delay;
    // A zero duration ends here in the first step past the delay, so its inverse of 0 is not used.
    if (run >= m_duration) {
        finish(true);
        return;
    }
    show(evaluate(m_ease, static_cast<float>(run * m_inverseDuration)));
}

void Tween::finish(bool completed) {
    if (m_ending || m_completing)
        return;
    if (completed) {
        // An update callback that completes or kills it again is ignored.
        m_completing = true;
        // A tween completed before or during its delay has not started yet, and apply() needs what
        // start() prepares, such as the offsets of a shake.
        if (!m_started) {
            m_started = true;
            start();
        }
        show(1);
        m_completing = false;
    }
    // Set before the completion runs, so a complete() or kill() made by that callback does
    // nothing.
    m_ending = true;
    if (completed)
        if (m_extras && m_extras->onComplete)
            call(m_extras->onComplete, "completion");
    // Every callback goes now, with what it holds.
    std::unique_ptr<Extras> gone = std::move(m_extras);
    // Taken out of the Extras so that they can run after the callbacks have been released.
    std::vector<Notice> notices;
    if (gone)
        notices = std::move(gone->notices);
    // A running update callback lives in this Extras, so it is parked until show() returns. In the
    // other case the release happens here, which also breaks the cycle of a callback that holds a
    // shared pointer to its own tween.
    if (gone && gone.get() == m_running) {
        m_retired = std::move(gone);
    } else {
        gone.reset();
    }
    for (Notice& n : notices) {
        // Caught one by one, so a notice that fails with a standard exception does not stop the
        // rest.
        try {
            n();
        } catch (const std::exception& e) {
            app::Log::error("tween on \"{}\": end notice failed: {}", targetName(), e.what());
        }
    }
}

// ---- ValueTween ----------------------------------------------------------------

ValueTween::ValueTween(Vector3 from, Vector3 to, int dimensions, double duration,
                       scene::Object* target)
    : Tween(target, false, duration),
      m_from(from),
      m_to(to),
      m_value(from),
      m_dimensions(std::clamp(dimensions, 1, 3)) {}

// Writes to no object; the value is kept to be read. show() calls this before the update callback,
// which therefore finds the new value.
void ValueTween::apply(float p) {
    m_value = Vector3::lerp(m_from, m_to, p);
}

// ---- Tweens ----------------------------------------------------------------------

Tweens::Tweens() : m_previous(g_current), m_random(std::random_device{}()) {
    g_current = this;
}

Tweens::~Tweens() {
    // Comes before the previous list is restored, so when this list is the current one, end
    // notices still find it through current().
    shutdown();
    if (g_current == this)
        g_current = m_previous;
}

Tweens* Tweens::current() {
    return g_current;
}

template <class T>
std::shared_ptr<T> Tweens::add(std::shared_ptr<T> tween) {
    // The list shares ownership with the caller, so a tween runs on when its handle is dropped.
    m_tweens.push_back(tween);
    return tween;
}

float Tweens::random() {
    return std::uniform_real_distribution<float>(0.0f, 1.0f)(m_random);
}

std::shared_ptr<ValueTween> Tweens::value(float from, float to, double duration,
                                          scene::Object* target) {
    // A single number travels in x, with a dimension count of 1; y and z stay 0.
    return add(
        std::make_shared<ValueTween>(Vector3{from, 0, 0}, Vector3{to, 0, 0}, 1, duration, target));
}

std::shared_ptr<ValueTween> Tweens::value(scene::Vector2 from, scene::Vector2 to, double duration,
                                          scene::Object* target) {
    return add(std::make_shared<ValueTween>(Vector3{from.x, from.y, 0}, Vector3{to.x, to.y, 0}, 2,
                                            duration, target));
}

std::shared_ptr<ValueTween> Tweens::value(Vector3 from, Vector3 to, double duration,
                                          scene::Object* target) {
    return add(std::make_shared<ValueTween>(from, to, 3, duration, target));
}

std::shared_ptr<TargetTween> Tweens::move(scene::Transform& t, Vector3 to, double duration) {
    // The explicit type makes add() return a pointer to the base class rather than to the subclass
    // made here.
    return add<TargetTween>(
        std::make_shared<VectorTween>(TargetKind::Move, t, &scene::Transform::position,
                                      &scene::Transform::setPosition, to, duration));
}

std::shared_ptr<TargetTween> Tweens::scale(scene::Transform& t, Vector3 to, double duration) {
    return add<TargetTween>(
        std::make_shared<VectorTween>(TargetKind::Scale, t, &scene::Transform::localScale,
                                      &scene::Transform::setLocalScale, to, duration));
}

std::shared_ptr<TargetTween> Tweens::rotate(scene::Transform& t, Vector3 to, double duration) {
    return add<TargetTween>(std::make_shared<RotateTween>(t, to, duration));
}

std::shared_ptr<TargetTween> Tweens::moveBy(scene::Transform& t, Vector3 offset, double duration,
                                            bool snapping) {
    return add<TargetTween>(std::make_shared<MoveByTween>(t, offset, duration, snapping));
}

std::shared_ptr<TargetTween> Tweens::rotateBy(scene::Transform& t, Vector3 offset,
                                              double duration) {
    return add<TargetTween>(std::make_shared<RotateByTween>(t, offset, duration));
}

std::shared_ptr<TargetTween> Tweens::shake(scene::Transform& t, double duration,
                                           ShakeSettings settings) {
    // Copied out first, because settings is moved from below.
    std::function<float()> random = settings.random;
    // The fallback refers to this list. The shake draws from it just in start(), and the
    // destructor kills the list's tweens before its generator goes.
    if (!random)
        random = [this] { return this->random(); };
    return add<TargetTween>(
        std::make_shared<ShakeTween>(t, duration, std::move(settings), std::move(random)));
}

std::shared_ptr<TargetTween> Tweens::orthographicSize(render::Camera& camera, float to,
                                                      double duration) {
    return add<TargetTween>(std::make_shared<SizeTween>(camera, to, duration));
}

std::shared_ptr<TargetTween> Tweens::fade(content::Material& material, float to, double duration) {
    return add<TargetTween>(std::make_shared<AlphaTween>(material, to, duration));
}

void Tweens::step(const loop::Time& time) {
    step(time.deltaTime(), time.unscaledDeltaTime());
}

void Tweens::step(double scaledDelta, double unscaledDelta) {
    // Only the tweens there at the start step: one made now waits a frame.
    // Nothing leaves the list during the loop (ended ones go after it), so
    // a plain pointer stays valid even when callbacks grow the list.
    const size_t count = m_tweens.size();
    m_stepping = true;
    bool ended = false;
    for (size_t i = 0; i < count; ++i) {
        Tween* t = m_tweens[i].get();
        t->step(scaledDelta, unscaledDelta);
        // A tween ended by another's callback after its own turn can be missed here; it then stays
        // listed, inactive, until a later step removes it.
        ended = ended || !t->isActive();
    }
    m_stepping = false;
    // Ended in this step or before it (complete() and kill() between frames
    // show here too), or made during it and perhaps ended already.
    if (ended || m_tweens.size() > count)
        std::erase_if(m_tweens, [](const std::shared_ptr<Tween>& t) { return !t->isActive(); });
}

std::vector<std::shared_ptr<Tween>> Tweens::matching(const scene::Object& target) const {
    std::vector<std::shared_ptr<Tween>> out;
    for (const auto& t : m_tweens) {
        // Ended tweens can linger in the list until a step, hence the first test. Targets are
        // compared by address, so the argument must be the very object that the tween changes.
        if (t->isActive() && t->target() == &target)
            out.push_back(t);
    }
    return out;
}

int Tweens::complete(const scene::Object& target) {
    return kill(target, true);
}

int Tweens::kill(const scene::Object& target, bool complete) {
    // A separate list of shared pointers, because callbacks run by the loop may add to m_tweens or
    // drop the last outside handle.
    std::vector<std::shared_ptr<Tween>> hit = matching(target);
    int count = 0;
    for (auto& t : hit) {
        // The callback of an earlier tween may have ended this one, which is then left out of the
        // count.
        if (!t->isActive())
            continue;
        ++count;
        if (complete) {
            t->complete();
        } else {
            t->kill();
        }
    }
    return count;
}

int Tweens::running() const {
    return static_cast<int>(std::count_if(m_tweens.begin(), m_tweens.end(),
                                          [](const auto& t) { return t->isActive(); }));
}

int Tweens::running(const scene::Object& target) const {
    return static_cast<int>(matching(target).size());
}

void Tweens::shutdown() {
    // Emptying the vector here would break the index loop in step(). The size is read again at
    // each turn, so tweens added by the notices are killed as well.
    if (m_stepping) {
        // From a callback inside the step: the step removes them after its loop.
        for (size_t i = 0; i < m_tweens.size(); ++i)
            m_tweens[i]->kill();
        return;
    }
    // Notices may make tweens; they end here too.
    while (!m_tweens.empty()) {
        // Moved out before the kills: a notice that makes a tween then pushes into the emptied
        // m_tweens, not into the vector being walked, and the next round picks it up.
        std::vector<std::shared_ptr<Tween>> all = std::move(m_tweens);
        m_tweens.clear();
        for (auto& t : all)
            t->kill();
    }
}

}  // namespace pc::tween
