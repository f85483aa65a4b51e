/*
 * Turns the touches of each input frame into tap, pan, pinch and long-press gestures and reports
 * their state changes to callbacks. The driver listens to an Input; its process() refreshes the
 * touches each recogniser holds, hands out new ones and then lets the running recognisers judge
 * them in update(). One that qualifies calls begin(), which asks the driver whether a rival
 * already owns a shared touch and then fails the rivals still waiting, so entry order decides
 * ties. Callbacks may add or remove recognisers during this pass, so entries are erased only when
 * the outermost pass is over.
 */
#include "runtime/input/gesture.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/app/application.hpp"
#include "runtime/loop/time.hpp"
#include "runtime/scene/scene.hpp"

namespace pc::input {

namespace {

/// The slot itself is never freed: components of the process's scene,
/// destroyed after function statics, still ask for current() then.
std::unique_ptr<GestureDriver>& slot() {
    static auto* driver = new std::unique_ptr<GestureDriver>();
    return *driver;
}

constexpr float kCentimetresPerInch = 2.54f;
constexpr float kDefaultDpi = 160;
// Frame times are sums of frame lengths; a duration reached "exactly" may
// fall a rounding step short.
constexpr double kTimeSlack = 1e-9;
// The release velocity looks at this much of the pan's end.
constexpr double kVelocityWindow = 0.1;

bool running(GestureState s) {
    return s == GestureState::Possible || s == GestureState::Began || s == GestureState::Executing;
}

bool begun(GestureState s) {
    return s == GestureState::Began || s == GestureState::Executing;
}

bool lifted(TouchPhase p) {
    return p == TouchPhase::Ended || p == TouchPhase::Cancelled;
}

}  // namespace

std::string_view gestureStateName(GestureState state) {
    switch (state) {
        case GestureState::Possible:
            return "possible";
        case GestureState::Began:
            return "began";
        case GestureState::Executing:
            return "executing";
        case GestureState::Ended:
            return "ended";
        case GestureState::EndPending:
            return "end-pending";
        case GestureState::Failed:
            return "failed";
    }
    return "possible";
}

// ---- GestureRecognizer -------------------------------------------------------

void GestureRecognizer::allowSimultaneous(GestureRecognizer& other) {
    if (&other == this || allowsWith(other))
        return;
    m_allowed.push_back(&other);
}

// Permission works both ways: after a.allowSimultaneous(b), b.allowsWith(a) is true as well.
bool GestureRecognizer::allowsWith(const GestureRecognizer& other) const {
    auto has = [](const GestureRecognizer& a, const GestureRecognizer& b) {
        return std::find(a.m_allowed.begin(), a.m_allowed.end(), &b) != a.m_allowed.end();
    };
    return has(*this, other) || has(other, *this);
}

// Fingers lifted in this pass stay in m_touches until update() has run, so the count can be 0
// while held() is not empty. That is how a recogniser sees the release.
int GestureRecognizer::downCount() const {
    return static_cast<int>(std::count_if(m_touches.begin(), m_touches.end(),
                                          [](const Held& h) { return !lifted(h.phase); }));
}

scene::Vector2 GestureRecognizer::centroid() const {
    if (m_touches.empty())
        return m_focus;
    scene::Vector2 sum;
    for (const Held& h : m_touches)
        sum += h.position;
    return sum / static_cast<float>(m_touches.size());
}

// Fails the gesture when a begun rival holds one of its touches. False tells the caller to stop:
// the gesture was refused, or its callback removed the recogniser, which sets the state back to
// Possible.
bool GestureRecognizer::begin(GestureState as) {
    if (m_driver && !m_driver->mayBegin(*this)) {
        fail();
        return false;
    }
    m_focus = centroid();
    report(as);
    if (m_driver)
        m_driver->excludeOthers(*this);
    return m_state == as;
}

void GestureRecognizer::execute() {
    m_focus = centroid();
    report(GestureState::Executing);
}

void GestureRecognizer::end() {
    m_focus = centroid();
    report(GestureState::Ended);
}

void GestureRecognizer::fail() {
    report(GestureState::Failed);
}

void GestureRecognizer::report(GestureState state) {
    m_state = state;
    // Only Executing moves the base. A pan from x 0 that qualifies at 12 reports 12 with Began and
    // 12 again with Executing; moving on to 15 then reports 3.
    m_delta = m_focus - m_deltaBase;
    if (state == GestureState::Executing)
        m_deltaBase = m_focus;
    if (m_driver)
        m_driver->deliver(*this);
}

void GestureRecognizer::take(const Touch& touch, double now) {
    const bool first = m_touches.empty();
    const scene::Vector2 before = centroid();
    m_touches.push_back({touch.id, touch.position, touch.position, touch.phase});
    if (first) {
        m_start = m_focus = m_deltaBase = touch.position;
        m_startTime = now;
        return;
    }
    recentre(before);
}

// Keeps a finger that lands or leaves from counting as movement. With one finger at x 0 and a
// second landing at 100, the centroid jumps from 0 to 50, so start, delta base and focus all move
// by 50.
void GestureRecognizer::recentre(scene::Vector2 before) {
    if (m_touches.empty())
        return;
    const scene::Vector2 by = centroid() - before;
    m_start += by;
    m_deltaBase += by;
    m_focus += by;
    shifted(by);
}

// ---- the four recognisers ------------------------------------------------------

void TapRecognizer::update(double now, float pixelsPerCm) {
    const Held& h = held().front();
    if (held().size() > 1 ||
        scene::Vector2::distance(h.position, h.start) > maxDistance * pixelsPerCm ||
        now - startTime() > maxDuration + kTimeSlack || h.phase == TouchPhase::Cancelled) {
        fail();
        return;
    }
    // A tap has no Began: it stays Possible while the finger rests within the limits and goes
    // straight to Ended on release.
    if (h.phase == TouchPhase::Ended)
        begin(GestureState::Ended);
}

void PanRecognizer::update(double now, float pixelsPerCm) {
    const scene::Vector2 c = centroid();
    m_samples.push_back({now, c});
    // At most one sample older than the window stays, at the front.
    while (m_samples.size() > 2 && m_samples[1].time < now - kVelocityWindow - kTimeSlack)
        m_samples.erase(m_samples.begin());
    if (state() == GestureState::Possible) {
        if (downCount() == 0) {
            fail();
            return;
        }
        if (scene::Vector2::distance(c, startFocus()) <= minDistance * pixelsPerCm)
            return;
        if (!begin())
            return;
        execute();
    } else if (!(c == focus())) {
        execute();
    }
    if (downCount() == 0) {
        // Velocity runs from the first sample inside the window. With samples at 0.88, 0.92, 0.96
        // and a release at 1.00, the front is too old, so 0.92 is used and dt is 0.08. If only the
        // current sample is inside, dt is 0 and the velocity is zero.
        const Sample& from = m_samples.front().time >= now - kVelocityWindow - kTimeSlack
                                 ? m_samples.front()
                                 : m_samples[std::min<size_t>(1, m_samples.size() - 1)];
        const double dt = now - from.time;
        m_velocity = dt > 0 ? (c - from.focus) / static_cast<float>(dt) : scene::Vector2{};
        end();
    }
}

void PanRecognizer::resetGesture() {
    m_samples.clear();
}

// Without this shift, a second finger landing shortly before the release would show up as a burst
// of speed.
void PanRecognizer::shifted(scene::Vector2 by) {
    for (Sample& s : m_samples)
        s.focus += by;
}

float PinchRecognizer::spread() const {
    return scene::Vector2::distance(held()[0].position, held()[1].position);
}

void PinchRecognizer::update(double, float pixelsPerCm) {
    const int down = downCount();
    if (state() == GestureState::Possible) {
        if (down == 0) {
            fail();
            return;
        }
        if (down < 2 || held().size() < 2) {
            m_tracking = false;
            return;
        }
        // With no spread recorded yet, this update only stores one; growth is judged from the next
        // update on.
        if (!m_tracking) {
            m_startSpread = spread();
            m_tracking = true;
            return;
        }
        const float s = spread();
        if (std::fabs(s - m_startSpread) <= minDistance * pixelsPerCm)
            return;
        m_multiplier = 1;
        if (!begin())
            return;
        m_previous = m_startSpread;
    }
    if (down < 2) {
        end();
        return;
    }
    const float s = spread();
    if (s != m_previous || state() == GestureState::Began) {
        // The factor covers the change since the previous report, not since the start: from spread
        // 100 to 120 it is 1.2 with zoomSpeed 1 and 1.4 with zoomSpeed 2. A previous spread of 0
        // has no ratio and gives 1.
        m_multiplier = m_previous > 0 ? 1 + zoomSpeed * (s / m_previous - 1) : 1;
        m_previous = s;
        execute();
    }
}

// Before it begins, the press fails on a second finger, a lift or too much movement. Once begun,
// movement and extra fingers no longer matter here, and it ends when no finger is down.
void LongPressRecognizer::update(double now, float pixelsPerCm) {
    const Held& h = held().front();
    if (state() == GestureState::Possible) {
        if (held().size() > 1 || lifted(h.phase) ||
            scene::Vector2::distance(h.position, h.start) > maxDistance * pixelsPerCm) {
            fail();
            return;
        }
        // Ten frames of 0.1 add up to 0.9999999999999999 in doubles; the slack lets that meet a
        // minimum of 1.
        if (now - startTime() + kTimeSlack >= minDuration)
            begin();
        return;
    }
    if (downCount() == 0)
        end();
}

// ---- GestureDriver ----------------------------------------------------------------

GestureDriver::~GestureDriver() {
    detach();
    // Recognisers are shared and can outlive the driver, so their back pointers are cleared.
    for (Entry& e : m_entries)
        e.recognizer->m_driver = nullptr;
}

GestureDriver& GestureDriver::instance() {
    auto& d = slot();
    if (!d)
        d = std::make_unique<GestureDriver>();
    return *d;
}

GestureDriver* GestureDriver::current() {
    return slot().get();
}

void GestureDriver::destroyInstance() {
    slot().reset();
}

// Follows one input at a time. The listener refers to time and the driver points to input, so both
// must stay alive until detach().
void GestureDriver::attach(Input& input, const loop::Time& time) {
    detach();
    m_input = &input;
    m_listener = input.addListener(
        [this, &time](std::span<const Touch> touches) { process(touches, time.unscaledTime()); });
}

void GestureDriver::detach() {
    if (m_input)
        m_input->removeListener(m_listener);
    m_input = nullptr;
    m_listener = 0;
}

float GestureDriver::dpi() const {
    if (m_dpi > 0)
        return m_dpi;
    if (const app::Application* a = app::Application::current())
        return a->settings().screen().dpi;
    return kDefaultDpi;
}

GestureDriver::Entry* GestureDriver::find(const GestureRecognizer& r) {
    for (Entry& e : m_entries) {
        if (e.recognizer.get() == &r && !e.removed)
            return &e;
    }
    return nullptr;
}

void GestureDriver::add(std::shared_ptr<GestureRecognizer> recognizer, scene::Component& owner) {
    if (!recognizer)
        return;
    // A known recogniser only changes its owner; its touches and state are kept, and it gets no
    // second entry.
    if (Entry* e = find(*recognizer)) {
        e->owner = scene::Handle<scene::Component>(owner);
        return;
    }
    recognizer->m_driver = this;
    m_entries.push_back({std::move(recognizer), scene::Handle<scene::Component>(owner)});
}

// Resets the recogniser at once and without a callback. During a pass its entry is only marked,
// because loops over m_entries may be running.
void GestureDriver::remove(GestureRecognizer& r) {
    Entry* e = find(r);
    if (!e)
        return;
    e->removed = true;
    r.m_driver = nullptr;
    r.m_touches.clear();
    r.m_state = GestureState::Possible;
    r.resetGesture();
    if (m_depth == 0)
        prune();
}

void GestureDriver::prune() {
    std::erase_if(m_entries, [](const Entry& e) {
        if (!e.removed && e.owner)
            return false;
        // remove() has already cleared this pointer for its entries, and the recogniser may have
        // been added again under a new one since.
        if (!e.removed)
            e.recognizer->m_driver = nullptr;
        return true;
    });
}

bool GestureDriver::sharesTouch(const GestureRecognizer& a, const GestureRecognizer& b) const {
    for (const auto& ha : a.m_touches) {
        for (const auto& hb : b.m_touches) {
            if (ha.id == hb.id)
                return true;
        }
    }
    return false;
}

bool GestureDriver::mayBegin(GestureRecognizer& r) {
    for (const Entry& e : m_entries) {
        const GestureRecognizer& o = *e.recognizer;
        if (e.removed || &o == &r || !begun(o.m_state))
            continue;
        if (sharesTouch(r, o) && !r.allowsWith(o))
            return false;
    }
    return true;
}

// Fails the rivals still in Possible. A begun rival on the same touch would already have stopped r
// in mayBegin().
void GestureDriver::excludeOthers(GestureRecognizer& r) {
    // Index loop: a report may add recognisers.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // The copy keeps the recogniser alive through its callback, during which m_entries may
        // also reallocate.
        std::shared_ptr<GestureRecognizer> o = m_entries[i].recognizer;
        if (m_entries[i].removed || o.get() == &r || o->m_state != GestureState::Possible)
            continue;
        if (sharesTouch(r, *o) && !r.allowsWith(*o))
            o->fail();
    }
}

// When the owner is gone or about to be destroyed, the entry is marked removed and nothing is
// reported.
void GestureDriver::deliver(GestureRecognizer& r) {
    Entry* e = find(r);
    if (!e)
        return;
    scene::Component* owner = e->owner.get();
    if (!owner || owner->pendingDestroy()) {
        e->removed = true;
        return;
    }
    if (!r.m_callback)
        return;
    // A copy: the callback may replace itself.
    GestureRecognizer::StateCallback callback = r.m_callback;
    owner->scene().guarded(*owner, "gesture state", [&] { callback(r); });
}

void GestureDriver::process(std::span<const Touch> touches, double now) {
    ++m_depth;
    // The pass runs over a fixed list that shares ownership: recognisers added by a callback wait
    // for the next pass, and removed ones stay valid but are skipped through added().
    std::vector<std::shared_ptr<GestureRecognizer>> live;
    for (const Entry& e : m_entries) {
        if (!e.removed && e.owner)
            live.push_back(e.recognizer);
    }
    auto added = [this](const GestureRecognizer& r) { return find(r) != nullptr; };

    // A gesture that is over and has no touches left is ready for the next.
    for (auto& r : live) {
        // An ended or failed recogniser keeps holding touches until all its fingers are up. If A
        // and B are down and A lifts, it still waits for B, so it cannot start again in the middle
        // of a contact.
        if (r->m_touches.empty() && !running(r->m_state)) {
            r->m_state = GestureState::Possible;
            r->resetGesture();
        }
    }
    // The held touches follow their fingers; a finger gone without an end
    // (its input went away) counts as lifted.
    for (auto& r : live) {
        for (GestureRecognizer::Held& h : r->m_touches) {
            auto t = std::find_if(touches.begin(), touches.end(),
                                  [&](const Touch& x) { return x.id == h.id; });
            if (t == touches.end()) {
                h.phase = TouchPhase::Ended;
            } else {
                h.position = t->position;
                h.phase = t->phase;
            }
        }
    }
    // Each beginning touch: the filter is asked once per recogniser.
    for (const Touch& t : touches) {
        if (t.phase != TouchPhase::Began)
            continue;
        for (auto& r : live) {
            if (!added(*r))
                continue;
            bool take = true;
            if (m_filter) {
                TouchFilter filter = m_filter;
                take = filter(t, *r);
            }
            if (take && added(*r))
                r->take(t, now);
        }
    }
    // Limits in centimetres become pixels here: 160 dpi / 2.54 is about 63 pixels per centimetre,
    // so a limit of 0.5 is about 31 pixels.
    const float pixelsPerCm = dpi() / kCentimetresPerInch;
    for (auto& r : live) {
        if (!added(*r) || r->m_touches.empty())
            continue;
        if (running(r->m_state)) {
            // One cancelled touch settles the whole gesture: a begun one gets its Ended, a waiting
            // one fails.
            const bool cancelled =
                std::any_of(r->m_touches.begin(), r->m_touches.end(),
                            [](const auto& h) { return h.phase == TouchPhase::Cancelled; });
            if (cancelled) {
                if (begun(r->m_state)) {
                    r->end();
                } else {
                    r->fail();
                }
            } else {
                r->update(now, pixelsPerCm);
            }
        }
        if (!added(*r))
            continue;
        // Lifted touches are dropped only now, after update() has seen their last phase, and the
        // remaining ones give the new centroid.
        const scene::Vector2 before = r->centroid();
        std::erase_if(r->m_touches,
                      [](const GestureRecognizer::Held& h) { return lifted(h.phase); });
        r->recentre(before);
    }
    --m_depth;
    if (m_depth == 0)
        prune();
}

}  // namespace pc::input
