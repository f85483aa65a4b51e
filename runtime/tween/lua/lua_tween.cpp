/*
 * Exposes tweens to scripts through the module builder. The static Move and Scale start a tween on
 * the current list and return a shared handle to it; the Set methods return that same handle, so
 * script calls can be chained. An unknown ease number, a destroyed transform or the absence of a
 * running list is raised as a ScriptError before any tween is made or changed.
 */
#include "runtime/tween/lua/lua_tween.hpp"

#include <fmt/format.h>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/bind/bind.hpp"
#include "runtime/scene/scene_object.hpp"
#include "runtime/tween/tween.hpp"

namespace pc::tween::lua {
namespace {

using Handle = std::shared_ptr<TargetTween>;

// Looked up at each call, because the current list changes as lists are created and destroyed; a
// kept reference could outlive its list.
Tweens& list() {
    Tweens* t = Tweens::current();
    if (!t)
        throw bind::ScriptError("no tween list is running");
    return *t;
}

scene::Transform& transformOf(scene::Transform* t) {
    // The binder refuses nil for an object; a destroyed one arrives as null.
    if (!t)
        throw bind::ScriptError("a live Transform is needed");
    return *t;
}

// Shares ownership with the list that made the tween, so the script's handle stays usable after
// the list has dropped the ended tween.
Handle self(TargetTween& t) {
    return std::static_pointer_cast<TargetTween>(t.shared_from_this());
}

/// The script's completion, let go when the tween ends however it ends.
Handle withCompletion(Handle t, bind::Callback callback) {
    if (callback.empty())
        return t;
    // Both closures share one holder. Tween::finish() runs the completion before the end notices,
    // so the callback is still there when it is called and is emptied afterwards. On a kill just
    // the notice runs.
    auto held = std::make_shared<bind::Callback>(std::move(callback));
    t->setOnComplete([held](Tween&) { (*held)(); });
    t->addEndNotice([held] { held->reset(); });
    return t;
}

}  // namespace

void bindTweening(bind::ModuleBuilder& module) {
    // Each name is paired with its enum value, the same number that SetEase hands to
    // easeFromNumber().
    std::vector<std::pair<std::string_view, double>> eases;
    for (int n = 0; n < kEaseCount; ++n)
        eases.emplace_back(easeName(static_cast<Ease>(n)), n);
    module.enumeration("Ease", eases);

    using scene::Transform;
    using scene::Vector3;
    module.beginClass<TargetTween>("Tween")
        .method("SetEase",
                [](TargetTween& t, int ease) {
                    const std::optional<Ease> e = easeFromNumber(ease);
                    if (!e)
                        throw bind::ScriptError(
                            fmt::format("ease {} is not one of 0..{}", ease, kEaseCount - 1));
                    t.setEase(*e);
                    return self(t);
                })
        .method("SetDelay",
                [](TargetTween& t, double seconds) {
                    t.setDelay(seconds);
                    return self(t);
                })
        .method("SetUnscaled",
                [](TargetTween& t, bool unscaled) {
                    t.setUnscaled(unscaled);
                    return self(t);
                })
        .method("Complete", [](TargetTween& t) { t.complete(); })
        .method("Kill", [](TargetTween& t) { t.kill(); })
        .method("IsActive", [](TargetTween& t) { return t.isActive(); })
        .staticFunction(
            "Move",
            [](Transform* t, Vector3 to, double duration) {
                return list().move(transformOf(t), to, duration);
            },
            [](Transform* t, Vector3 to, double duration, bind::Callback done) {
                return withCompletion(list().move(transformOf(t), to, duration), std::move(done));
            })
        .staticFunction(
            "Scale",
            [](Transform* t, Vector3 to, double duration) {
                return list().scale(transformOf(t), to, duration);
            },
            [](Transform* t, Vector3 to, double duration, bind::Callback done) {
                return withCompletion(list().scale(transformOf(t), to, duration), std::move(done));
            })
        .toString([](const TargetTween& t) {
            return std::string(t.isActive() ? "Tween (running)" : "Tween (ended)");
        });
    module.delegateConstructor("TweenAction");
}

}  // namespace pc::tween::lua
