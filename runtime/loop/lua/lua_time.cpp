/*
 * Exposes the current loop's time values to Lua as class variables of `Time`. Each access looks
 * the loop up again, so scripts follow whichever loop is current. All but `timeScale` are
 * read-only and go through one helper that turns the value into a double.
 */
#include "runtime/bind/bind.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/loop/lua/lua_loop.hpp"

namespace pc::loop::lua {
namespace {

/// Only a tag: Time has no instances, only class variables.
struct TimeValues {};

/// What `get` reads from the current frame loop's time; 0 without a loop.
template <class Getter>
double read(Getter get) {
    // `get` is a pointer to a const member of Time, called on the loop's own instance. The cast
    // also covers frameCount, an integer that a double holds exactly up to 2^53.
    FrameLoop* loop = FrameLoop::current();
    return loop ? static_cast<double>((loop->time().*get)()) : 0.0;
}

}  // namespace

void bindTime(bind::ModuleBuilder& module) {
    module.beginClass<TimeValues>("Time")
        .staticReadOnly("deltaTime", [] { return read(&Time::deltaTime); })
        .staticReadOnly("unscaledDeltaTime", [] { return read(&Time::unscaledDeltaTime); })
        .staticReadOnly("fixedDeltaTime", [] { return read(&Time::fixedDeltaTime); })
        .staticReadOnly("time", [] { return read(&Time::time); })
        .staticReadOnly("unscaledTime", [] { return read(&Time::unscaledTime); })
        .staticReadOnly("fixedTime", [] { return read(&Time::fixedTime); })
        .staticReadOnly("realtimeSinceStartup", [] { return read(&Time::realtimeSinceStartup); })
        .staticReadOnly("frameCount", [] { return read(&Time::frameCount); })
        .staticProperty(
            "timeScale",
            [] {
                // Not read through the helper: without a loop the neutral scale is 1, not 0.
                FrameLoop* loop = FrameLoop::current();
                return loop ? loop->time().timeScale() : 1.0;
            },
            [](double scale) {
                // A change made during a frame leaves that frame's deltaTime alone; the next frame
                // start uses it.
                if (FrameLoop* loop = FrameLoop::current())
                    loop->time().setTimeScale(scale);
            });
}

}  // namespace pc::loop::lua
