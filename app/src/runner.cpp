#include <unistd.h>
#include <csignal>

#include <atomic>
#include <optional>

#include "app/runner.hpp"
#include "render_wiring.hpp"
#include "app/window.hpp"
#include "net/aes_helper.hpp"
#include "net/event_queue.hpp"
#include "net/io_thread.hpp"
#include "resources/web_request_download.hpp"
#include "runtime/anim/animator.hpp"
#include "runtime/app/application.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/bundle.hpp"
#include "runtime/input/gesture.hpp"
#include "runtime/input/input.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/physics/world.hpp"
#include "runtime/scene/button.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"
#include "runtime/tween/tween.hpp"
#include "startup/startup.hpp"

namespace pc::app_main {
namespace {

using app::Log;

std::atomic<int> g_signals{0};

// The first SIGINT/SIGTERM asks for an orderly quit at the end of the frame;
// a second one means the user does not want to wait.
extern "C" void onQuitSignal(int) {
    if (g_signals.fetch_add(1) > 0)
        _exit(130);
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Ends a run, started or not: quit hooks and every object go with the frame
// loop, then the process-wide services stop.
void shutDown(loop::FrameLoop& frameLoop) {
    frameLoop.shutdown();
    // The web worker is registered with this frame loop; it stops before the
    // loop goes.
    resources::WebRequestDownLoad::setWebClient(nullptr);
    // Every object is gone; the process-wide services stop last. Bundles are
    // owned by the process, not by any object, so they are let go here.
    content::Bundle::unloadAll(true);
    // No socket completion may run once the event queue is gone; the clients
    // went with their objects, so only their cancelled completions are left.
    net::IoThread::process().stop();
    net::Event::clear();
}

/// The window's frame rate unless --fps says otherwise.
constexpr int kWindowFrameRate = 60;

/// A frame's input point: the window's events, then the input update. The
/// window's picture comes from the render point.
struct InputPoint {
    input::Input& input;
    Window* window = nullptr;
    WindowEvents events;

    void run(uint64_t frame) {
        if (window)
            window->pump(input, events);
        input.update(frame);
    }
};

}  // namespace

int runHeadless(const RunOptions& options) {
    Log::setLevel(options.logLevel);

    std::filesystem::path settingsFile =
        options.settingsFile.empty() ? options.packageDir / "settings.json" : options.settingsFile;
    app::Settings settings;
    if (app::SettingsResult r = app::Settings::load(settingsFile, settings); !r) {
        Log::error("cannot start: {}", r.error);
        return 1;
    }

    // The body cipher's key is checked before anything starts, so a bad
    // deployment fails here with the file and key named (never the value).
    if (net::CipherKeyStatus key = net::AESHelper::configure(settings); !key) {
        Log::error("cannot start: {}", key.error);
        return 1;
    }

    if (options.screen) {
        app::ScreenSettings screen = settings.screen();
        screen.width = options.screen->first;
        screen.height = options.screen->second;
        settings.setScreen(screen);
    }

    // The window opens before anything else starts, so a failure leaves
    // nothing to undo. Without --window SDL is never started.
    std::unique_ptr<Window> window;
    if (options.window) {
        WindowResult opened =
            Window::open("portcity", settings.screen().width, settings.screen().height);
        if (!opened) {
            Log::error("cannot start: {}", opened.error);
            return 1;
        }
        window = std::move(opened.window);
    }

    app::ApplicationOptions appOptions;
    appOptions.packageDir = options.packageDir;
    appOptions.dataDir = options.dataDir;
    app::ApplicationResult created = app::Application::create(appOptions, std::move(settings));
    if (!created) {
        Log::error("cannot start: {}", created.error);
        return 1;
    }
    app::Application& application = *created.app;
    app::Application::setCurrent(&application);

    startup::registerProgramComponents();

    scene::Scene& scene = scene::Scene::current();
    // --frame-time: the time moves by exact steps, whatever the machine's
    // speed, so runs repeat; pacing still sleeps on the real clock.
    loop::SteadyClock steadyClock;
    std::optional<loop::FixedClock> fixedClock;
    if (options.frameTime)
        fixedClock.emplace(*options.frameTime);
    loop::FrameClock& clock =
        fixedClock ? static_cast<loop::FrameClock&>(*fixedClock) : steadyClock;
    RenderWiring rendering(options, application.settings());
    loop::FrameLoop frameLoop(scene, clock);
    rendering.attach(frameLoop, window.get());
    frameLoop.setTargetFrameRate(
        options.fps.value_or(window ? kWindowFrameRate : application.settings().targetFrameRate()));

    // Every input source (the window, --input, scripts) feeds this one queue.
    input::Input input(&frameLoop.time());
    if (!options.inputEvents.empty()) {
        Log::info("input: {} events from {}", options.inputEvents.size(),
                  options.inputFile.string());
        input.queue(options.inputEvents);
    }
    // The gesture driver listens first; it goes before the input does.
    input::GestureDriver::instance().attach(input, frameLoop.time());
    struct GestureDriverScope {
        ~GestureDriverScope() { input::GestureDriver::destroyInstance(); }
    } gestureScope;
    // The frame's animation point: tweens, then animators and particle timers.
    tween::Tweens tweens;
    frameLoop.setAnimationStep([&tweens, &frameLoop] {
        tweens.step(frameLoop.time());
        anim::stepAnimation(frameLoop.time().deltaTime());
    });
    // The 2D physics world steps in the loop's fixed steps; its pointer-down
    // listener comes after every other input listener (the gesture driver's
    // first). Declared after the loop and the input, so it goes before them.
    physics::World physicsWorld(application.settings().physics());
    physicsWorld.attach(frameLoop);
    physicsWorld.attachInput(input);
    InputPoint inputPoint{input, window.get()};
    inputPoint.events.quit = [&frameLoop] {
        Log::info("window closed");
        frameLoop.requestQuit();
    };
    inputPoint.events.focus = [&frameLoop](bool focused) { frameLoop.injectFocus(focused); };
    inputPoint.events.pause = [&frameLoop](bool paused) { frameLoop.injectPause(paused); };

    g_signals.store(0);
    installSignalHandlers();
    uint64_t inputFrame = 0;
    frameLoop.setInputHook([&frameLoop, &options, &scene, &inputFrame, &inputPoint] {
        ++inputFrame;
        // The input update comes first: everything after sees this frame's input.
        inputPoint.run(frameLoop.time().frameCount());
        if (g_signals.load() > 0 && !frameLoop.quitRequested()) {
            Log::info("quit requested by signal");
            frameLoop.requestQuit();
        }
        if (options.focusCycleAt && *options.focusCycleAt == inputFrame) {
            Log::info("runner: focus lost and regained at frame {}", inputFrame);
            frameLoop.injectFocus(false);
            frameLoop.injectFocus(true);
        }
        for (const RunOptions::Click& c : options.clicks) {
            if (c.frame != inputFrame)
                continue;
            scene::SceneObject* target = scene.find(c.object);
            scene::Button* button = target ? target->getComponent<scene::Button>() : nullptr;
            if (!button) {
                Log::warning("runner: frame {}: no active object {} with a Button to click",
                             inputFrame, c.object);
                continue;
            }
            Log::info("runner: clicking {} at frame {}", c.object, inputFrame);
            button->click();
        }
    });

    std::filesystem::path first = application.packageDir() / kFirstScene;
    if (scene::LoadResult loaded = scene.loadScene(first); !loaded) {
        Log::error("cannot start: {}", loaded.error);
        shutDown(frameLoop);
        app::Application::setCurrent(nullptr);
        return 1;
    }
    Log::info("first scene {} loaded", first.string());

    uint64_t ran = 0;
    if (options.frames) {
        ran = frameLoop.runFrames(*options.frames);
    } else if (options.seconds) {
        ran = frameLoop.runSeconds(*options.seconds);
    } else {
        ran = frameLoop.run();
    }
    shutDown(frameLoop);
    application.preferences().saveIfChanged();
    Log::info("stopped after {} frames", ran);
    const bool shotsWritten = rendering.finish(ran);
    app::Application::setCurrent(nullptr);
    return shotsWritten ? 0 : 1;
}

}  // namespace pc::app_main
