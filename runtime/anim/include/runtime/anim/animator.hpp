#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/scene/component.hpp"
#include "runtime/scene/object.hpp"

namespace pc::content {
class Sprite;
}

namespace pc::anim {

/// Any thread. The hash scripts name states by (32-bit FNV-1a of the name).
int32_t stateHash(std::string_view name);

/// An animator's controller: integer parameters, one layer of states and the
/// transitions between them. Read from a template's inline JSON:
///   {"parameters": {"state": 0},                 name: starting value
///    "states": [{"name": "Idle", "length": 1,     seconds, above 0
///                "loop": true, "speed": 1,        loop default false, speed default 1
///                "frames": ["sheet@idle_0", ...]}], optional sprites, as asset fields
///                                                 name them, shown in turn over the
///                                                 length on the object's sprite renderer
///    "default": "Idle",                           default: the first state
///    "transitions": [{"from": "Idle" | "any", "to": "Show",
///                     "conditions": [{"parameter": "state",
///                                     "mode": "equals" | "notEquals" | "greater" | "less",
///                                     "value": 12}],
///                     "exitTime": 0.9}]}          optional: normalised time it waits for
/// Transitions are tried in file order. Unknown keys, unknown names,
/// repeated names and lengths not above 0 are errors naming the field.
struct Controller {
    struct State {
        std::string name;
        double length = 1;
        bool loop = false;
        double speed = 1;
        std::vector<scene::Handle<content::Sprite>> frames;
    };
    enum class Mode { Equals, NotEquals, Greater, Less };
    struct Condition {
        std::string parameter;
        Mode mode = Mode::Equals;
        int value = 0;
    };
    struct Transition {
        int from = -1;  ///< a state index; -1: any state
        int to = 0;
        std::vector<Condition> conditions;
        std::optional<double> exitTime;
    };
    std::map<std::string, int, std::less<>> parameters;
    std::vector<State> states;
    int defaultState = 0;
    std::vector<Transition> transitions;

    /// Finds a sprite a "frames" entry names (throws when there is none).
    using FrameSource = std::function<content::Sprite*(const nlohmann::json&)>;
    /// Parses the inline form; throws std::runtime_error naming the field at
    /// fault. Frames need `frames` (main thread, while a file is built).
    static Controller parse(const nlohmann::json& json, const FrameSource& frames = {});
};

/// Plays a controller's states on its object, stepped at each frame's
/// animation point while enabled and active. Main thread.
class Animator : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(Animator, Behaviour)
    using ClipEnd = std::function<void(Animator&, int loops)>;

    Animator();
    ~Animator() override;

    /// Main thread. Replaces the controller and starts its default state.
    void setController(Controller controller);
    const Controller& controller() const { return m_controller; }

    /// Main thread. An unknown name warns once (per name) and does nothing / gives 0.
    void setInteger(std::string_view name, int value);
    int getInteger(std::string_view name) const;
    /// Main thread. 0 restarts the current state; another hash jumps to the
    /// state of that name hash (false with a warning when there is none).
    bool play(int32_t hash);
    /// False (unchanged, with a warning) for a non-finite speed.
    bool setSpeed(double speed);
    double speed() const { return m_speed; }

    /// Layer 0: the current state's name and normalised time (past 1 too).
    const std::string& stateName() const;
    double normalizedTime() const;
    /// Main thread. Called each time the normalised time passes a whole number,
    /// for this animator only.
    void setClipEnd(ClipEnd callback) { m_clipEnd = std::move(callback); }

    /// Main thread. One animation step of `dt` scaled seconds.
    void step(double dt);

    void onEnable() override;
    void onDisable() override;

  private:
    bool holds(const Controller::Transition& t) const;
    void enter(int state);
    void showFrame();

    Controller m_controller;
    std::map<std::string, int, std::less<>> m_values;
    mutable std::set<std::string, std::less<>> m_warned;
    int m_state = 0;
    double m_time = 0;
    double m_speed = 1;
    ClipEnd m_clipEnd;
};

/// A particle system's timing only: how long it plays and when it is over.
/// Main thread.
class ParticleSystem : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(ParticleSystem, Behaviour)

    ParticleSystem();
    ~ParticleSystem() override;

    double duration = 5;
    bool looping = true;
    /// How long the last particle lives after emission ends.
    double lifetime = 5;
    bool playOnEnable = true;
    double simulationSpeed = 1;

    /// Main thread. Starts over from 0.
    void play();
    /// Main thread. Stops at once.
    void stop();
    bool isPlaying() const { return m_playing; }
    /// Not playing: stopped, or a one-shot past duration + lifetime.
    bool isStopped() const { return !m_playing; }
    double time() const { return m_time; }

    /// Main thread. One animation step of `dt` scaled seconds.
    void step(double dt);

    void onEnable() override;
    void onDisable() override;

  private:
    double m_time = 0;
    bool m_playing = false;
};

/// Main thread. One animation step of every enabled animator, then every
/// particle system, in the order they were enabled.
void stepAnimation(double dt);

/// Main thread. Registers Animator and ParticleSystem; idempotent.
void registerAnimationComponents();

}  // namespace pc::anim
