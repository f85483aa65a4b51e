/*
 * Runs each frame as one fixed sequence: read the clock, advance scaled time, run the fixed steps
 * now due, then go through hooks, scene phases, routines, timed calls and queues, and process
 * destroyed objects last. Focus, pause and quit requests made inside a frame are kept until its
 * end; between frames they act at once. Shutdown is final: later frames return early and the run
 * functions stop. The free functions at the end go through the current loop, so callers need no
 * reference to one.
 */
#include "runtime/loop/frame_loop.hpp"

#include "runtime/app/log.hpp"
#include "runtime/loop/main_queue.hpp"

namespace pc::loop {

namespace {
// Loops can nest: a new loop takes this place and remembers the one before it, which its
// destructor puts back.
FrameLoop* g_current = nullptr;
// Slack for comparing sums of 0.02 s steps against the time.
constexpr double kEpsilon = 1e-9;
}  // namespace

FrameLoop::FrameLoop(scene::Scene& scene, FrameClock& clock)
    : m_scene(scene),
      m_clock(clock),
      m_routines(scene, m_time),
      m_invocations(scene, m_time),
      m_previous(g_current) {
    m_time.m_clock = &m_clock;
    // One reading serves as the origin of real time and as the previous frame start, so the first
    // frame's delta counts from construction.
    m_time.m_start = m_clock.now();
    m_lastFrameStart = m_time.m_start;
    g_current = this;
}

FrameLoop::~FrameLoop() {
    if (g_current == this)
        g_current = m_previous;
}

FrameLoop* FrameLoop::current() {
    return g_current;
}

void FrameLoop::queueContact(scene::SceneObject& target, scene::ContactKind kind,
                             scene::Contact contact) {
    // Kept as a handle, since the target may be gone by the time of delivery; such a contact is
    // dropped.
    m_contacts.push_back({scene::Handle<scene::SceneObject>(target), kind, std::move(contact)});
}

void FrameLoop::fixedSteps() {
    Time& t = m_time;
    // Step times are products of the step count, not running sums, so rounding does not build up.
    // At time 0.05 the steps at 0.02 and 0.04 run and the one at 0.06 waits.
    while (static_cast<double>(t.m_fixedSteps + 1) * Time::kFixedDeltaTime <= t.m_time + kEpsilon) {
        ++t.m_fixedSteps;
        t.m_fixedTime = static_cast<double>(t.m_fixedSteps) * Time::kFixedDeltaTime;
        t.m_inFixedStep = true;
        m_scene.runFixedStep();
        if (m_physicsStep)
            m_physicsStep(Time::kFixedDeltaTime);
        // Handlers may queue further contacts, so the list is taken out before the walk; new ones
        // wait for the next fixed step.
        std::vector<QueuedContact> contacts = std::move(m_contacts);
        m_contacts.clear();
        for (auto& c : contacts) {
            if (scene::SceneObject* target = c.target.get()) {
                m_scene.deliverContact(*target, c.kind, c.contact);
            }
        }
        m_routines.resumeFixedStep();
        t.m_inFixedStep = false;
    }
}

void FrameLoop::frame() {
    m_scene.assertMainThread();
    if (m_shutDown || m_insideFrame)
        return;
    m_insideFrame = true;
    // Must come before the reading below, as a clock may advance by frames.
    m_clock.frameStarted();
    double now = m_clock.now();
    // A clock that went backwards gives a delta of 0, so time never runs back.
    double raw = std::max(0.0, now - m_lastFrameStart);
    m_lastFrameStart = now;

    Time& t = m_time;
    t.m_unscaledDeltaTime = raw;
    t.m_unscaledTime += raw;
    // The cap applies after scaling, and the time above it is lost, not carried over: 0.1 s at
    // scale 4 gives 0.34, not 0.4.
    t.m_deltaTime = std::min(raw * t.m_timeScale, Time::kMaximumDeltaTime);
    t.m_time += t.m_deltaTime;
    ++t.m_frameCount;
    m_scene.beginFrame();

    fixedSteps();  // 1
    if (m_inputHook)
        m_inputHook();         // 2
    m_scene.runFirstFrame();   // 3
    m_scene.runFrame();        // 4
    m_routines.resumeFrame();  // 5
    m_invocations.run();
    if (m_animationStep)
        m_animationStep();
    m_scene.runLateFrame();         // 6
    MainQueues::drainAll();         // 7
    if (m_renderHook)
        m_renderHook();
    m_routines.resumeEndOfFrame();  // 8
    m_scene.processDestroyed();     // 9

    // Cleared before the notices go out, so a handler that requests a quit shuts down at once; the
    // check below then finds the work done and skips the sleep.
    m_insideFrame = false;
    deliverNotices();
    if (m_quitRequested) {
        shutdown();
        return;
    }
    // Counted from the frame's start, so its work is part of the budget: at 10 frames per second a
    // frame begun at 2.0 sleeps until 2.1.
    if (m_targetFrameRate > 0)
        m_clock.sleepUntil(now + 1.0 / m_targetFrameRate);
}

void FrameLoop::deliverNotices() {
    std::vector<std::pair<Notice, bool>> notices = std::move(m_notices);
    m_notices.clear();
    for (auto [kind, on] : notices) {
        if (kind == Notice::Focus) {
            m_scene.broadcastFocus(on);
        } else {
            m_scene.broadcastPause(on);
        }
    }
    // Objects destroyed by the handlers would otherwise linger until the next frame ends.
    m_scene.processDestroyed();
}

uint64_t FrameLoop::runFrames(uint64_t frames) {
    uint64_t ran = 0;
    while (ran < frames && !m_shutDown) {
        frame();
        ++ran;
    }
    return ran;
}

uint64_t FrameLoop::runSeconds(double seconds) {
    double end = m_clock.now() + seconds;
    uint64_t ran = 0;
    while (!m_shutDown && m_clock.now() < end) {
        double before = m_clock.now();
        frame();
        ++ran;
        if (!m_shutDown && m_clock.now() <= before) {
            // A clock that does not move would spin here for ever.
            app::Log::warning("frame loop: the clock did not advance; stopping after {} frames",
                              ran);
            break;
        }
    }
    return ran;
}

uint64_t FrameLoop::run() {
    uint64_t ran = 0;
    while (!m_shutDown) {
        frame();
        ++ran;
    }
    return ran;
}

void FrameLoop::injectFocus(bool focused) {
    m_notices.emplace_back(Notice::Focus, focused);
    if (!m_insideFrame)
        deliverNotices();
}

void FrameLoop::injectPause(bool paused) {
    m_notices.emplace_back(Notice::Pause, paused);
    if (!m_insideFrame)
        deliverNotices();
}

void FrameLoop::requestQuit() {
    m_quitRequested = true;
    if (!m_insideFrame)
        shutdown();
}

void FrameLoop::shutdown() {
    if (m_shutDown)
        return;
    // Set before the broadcast, so a quit hook that requests a quit again returns at the guard
    // above. Components hear of the quit while they still exist.
    m_shutDown = true;
    m_quitRequested = true;
    m_scene.broadcastQuit();
    m_scene.destroyAll();
}

RoutineRef startRoutine(scene::Component& owner, Routine routine) {
    if (FrameLoop* loop = FrameLoop::current())
        return loop->routines().start(owner, std::move(routine));
    app::Log::warning("routine of {} on \"{}\" not started: no frame loop", owner.type().name,
                      owner.objectName());
    return RoutineRef();
}

void stopRoutines(scene::Component& owner) {
    if (FrameLoop* loop = FrameLoop::current())
        loop->routines().stopAll(owner);
}

uint64_t invokeRepeating(scene::Component& owner, double delay, double period,
                         std::function<void()> fn) {
    FrameLoop* loop = FrameLoop::current();
    // Without a loop nothing is scheduled and the result is 0.
    return loop ? loop->invocations().invoke(owner, delay, period, std::move(fn)) : 0;
}

void cancelInvokes(scene::Component& owner) {
    if (FrameLoop* loop = FrameLoop::current())
        loop->invocations().cancelAll(owner);
}

}  // namespace pc::loop
