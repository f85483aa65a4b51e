/*
 * Gives the loop tests one shared journal and a behaviour that writes to it. Each overridden hook
 * goes through hook(), which notes the names of the object and the hook, then runs the test's
 * action. The journal lasts as long as the process, so tests must clear it themselves.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/loop/frame_loop.hpp"
#include "runtime/scene/scene.hpp"

namespace pc::loop::test {

/// Everything the tests watch happen, in order.
inline std::vector<std::string>& journal() {
    static std::vector<std::string> lines;
    return lines;
}
inline void note(std::string line) {
    journal().push_back(std::move(line));
}

/// A behaviour whose hooks are notes, with an optional action per hook.
class Probe : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(Probe, Behaviour)

    std::function<void(Probe&, const std::string&)> action;
    bool quiet = false;  // no notes for per-frame hooks

    void hook(const char* name, bool perFrame = false) {
        // quiet silences only the note; the action below still runs. Noting first puts the hook's
        // line ahead of whatever its action notes.
        if (!(quiet && perFrame))
            note(objectName() + "." + name);
        if (action)
            action(*this, name);
    }
    void onCreate() override { hook("create"); }
    void onFirstFrame() override { hook("first", true); }
    void onFrame() override { hook("frame", true); }
    void onLateFrame() override { hook("late", true); }
    void onFixedStep() override { hook("fixed", true); }
    void onTriggerEnter(const scene::Contact&) override { hook("trigger"); }
    void onFocus(bool f) override { hook(f ? "focus" : "unfocus"); }
    void onPause(bool p) override { hook(p ? "pause" : "resume"); }
    void onQuit() override { hook("quit"); }
    void onDestroy() override { hook("destroy"); }
};

}  // namespace pc::loop::test
