#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/scene/component_registry.hpp"
#include "runtime/scene/scene.hpp"

namespace pc::scene::test {

/// Every hook call of every Recorder, as "<object>.<hook>", in call order.
inline std::vector<std::string>& journal() {
    static std::vector<std::string> lines;
    return lines;
}

/// Writes its hooks to the journal; a test may attach an action to a hook.
class Recorder : public Behaviour {
  public:
    PC_OBJECT_TYPE(Recorder, Behaviour)

    std::string label;  // defaults to the object's name
    int value = 0;      // a settable field for scene files
    std::function<void(Recorder&, const std::string&)> action;

    void note(const char* hook) {
        journal().push_back((label.empty() ? objectName() : label) + "." + hook);
        if (action)
            action(*this, hook);
    }
    void onCreate() override { note("create"); }
    void onEnable() override { note("enable"); }
    void onFirstFrame() override { note("first"); }
    void onFrame() override { note("frame"); }
    void onLateFrame() override { note("late"); }
    void onFixedStep() override { note("fixed"); }
    void onFocus(bool f) override { note(f ? "focus" : "unfocus"); }
    void onPause(bool p) override { note(p ? "pause" : "resume"); }
    void onQuit() override { note("quit"); }
    void onDisable() override { note("disable"); }
    void onDestroy() override { note("destroy"); }
};

inline void registerTestComponents() {
    ComponentRegistry::add<Recorder>()
        .field("label", &Recorder::label)
        .field("value", &Recorder::value);
}

/// The per-frame hooks in loop order, without the loop (which lives above
/// this library) and without fixed steps.
inline void runFrame(Scene& s) {
    s.beginFrame();
    s.runFirstFrame();
    s.runFrame();
    s.runLateFrame();
    s.processDestroyed();
}

}  // namespace pc::scene::test
