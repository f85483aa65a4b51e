#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/scene/component.hpp"
#include "runtime/scene/scene.hpp"

namespace pc::loop {

class Time;

/// Timed calls on behalf of a component: once after a delay, or repeating
/// with a period. They run after onFrame (with the routines waiting for
/// time), on scaled time, at most once per frame each, behind the hook
/// boundary; they end when the component is destroyed. Main thread only.
class Invocations final : public scene::SceneObserver {
  public:
    Invocations(scene::Scene& scene, const Time& time);
    ~Invocations() override;
    Invocations(const Invocations&) = delete;
    Invocations& operator=(const Invocations&) = delete;

    /// Main thread. First call `delay` seconds from now (0: at this frame's
    /// timed-call point, or the next frame's when that has passed), then every
    /// `period` seconds; period <= 0 calls once. Returns an id for cancel().
    uint64_t invoke(scene::Component& owner, double delay, double period, std::function<void()> fn);
    /// Main thread. Safe to call from inside the call being cancelled.
    void cancel(uint64_t id);
    void cancelAll(const scene::Component& owner);
    /// Scheduled calls (all, or of one component).
    size_t pending() const;
    size_t pending(const scene::Component& owner) const;

    /// Frame-loop phase: runs every due call.
    void run();

    void componentStopped(scene::Component& component, bool destroyed) override;

  private:
    struct Entry {
        uint64_t id;
        scene::Handle<scene::Component> owner;
        const scene::Component* key;
        double due;
        double period;
        std::function<void()> fn;
        bool cancelled = false;
    };
    scene::Scene& m_scene;
    const Time& m_time;
    std::vector<Entry> m_entries;
    uint64_t m_nextId = 1;
};

}  // namespace pc::loop
