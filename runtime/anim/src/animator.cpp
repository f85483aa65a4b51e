/*
 * Steps animator controllers and particle timers, and parses the JSON that describes a controller.
 * Components join a per-type list in onEnable and leave it in onDisable; stepAnimation walks the
 * animators, then the particle systems. An animator's step takes at most one transition, adds
 * time, shows the sprite frame due and then reports clip ends. The parser turns state names into
 * indices, and the stepping code uses these unchecked, so it relies on a state list that is not
 * empty and on lengths above 0. The lists have no lock and belong to the main thread.
 */
#include "runtime/anim/animator.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "runtime/app/log.hpp"
#include "runtime/content/asset.hpp"
#include "runtime/render/asset_fields.hpp"
#include "runtime/render/renderer.hpp"
#include "runtime/scene/component_registry.hpp"
#include "runtime/scene/scene.hpp"

namespace pc::anim {

namespace {

using nlohmann::json;

/// Never freed: the process's scene is destroyed after function statics,
/// and its components still leave this list then.
template <class T>
std::vector<scene::Handle<T>>& running() {
    static auto* list = new std::vector<scene::Handle<T>>();
    return *list;
}

// Does not look for an earlier entry: a component that joined twice would be stepped twice a
// frame, so onEnable and onDisable must come in pairs.
template <class T>
void join(T& c) {
    running<T>().push_back(scene::Handle<T>(c));
}

template <class T>
void leave(T& c) {
    std::erase_if(running<T>(), [&](const scene::Handle<T>& h) { return !h || h.get() == &c; });
}

/// Steps each live, enabled one behind its hook boundary; the list may
/// change meanwhile.
template <class T>
void stepAll(double dt) {
    // A step can enable, disable or destroy components, which edits the list and would invalidate
    // iteration over it. With a copy, one that joins during the pass waits for the next, and one
    // that leaves is skipped by the check below.
    std::vector<scene::Handle<T>> list = running<T>();
    for (const scene::Handle<T>& h : list) {
        T* c = h.get();
        if (c && c->isActiveAndEnabled())
            c->scene().guarded(*c, "animation step", [&] { c->step(dt); });
    }
    std::erase_if(running<T>(), [](const scene::Handle<T>& h) { return !h; });
}

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw std::runtime_error("controller: " + where + ": " + what);
}

// Makes a misspelt key an error; ignored, "lenght" would silently leave the length at its default
// of 1.
void onlyKeys(const json& j, const std::string& where, std::initializer_list<const char*> keys) {
    if (!j.is_object())
        fail(where, "must be an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; }))
            fail(where, "unknown key \"" + it.key() + "\"");
    }
}

int stateIndex(const Controller& c, const std::string& name, const std::string& where) {
    for (size_t i = 0; i < c.states.size(); ++i) {
        if (c.states[i].name == name)
            return static_cast<int>(i);
    }
    fail(where, "unknown state \"" + name + "\"");
}

Controller::Mode modeOf(const std::string& m, const std::string& where) {
    if (m == "equals")
        return Controller::Mode::Equals;
    if (m == "notEquals")
        return Controller::Mode::NotEquals;
    if (m == "greater")
        return Controller::Mode::Greater;
    if (m == "less")
        return Controller::Mode::Less;
    fail(where, "unknown mode \"" + m + "\"");
}

}  // namespace

int32_t stateHash(std::string_view name) {
    uint32_t h = 2166136261u;
    // The unsigned char matters: a plain char may be signed, and a byte above 127 would then be
    // sign-extended and change the upper bits of the hash too.
    for (unsigned char ch : name) {
        h ^= ch;
        h *= 16777619u;
    }
    return static_cast<int32_t>(h);
}

// Parameters and states are read first, because default, transitions and conditions look their
// names up in them.
static Controller parseController(const json& j, const Controller::FrameSource& frames) {
    using State = Controller::State;
    using Transition = Controller::Transition;
    using Condition = Controller::Condition;
    Controller c;
    onlyKeys(j, "controller", {"parameters", "states", "default", "transitions"});
    if (j.contains("parameters") && !j.at("parameters").is_object())
        fail("parameters", "must be an object");
    if (j.contains("parameters")) {
        for (auto it = j.at("parameters").begin(); it != j.at("parameters").end(); ++it) {
            if (!it.value().is_number_integer())
                fail("parameters." + it.key(), "must be an integer");
            c.parameters[it.key()] = it.value().get<int>();
        }
    }
    if (!j.contains("states") || !j.at("states").is_array() || j.at("states").empty())
        fail("states", "a list of at least one state is needed");
    std::set<std::string> names;
    for (size_t i = 0; i < j.at("states").size(); ++i) {
        const json& s = j.at("states")[i];
        const std::string where = "states[" + std::to_string(i) + "]";
        onlyKeys(s, where, {"name", "length", "loop", "speed", "frames"});
        State st;
        if (!s.contains("name") || !s.at("name").is_string())
            fail(where + ".name", "a name is needed");
        st.name = s.at("name").get<std::string>();
        // Names must be unique because the lookups by name and by hash stop at the first match.
        if (!names.insert(st.name).second)
            fail(where + ".name", "repeats \"" + st.name + "\"");
        st.length = s.value("length", 1.0);
        // normalizedTime divides by the length. The negated test also refuses NaN, for which every
        // comparison is false.
        if (!(st.length > 0) || !std::isfinite(st.length))
            fail(where + ".length", "must be above 0");
        st.loop = s.value("loop", false);
        st.speed = s.value("speed", 1.0);
        if (!std::isfinite(st.speed))
            fail(where + ".speed", "must be finite");
        if (s.contains("frames")) {
            if (!s.at("frames").is_array() || !frames)
                fail(where + ".frames", frames ? "must be a list" : "no assets to find frames in");
            for (size_t k = 0; k < s.at("frames").size(); ++k) {
                try {
                    st.frames.emplace_back(frames(s.at("frames")[k]));
                } catch (const std::exception& e) {
                    // Puts the field path before the source's own message, as in "controller:
                    // states[0].frames[0]: no sprite zz".
                    fail(where + ".frames[" + std::to_string(k) + "]", e.what());
                }
            }
        }
        c.states.push_back(std::move(st));
    }
    if (j.contains("default"))
        c.defaultState = stateIndex(c, j.at("default").get<std::string>(), "default");
    if (j.contains("transitions")) {
        for (size_t i = 0; i < j.at("transitions").size(); ++i) {
            const json& t = j.at("transitions")[i];
            const std::string where = "transitions[" + std::to_string(i) + "]";
            onlyKeys(t, where, {"from", "to", "conditions", "exitTime"});
            Transition tr;
            const std::string from = t.value("from", std::string("any"));
            // Leaving from out means any state too, and a state that is itself called "any" cannot
            // be named as a source.
            tr.from = from == "any" ? -1 : stateIndex(c, from, where + ".from");
            if (!t.contains("to"))
                fail(where + ".to", "a state is needed");
            tr.to = stateIndex(c, t.at("to").get<std::string>(), where + ".to");
            if (t.contains("conditions")) {
                for (size_t k = 0; k < t.at("conditions").size(); ++k) {
                    const json& cj = t.at("conditions")[k];
                    const std::string cw = where + ".conditions[" + std::to_string(k) + "]";
                    onlyKeys(cj, cw, {"parameter", "mode", "value"});
                    Condition cond;
                    cond.parameter = cj.value("parameter", std::string());
                    if (!c.parameters.contains(cond.parameter))
                        fail(cw + ".parameter", "unknown parameter \"" + cond.parameter + "\"");
                    cond.mode = modeOf(cj.value("mode", std::string("equals")), cw + ".mode");
                    if (!cj.contains("value") || !cj.at("value").is_number_integer())
                        fail(cw + ".value", "must be an integer");
                    cond.value = cj.at("value").get<int>();
                    tr.conditions.push_back(std::move(cond));
                }
            }
            if (t.contains("exitTime")) {
                const double e = t.at("exitTime").get<double>();
                if (!std::isfinite(e) || e < 0)
                    fail(where + ".exitTime", "must be 0 or above");
                tr.exitTime = e;
            }
            c.transitions.push_back(std::move(tr));
        }
    }
    return c;
}

// The JSON library's own exceptions, such as for a default that is not a string, are not
// std::runtime_error and are converted here. Errors from fail already are and pass through
// unchanged.
Controller Controller::parse(const json& j, const FrameSource& frames) {
    try {
        return parseController(j, frames);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("controller: ") + e.what());
    }
}

// ---- Animator --------------------------------------------------------------------

Animator::Animator() {
    // stateName and normalizedTime index the state list unchecked, so one state has to exist
    // before setController is called.
    Controller::State idle;
    idle.name = "Default";
    m_controller.states.push_back(idle);
}

Animator::~Animator() = default;

// Keeps the speed and the clip-end callback. enter comes last because it reads the new controller;
// until then m_state may be an index into the old one. A controller built by hand needs a state at
// defaultState, as a parsed one has.
void Animator::setController(Controller controller) {
    m_controller = std::move(controller);
    m_values = m_controller.parameters;
    m_warned.clear();
    enter(m_controller.defaultState);
}

void Animator::setInteger(std::string_view name, int value) {
    auto it = m_values.find(name);
    if (it == m_values.end()) {
        // emplace gives true only for a name not warned about yet. getInteger shares the set, so a
        // failed write and a failed read of one name log once between them.
        if (m_warned.emplace(name).second)
            app::Log::warning("Animator on \"{}\": no parameter \"{}\"", objectName(), name);
        return;
    }
    it->second = value;
}

int Animator::getInteger(std::string_view name) const {
    auto it = m_values.find(name);
    if (it == m_values.end()) {
        if (m_warned.emplace(name).second)
            app::Log::warning("Animator on \"{}\": no parameter \"{}\"", objectName(), name);
        return 0;
    }
    return it->second;
}

// Jumps at once, without looking at transitions; the next step tests them from the new state. 0 is
// taken as a restart before any name is hashed.
bool Animator::play(int32_t hash) {
    if (hash == 0) {
        enter(m_state);
        return true;
    }
    for (size_t i = 0; i < m_controller.states.size(); ++i) {
        if (stateHash(m_controller.states[i].name) == hash) {
            enter(static_cast<int>(i));
            return true;
        }
    }
    app::Log::warning("Animator on \"{}\": no state of hash {}", objectName(), hash);
    return false;
}

bool Animator::setSpeed(double speed) {
    if (!std::isfinite(speed)) {
        app::Log::warning("Animator on \"{}\": speed {} refused", objectName(), speed);
        return false;
    }
    m_speed = speed;
    return true;
}

const std::string& Animator::stateName() const {
    return m_controller.states[static_cast<size_t>(m_state)].name;
}

double Animator::normalizedTime() const {
    return m_time / m_controller.states[static_cast<size_t>(m_state)].length;
}

// Shows the state's first frame right away instead of waiting for a step, and does not call the
// clip-end callback.
void Animator::enter(int state) {
    m_state = state;
    m_time = 0;
    showFrame();
}

void Animator::showFrame() {
    const Controller::State& s = m_controller.states[static_cast<size_t>(m_state)];
    if (s.frames.empty() || !sceneObject().attached())
        return;
    auto* renderer = sceneObject().getComponent<render::SpriteRenderer>();
    if (!renderer)
        return;
    // Through the length in turn; a loop starts over, a one-shot holds its last.
    const double t = normalizedTime();
    const double within = s.loop ? t - std::floor(t) : std::min(t, 1.0);
    const size_t n = s.frames.size();
    // With 2 frames, a loop at 1.2 has within 0.2, and 0.2 * 2 truncates to index 0; at 1.6 it is
    // index 1. A finished one-shot has within 1, which gives 2, one past the end, so the min is
    // needed.
    const size_t index = std::min(n - 1, static_cast<size_t>(within * static_cast<double>(n)));
    renderer->setSprite(s.frames[index].get());
}

bool Animator::holds(const Controller::Transition& t) const {
    if (t.from >= 0 && t.from != m_state)
        return false;
    // Without this, an any-state transition whose conditions stay true would restart its target at
    // each step. A transition that names the same state in from and to does restart it.
    if (t.from < 0 && t.to == m_state)
        return false;
    // Time counts from entry and not per loop: with an exit time of 0.9, a looping state at 1.2
    // passes as well.
    if (t.exitTime && normalizedTime() < *t.exitTime)
        return false;
    for (const Controller::Condition& c : t.conditions) {
        auto it = m_values.find(c.parameter);
        const int v = it == m_values.end() ? 0 : it->second;
        const bool ok = c.mode == Controller::Mode::Equals      ? v == c.value
                        : c.mode == Controller::Mode::NotEquals ? v != c.value
                        : c.mode == Controller::Mode::Greater   ? v > c.value
                                                                : v < c.value;
        if (!ok)
            return false;
    }
    return true;
}

void Animator::step(double dt) {
    // The first transition that holds wins and ends the search, so going from A through B to C
    // takes two steps. Exit times are judged before this step's time is added.
    for (const Controller::Transition& t : m_controller.transitions) {
        if (holds(t)) {
            enter(t.to);
            break;
        }
    }
    const Controller::State& s = m_controller.states[static_cast<size_t>(m_state)];
    const double before = normalizedTime();
    // After a transition the whole dt goes to the new state: 0.25 s at state speed 2 brings a
    // state of length 0.5 to normalised time 1 in its first step.
    m_time += dt * m_speed * s.speed;
    showFrame();
    const double after = normalizedTime();
    if (!m_clipEnd || !(after > before))
        return;
    // Reports each whole number above before and up to after: from 0.8 to 2.1 it calls with 1 and
    // 2. Landing exactly on 1 reports it now, and the next step starts at 2. One-shots count on
    // past 1 as well.
    for (double k = std::floor(before) + 1; k <= after; ++k)
        m_clipEnd(*this, static_cast<int>(k));
}

void Animator::onEnable() {
    join(*this);
}

// State and time are kept, so an animator enabled again goes on where it stopped.
void Animator::onDisable() {
    leave(*this);
}

// ---- ParticleSystem ------------------------------------------------------------------

ParticleSystem::ParticleSystem() = default;
ParticleSystem::~ParticleSystem() = default;

void ParticleSystem::play() {
    m_time = 0;
    m_playing = true;
}

void ParticleSystem::stop() {
    m_playing = false;
}

void ParticleSystem::step(double dt) {
    if (!m_playing)
        return;
    m_time += dt * simulationSpeed;
    // With duration 1 and lifetime 0.5 a one-shot ends at 1.5. A looping system's time is not
    // wrapped; it grows until play resets it.
    if (!looping && m_time >= duration + lifetime)
        m_playing = false;
}

void ParticleSystem::onEnable() {
    join(*this);
    // With playOnEnable off, m_playing is left alone, so a system disabled while playing carries
    // on from its old time.
    if (playOnEnable)
        play();
}

void ParticleSystem::onDisable() {
    leave(*this);
}

// The particle list is copied only after the animators are done, so a particle system that an
// animator's step enables is stepped in the same call.
void stepAnimation(double dt) {
    stepAll<Animator>(dt);
    stepAll<ParticleSystem>(dt);
}

void registerAnimationComponents() {
    scene::ComponentRegistry::add<Animator>("Animator")
        .field("controller",
               [](Animator& a, const json& v) {
                   // Parsing finishes before setController runs, so faulty JSON leaves the
                   // animator's present controller in place.
                   a.setController(Controller::parse(v, [](const json& frame) {
                       return render::readNamedAsset<content::Sprite>(frame);
                   }));
               })
        .field("speed", [](Animator& a, const json& v) {
            if (!a.setSpeed(v.get<double>()))
                throw std::runtime_error("speed must be finite");
        });
    scene::ComponentRegistry::add<ParticleSystem>("ParticleSystem")
        .field("duration", &ParticleSystem::duration)
        .field("looping", &ParticleSystem::looping)
        .field("lifetime", &ParticleSystem::lifetime)
        .field("playOnEnable", &ParticleSystem::playOnEnable)
        .field("simulationSpeed", &ParticleSystem::simulationSpeed);
}

}  // namespace pc::anim
