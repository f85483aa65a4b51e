/*
 * Answers script reads of touches, pointer, buttons and keys by asking the current Input anew at
 * each call. Single values go through ask(), which supplies a fallback when there is no Input;
 * touches go through touchAt(), which hands out copies. Whether a script sees the frame's state or
 * the latched view of a fixed step is settled inside Input, so nothing here tells the two apart.
 * The bindings only read: none of them queues an event.
 */
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/bind/bind.hpp"
#include "runtime/input/input.hpp"
#include "runtime/input/lua/lua_input.hpp"

namespace pc::input::lua {
namespace {

/// Only a tag: Input has no instances, only class members.
struct InputValues {};

/// What `read` gives of the current input; `fallback` without one.
template <class Read, class T>
T ask(Read read, T fallback) {
    // Looked up on every read and never kept, so a script follows whichever Input is current and
    // cannot hold on to one that is gone.
    const Input* in = Input::current();
    return in ? read(*in) : fallback;
}

/// The index-th touch of this frame (or fixed step), 0-based; nil outside.
std::shared_ptr<Touch> touchAt(int index) {
    const Input* in = Input::current();
    // The sign is tested before the cast below, since -1 as a size_t would become a huge index.
    if (!in || index < 0 || index >= in->touchCount())
        return nullptr;
    // A copy on the heap, because the span shows storage that the next update changes. A script
    // that keeps the touch goes on seeing the id, position and phase of the moment it asked.
    return std::make_shared<Touch>(in->touches()[static_cast<size_t>(index)]);
}

}  // namespace

// No Input needs to exist yet when this runs: the lambdas look for one only when a script calls
// them.
void bindInput(bind::ModuleBuilder& module) {
    module.enumeration("TouchPhase", {{"Began", static_cast<double>(TouchPhase::Began)},
                                      {"Moved", static_cast<double>(TouchPhase::Moved)},
                                      {"Stationary", static_cast<double>(TouchPhase::Stationary)},
                                      {"Ended", static_cast<double>(TouchPhase::Ended)},
                                      {"Cancelled", static_cast<double>(TouchPhase::Cancelled)}});
    // Built from keyNames(), so a key named there reaches scripts without a second list to keep in
    // step.
    std::vector<std::pair<std::string_view, double>> keys;
    for (const KeyName& k : keyNames())
        keys.emplace_back(k.name, static_cast<double>(k.code));
    module.enumeration("KeyCode", keys);

    module.beginClass<Touch>("Touch")
        .readOnly("id", [](Touch& t) { return t.id; })
        .readOnly("position", [](Touch& t) { return t.position; })
        .readOnly("delta", [](Touch& t) { return t.delta; })
        .readOnly("phase", [](Touch& t) { return t.phase; })
        .toString([](const Touch& t) {
            // For example "Touch 0 began".
            return "Touch " + std::to_string(t.id) + " " + std::string(touchPhaseName(t.phase));
        });

    module.beginClass<InputValues>("Input")
        .staticReadOnly("touchCount",
                        [] { return ask([](const Input& in) { return in.touchCount(); }, 0); })
        .staticReadOnly("pointerPosition",
                        [] {
                            const scene::Vector2 p =
                                ask([](const Input& in) { return in.mousePosition(); },
                                    scene::Vector2{});
                            // Screen points reach scripts as 3-vectors with z = 0.
                            return scene::Vector3{p.x, p.y, 0};
                        })
        .staticReadOnly("anyKeyHeld",
                        [] { return ask([](const Input& in) { return in.anyKeyHeld(); }, false); })
        .staticReadOnly(
            "anyKeyWentDown",
            [] { return ask([](const Input& in) { return in.anyKeyWentDown(); }, false); })
        .staticFunction("GetTouch", touchAt)
        .staticFunction("GetTouches",
                        [] {
                            // Stays empty without an Input. Otherwise it holds fresh copies in
                            // began order, so its first element equals GetTouch(0).
                            std::vector<std::shared_ptr<Touch>> all;
                            const Input* in = Input::current();
                            for (int i = 0; in && i < in->touchCount(); ++i)
                                all.push_back(touchAt(i));
                            return all;
                        })
        .staticFunction("ButtonHeld",
                        [](int b) {
                            return ask([b](const Input& in) { return in.mouseButtonHeld(b); },
                                       false);
                        })
        .staticFunction("ButtonWentDown",
                        [](int b) {
                            // Button numbers are passed on unchecked because Input answers false
                            // for those outside 0 to 4.
                            return ask([b](const Input& in) { return in.mouseButtonWentDown(b); },
                                       false);
                        })
        .staticFunction("ButtonWentUp",
                        [](int b) {
                            return ask([b](const Input& in) { return in.mouseButtonWentUp(b); },
                                       false);
                        })
        .staticFunction(
            "KeyHeld",
            [](KeyCode k) { return ask([k](const Input& in) { return in.keyHeld(k); }, false); })
        .staticFunction("KeyWentDown",
                        [](KeyCode k) {
                            // In a fixed step this reads the latched view, so a press made in a
                            // frame that ran no fixed step is still reported by the next step.
                            return ask([k](const Input& in) { return in.keyWentDown(k); }, false);
                        })
        .staticFunction("KeyWentUp", [](KeyCode k) {
            return ask([k](const Input& in) { return in.keyWentUp(k); }, false);
        });
}

}  // namespace pc::input::lua
