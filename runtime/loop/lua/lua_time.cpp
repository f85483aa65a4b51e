#include "runtime/bind/bind.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/loop/lua/lua_loop.hpp"

namespace pc::loop::lua {
namespace {

/// Only a tag: Time has no instances, only class variables.
struct TimeValues {};

template <class F>
double read(F f) {
    FrameLoop* loop = FrameLoop::current();
    return loop ? f(loop->time()) : 0.0;
}

}  // namespace

void bindTime(bind::ModuleBuilder& module) {
    module.beginClass<TimeValues>("Time")
        .staticReadOnly("deltaTime",
                        [] { return read([](const Time& t) { return t.deltaTime(); }); })
        .staticReadOnly("unscaledDeltaTime",
                        [] { return read([](const Time& t) { return t.unscaledDeltaTime(); }); })
        .staticReadOnly("fixedDeltaTime",
                        [] { return read([](const Time& t) { return t.fixedDeltaTime(); }); })
        .staticReadOnly("time", [] { return read([](const Time& t) { return t.time(); }); })
        .staticReadOnly("unscaledTime",
                        [] { return read([](const Time& t) { return t.unscaledTime(); }); })
        .staticReadOnly("fixedTime",
                        [] { return read([](const Time& t) { return t.fixedTime(); }); })
        .staticReadOnly("realtimeSinceStartup",
                        [] { return read([](const Time& t) { return t.realtimeSinceStartup(); }); })
        .staticReadOnly(
            "frameCount",
            [] { return read([](const Time& t) { return static_cast<double>(t.frameCount()); }); })
        .staticProperty(
            "timeScale",
            [] {
                FrameLoop* loop = FrameLoop::current();
                return loop ? loop->time().timeScale() : 1.0;
            },
            [](double scale) {
                if (FrameLoop* loop = FrameLoop::current())
                    loop->time().setTimeScale(scale);
            });
}

}  // namespace pc::loop::lua
