/*
 * Exposes the running program to Lua as class members of `Application`, with a `Platform`
 * enumeration beside it. Each getter looks up the current application or frame loop when it is
 * called, so binding captures neither and can come before both. Without them, getters return fixed
 * defaults and setters do nothing.
 */
#include <string>

#include "runtime/app/application.hpp"
#include "runtime/bind/bind.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/loop/lua/lua_loop.hpp"

namespace pc::loop::lua {
namespace {

/// Only a tag: Application has no instances, only class members.
struct ApplicationValues {};

// The script names cross over here: `dataPath` passes false and gets packageDir(), while
// `persistentDataPath` passes true and gets dataDir(). Without an application the result is empty.
std::string folder(bool data) {
    const app::Application* a = app::Application::current();
    if (!a)
        return {};
    return (data ? a->dataDir() : a->packageDir()).string();
}

}  // namespace

void bindApplication(bind::ModuleBuilder& module) {
    module.enumeration("Platform", {{"Android", static_cast<double>(app::Platform::Android)},
                                    {"IPhone", static_cast<double>(app::Platform::IPhone)},
                                    {"Editor", static_cast<double>(app::Platform::Editor)},
                                    {"Other", static_cast<double>(app::Platform::Other)}});
    module.beginClass<ApplicationValues>("Application")
        .staticReadOnly("platform",
                        [] {
                            const app::Application* a = app::Application::current();
                            // Falls back to a real enumerator, so scripts comparing against
                            // `Platform` need no nil case.
                            return a ? a->platform() : app::Platform::Android;
                        })
        .staticReadOnly("dataPath", [] { return folder(false); })
        .staticReadOnly("persistentDataPath", [] { return folder(true); })
        .staticReadOnly("systemLanguage",
                        [] {
                            const app::Application* a = app::Application::current();
                            return a ? a->systemLanguage() : std::string();
                        })
        .staticProperty(
            "targetFrameRate",
            [] {
                FrameLoop* loop = FrameLoop::current();
                return loop ? loop->targetFrameRate() : FrameLoop::kPlatformDefaultFrameRate;
            },
            [](int fps) {
                // Without a loop the value is dropped, not remembered: the getter still returns -1
                // afterwards.
                if (FrameLoop* loop = FrameLoop::current())
                    loop->setTargetFrameRate(fps);
            })
        .staticProperty(
            "sleepTimeout",
            [] {
                FrameLoop* loop = FrameLoop::current();
                return loop ? loop->sleepTimeout() : FrameLoop::kSystemSleepSetting;
            },
            [](int value) {
                if (FrameLoop* loop = FrameLoop::current())
                    loop->setSleepTimeout(value);
            })
        .staticFunction("Quit", [] {
            // From a hook inside a frame this only marks the request, and the frame finishes
            // first; outside a frame, shutdown runs within this call.
            if (FrameLoop* loop = FrameLoop::current())
                loop->requestQuit();
        });
}

}  // namespace pc::loop::lua
