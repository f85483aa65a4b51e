#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/invocations.hpp"
#include "runtime/loop/routine.hpp"
#include "runtime/loop/time.hpp"
#include "runtime/scene/scene.hpp"

namespace pc::loop {

/// Drives a scene frame by frame. One frame, in this order:
///  1. fixed steps, as many as the scaled time asks (0.02 s each; a frame adds
///     at most 0.34 s): each runs every onFixedStep, then the physics step,
///     then the contact hooks queued for it, then the routines waiting for a
///     fixed step;
///  2. the input hook;
///  3. onFirstFrame of components enabled before this frame began;
///  4. onFrame;
///  5. routines waiting for the next frame, for time or for a poll, then the
///     timed calls, then the animation step (tweens, animators, particles);
///  6. onLateFrame;
///  7. the main-thread queues (MainQueues::drainAll, MainTasks included);
///     then the render hook (the cameras draw);
///  8. routines waiting for the end of the frame;
///  9. deferred destruction.
/// Focus and pause notices injected during a frame are delivered after it; a
/// quit request ends the loop after the frame: quit hooks, then destruction
/// of every object. Main thread only; the loop registered last is current().
class FrameLoop {
  public:
    static constexpr int kPlatformDefaultFrameRate = -1;
    /// Screen sleep time-out values (seconds otherwise).
    static constexpr int kNeverSleep = -1;
    static constexpr int kSystemSleepSetting = -2;

    /// Main thread. Starts the time at the clock's now(). Both must outlive it.
    FrameLoop(scene::Scene& scene, FrameClock& clock);
    ~FrameLoop();
    FrameLoop(const FrameLoop&) = delete;
    FrameLoop& operator=(const FrameLoop&) = delete;

    /// The most recently made loop still alive, or nullptr.
    static FrameLoop* current();

    scene::Scene& scene() const { return m_scene; }
    FrameClock& clock() const { return m_clock; }
    Time& time() { return m_time; }
    const Time& time() const { return m_time; }
    Routines& routines() { return m_routines; }
    Invocations& invocations() { return m_invocations; }

    /// Frames per second to pace to; <= 0 (the platform default, -1) runs
    /// frames back to back, as a headless runner should.
    void setTargetFrameRate(int fps) { m_targetFrameRate = fps; }
    int targetFrameRate() const { return m_targetFrameRate; }
    /// Kept for the platform layer; a headless run has no screen to keep awake.
    void setSleepTimeout(int value) { m_sleepTimeout = value; }
    int sleepTimeout() const { return m_sleepTimeout; }

    /// Called once per fixed step with the step length, after onFixedStep.
    void setPhysicsStep(std::function<void(double)> step) { m_physicsStep = std::move(step); }
    /// Called once per frame before onFirstFrame (touches and keys arrive here).
    void setInputHook(std::function<void()> hook) { m_inputHook = std::move(hook); }
    /// Called once per frame after step 5's timed calls: the animation point.
    void setAnimationStep(std::function<void()> step) { m_animationStep = std::move(step); }
    /// Called once per frame after the main-thread queues (step 7) and before
    /// the end-of-frame routines (step 8): the render point.
    void setRenderHook(std::function<void()> hook) { m_renderHook = std::move(hook); }
    /// Main thread. A contact for `target`, delivered after the current (or
    /// next) fixed step's physics step.
    void queueContact(scene::SceneObject& target, scene::ContactKind kind, scene::Contact contact);

    /// Main thread, not from inside a frame. Runs one frame (nothing after shutdown).
    void frame();
    /// Main thread. Run until `frames` frames have run, or `seconds` have
    /// passed on the clock, or quit; return the frames run.
    uint64_t runFrames(uint64_t frames);
    uint64_t runSeconds(double seconds);
    /// Until quit.
    uint64_t run();

    /// Main thread. onFocus / onPause of every created active component; held
    /// until the end of the frame when called during one.
    void injectFocus(bool focused);
    void injectPause(bool paused);
    /// Main thread. Quit: during a frame, after it; otherwise at once.
    void requestQuit();
    bool quitRequested() const { return m_quitRequested; }
    /// Main thread. Quit hooks, then destruction of every object; idempotent.
    void shutdown();
    bool isShutDown() const { return m_shutDown; }
    bool insideFrame() const { return m_insideFrame; }

  private:
    struct QueuedContact {
        scene::Handle<scene::SceneObject> target;
        scene::ContactKind kind;
        scene::Contact contact;
    };
    enum class Notice { Focus, Pause };

    void fixedSteps();
    void deliverNotices();

    scene::Scene& m_scene;
    FrameClock& m_clock;
    Time m_time;
    Routines m_routines;
    Invocations m_invocations;
    FrameLoop* m_previous = nullptr;
    int m_targetFrameRate = kPlatformDefaultFrameRate;
    int m_sleepTimeout = kSystemSleepSetting;
    std::function<void(double)> m_physicsStep;
    std::function<void()> m_inputHook;
    std::function<void()> m_animationStep;
    std::function<void()> m_renderHook;
    std::vector<QueuedContact> m_contacts;
    std::vector<std::pair<Notice, bool>> m_notices;
    double m_lastFrameStart = 0;
    bool m_insideFrame = false;
    bool m_quitRequested = false;
    bool m_shutDown = false;
};

/// Main thread. Starts a routine on the current loop (see Routines::start);
/// without a loop nothing starts and an ended ref comes back.
RoutineRef startRoutine(scene::Component& owner, Routine routine);
/// Main thread. Stops every routine of the component on the current loop.
void stopRoutines(scene::Component& owner);
/// Main thread. A timed call on the current loop (see Invocations::invoke); 0 without a loop.
uint64_t invokeRepeating(scene::Component& owner, double delay, double period,
                         std::function<void()> fn);
/// Main thread. Cancels every timed call of the component on the current loop.
void cancelInvokes(scene::Component& owner);

}  // namespace pc::loop
