// The desktop window under SDL's dummy video driver: pushed desktop events
// become the phone's input, and the picture follows the window.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/runner.hpp"
#include "app/window.hpp"
#include "render_wiring.hpp"
#include "runtime/input/input.hpp"
#include "runtime/loop/frame_clock.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/render/camera.hpp"
#include "runtime/render/render_point.hpp"
#include "runtime/scene/scene.hpp"
#include "runtime/scene/scene_object.hpp"

namespace pc::app_main {
namespace {

using input::TouchPhase;
using Lines = std::vector<std::string>;

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        WindowResult opened = Window::open("test", 200, 100);
        ASSERT_TRUE(opened) << opened.error;
        window = std::move(opened.window);
        events.quit = [this] { log.push_back("quit"); };
        events.focus = [this](bool on) { log.push_back(on ? "focus on" : "focus off"); };
        events.pause = [this](bool on) { log.push_back(on ? "pause on" : "pause off"); };
        frame();  // whatever SDL says about a new window
        log.clear();
    }
    void TearDown() override { window.reset(); }

    /// One input point: the window's events, then the update.
    void frame() {
        window->pump(in, events);
        in.update(++frameCount);
    }
    static void pushButton(uint32_t type, uint8_t button, int x, int y, uint32_t which = 0) {
        SDL_Event e{};
        e.type = type;
        e.button.button = button;
        e.button.which = which;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    }
    static void pushMotion(int x, int y, uint32_t which = 0) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.which = which;
        e.motion.x = x;
        e.motion.y = y;
        SDL_PushEvent(&e);
    }
    static void pushFinger(uint32_t type, SDL_FingerID id, float x, float y) {
        SDL_Event e{};
        e.type = type;
        e.tfinger.touchId = 1;
        e.tfinger.fingerId = id;
        e.tfinger.x = x;
        e.tfinger.y = y;
        SDL_PushEvent(&e);
    }
    static void pushKey(uint32_t type, SDL_Keycode key, uint8_t repeat = 0) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.sym = key;
        e.key.repeat = repeat;
        SDL_PushEvent(&e);
    }
    static void pushWindow(uint8_t what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = what;
        SDL_PushEvent(&e);
    }
    /// "<id><phase letter>(x,y)" for each touch.
    std::string touches() const {
        std::ostringstream out;
        for (const input::Touch& t : in.touches()) {
            if (out.tellp() > 0)
                out << ' ';
            out << t.id << "BMSEC"[static_cast<int>(t.phase)] << '(' << num(t.position.x) << ','
                << num(t.position.y) << ')';
        }
        return out.tellp() > 0 ? out.str() : "-";
    }
    static std::string num(float v) {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
        return s;
    }

    /// "r,g,b" of the window surface's pixel (x, y), from the top left.
    std::string pixel(int x, int y) const {
        SDL_Surface* s = SDL_GetWindowSurface(SDL_GetWindowFromID(window->id()));
        const auto* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
        uint32_t v = 0;
        std::memcpy(&v, row + x * s->format->BytesPerPixel, s->format->BytesPerPixel);
        uint8_t r = 0, g = 0, b = 0;
        SDL_GetRGB(v, s->format, &r, &g, &b);
        return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
    }

    input::Input in;
    uint64_t frameCount = 0;
    std::unique_ptr<Window> window;
    WindowEvents events;
    Lines log;
};

TEST_F(WindowTest, LeftButtonAndFingersAreTouchesAndOtherButtonsAndKeysAreKept) {
    pushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 50, 10);
    pushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 0, 0, SDL_TOUCH_MOUSEID);  // a finger's copy
    pushFinger(SDL_FINGERDOWN, 7, 0.25f, 0.5f);
    pushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 50, 10);
    pushKey(SDL_KEYDOWN, SDLK_SPACE);
    pushKey(SDL_KEYDOWN, SDLK_ESCAPE);
    frame();
    // Window pixels from the top left become screen pixels from the bottom left.
    EXPECT_EQ(touches(), "0B(50,89) 1B(50,49)");
    EXPECT_TRUE(in.mouseButtonWentDown(1));
    EXPECT_TRUE(in.keyWentDown(input::KeyCode::Space));
    EXPECT_TRUE(in.keyWentDown(input::KeyCode::Escape));

    pushMotion(60, 10);
    pushMotion(0, 0, SDL_TOUCH_MOUSEID);
    pushFinger(SDL_FINGERMOTION, 7, 0.375f, 0.5f);
    pushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 60, 10);
    pushKey(SDL_KEYDOWN, SDLK_SPACE, 1);  // a held key's repeat
    pushKey(SDL_KEYUP, SDLK_ESCAPE);
    pushKey(SDL_KEYDOWN, SDLK_F13);  // no key code of ours
    frame();
    EXPECT_EQ(touches(), "0M(60,89) 1M(75,49)");
    EXPECT_FALSE(in.keyWentDown(input::KeyCode::Space));
    EXPECT_TRUE(in.keyHeld(input::KeyCode::Space));
    EXPECT_TRUE(in.keyWentUp(input::KeyCode::Escape));
    frame();  // the lift waited for its own frame
    EXPECT_EQ(touches(), "0E(60,89) 1S(75,49)");

    pushFinger(SDL_FINGERUP, 7, 0.375f, 0.5f);
    frame();
    EXPECT_EQ(touches(), "1E(75,49)");
    EXPECT_EQ(in.mousePosition(), (scene::Vector2{75, 49}));
    pushMotion(20, 30);  // no button down: only the pointer
    frame();
    EXPECT_EQ(touches(), "-");
    EXPECT_EQ(in.mousePosition(), (scene::Vector2{20, 69}));
    EXPECT_TRUE(log.empty());
}

TEST_F(WindowTest, TheWheelIsAShortTwoFingerPinchAroundThePointer) {
    pushMotion(100, 50);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    SDL_PushEvent(&wheel);
    Lines seen;
    for (int i = 0; i < 4; ++i) {
        frame();
        seen.push_back(touches());
    }
    // Wheel up spreads the fingers (the map zooms in), then they lift.
    EXPECT_EQ(seen, (Lines{"0B(0,49) 1B(200,49)", "0M(-25,49) 1M(225,49)", "0E(-25,49) 1E(225,49)",
                           "-"}));
}

TEST_F(WindowTest, CloseFocusAndMinimiseReachTheProgram) {
    pushFinger(SDL_FINGERDOWN, 1, 0.5f, 0.5f);
    frame();
    pushWindow(SDL_WINDOWEVENT_FOCUS_LOST);
    pushFinger(SDL_FINGERUP, 1, 0.5f, 0.5f);  // after the loss: nothing left to lift
    pushWindow(SDL_WINDOWEVENT_FOCUS_GAINED);
    pushWindow(SDL_WINDOWEVENT_MINIMIZED);
    pushWindow(SDL_WINDOWEVENT_MINIMIZED);
    pushWindow(SDL_WINDOWEVENT_RESTORED);
    pushWindow(SDL_WINDOWEVENT_CLOSE);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    frame();
    EXPECT_EQ(touches(), "0C(100,49)") << "a focus loss cancels the touches";
    EXPECT_EQ(log, (Lines{"focus off", "focus on", "pause on", "pause off", "quit", "quit"}));
    frame();
    EXPECT_EQ(touches(), "-");
}

TEST_F(WindowTest, FramesShowTopRowFirstAndScaleWithTheWindow) {
    // Bottom row red, the rest blue, as the screen's framebuffer holds them.
    const auto picture = [](int w, int h) {
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
                p[0] = y == 0 ? 255 : 0;
                p[2] = y == 0 ? 0 : 255;
                p[3] = 255;
            }
        }
        return px;
    };
    SDL_Window* sdl = SDL_GetWindowFromID(window->id());
    ASSERT_NE(sdl, nullptr);
    std::vector<uint8_t> px = picture(200, 100);
    window->present(px.data(), 200, 100);
    EXPECT_EQ(pixel(0, 0), "0,0,255");
    EXPECT_EQ(pixel(199, 99), "255,0,0");

    SDL_SetWindowSize(sdl, 400, 200);
    frame();
    ASSERT_EQ(window->width(), 400);
    window->present(px.data(), 200, 100);
    EXPECT_EQ(SDL_GetWindowSurface(sdl)->w, 400);
    EXPECT_EQ(pixel(399, 199), "255,0,0");
    EXPECT_EQ(pixel(0, 197), "0,0,255");
    // Touches land on the screen's pixels, not the window's.
    pushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 100, 20);
    frame();
    EXPECT_EQ(touches(), "0B(50,89.5)");
}

TEST_F(WindowTest, EveryFrameIsRenderedAndTheScreenShownAfterIt) {
    scene::Scene& scene = scene::Scene::resetCurrent();
    // A camera clearing the left half red and one clearing the right half
    // green over it, so a frame shown upside down or unrendered shows.
    const auto camera = [&scene](const char* name, scene::Rect viewport, scene::Color colour) {
        auto* c = scene.createObject(name).addComponent<render::Camera>();
        c->setOrthographic(true);
        c->setRect(viewport);
        c->setBackgroundColor(colour);
        return c;
    };
    camera("Left", {0, 0, 0.5f, 1}, {1, 0, 0, 1});
    render::Camera* top = camera("TopRight", {0.5f, 0.5f, 0.5f, 0.5f}, {0, 1, 0, 1});
    RunOptions options;  // neither --render nor a screenshot
    app::Settings settings;
    ASSERT_TRUE(settings.setScreen({200, 100, 96}));
    loop::ManualClock clock;
    clock.setAdvancePerFrame(0.02);
    {
        RenderWiring rendering(options, settings);
        loop::FrameLoop frameLoop(scene, clock);
        rendering.attach(frameLoop, window.get());
        frameLoop.runFrames(1);
        const std::vector<uint8_t>& screen = render::screen()->pixels();
        // The screen's pixel (150, 75) from the bottom is green, (150, 25) black.
        EXPECT_EQ(screen[(75 * 200 + 150) * 4 + 1], 255);
        EXPECT_EQ(pixel(150, 24), "0,255,0");
        EXPECT_EQ(pixel(150, 75), "0,0,0");
        EXPECT_EQ(pixel(10, 50), "255,0,0");
        // The next frame draws again, without being asked.
        top->setBackgroundColor({0, 0, 1, 1});
        frameLoop.runFrames(1);
        EXPECT_EQ(pixel(150, 24), "0,0,255");
        // A bigger window scales the next frame up.
        SDL_SetWindowSize(SDL_GetWindowFromID(window->id()), 400, 200);
        window->pump(in, events);
        frameLoop.runFrames(1);
        EXPECT_EQ(pixel(300, 48), "0,0,255");
        EXPECT_EQ(pixel(300, 150), "0,0,0");
        frameLoop.shutdown();
    }
    scene::Scene::resetCurrent();
}

TEST(WindowOpen, AWindowThatCannotOpenGivesSdlsReasonAndLeavesSdlDown) {
    ::setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    WindowResult opened = Window::open("test", 200, 100);
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.error.find("cannot open a window: "), std::string::npos) << opened.error;
    EXPECT_GT(opened.error.size(), std::string("cannot open a window: ").size());
    EXPECT_EQ(SDL_WasInit(0), 0u);
}

TEST(WindowOpen, AHeadlessRunNeverStartsSdl) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("pc-headless-" + std::to_string(::getpid()));
    fs::create_directories(root / "package/scenes");
    std::ofstream(root / "package/settings.json") << R"({"bodyCipherKey": "TEST-ONLY-KEY-16"})";
    std::ofstream(root / "package/scenes/first.scene.json")
        << R"({"objects": [{"name": "Plain"}]})";
    RunOptions options;
    options.packageDir = root / "package";
    options.dataDir = root / "data";
    options.frames = 3;
    options.frameTime = 0.02;
    ASSERT_EQ(SDL_WasInit(0), 0u);
    EXPECT_EQ(runHeadless(options), 0);
    EXPECT_EQ(SDL_WasInit(0), 0u);
    EXPECT_EQ(SDL_GetCurrentVideoDriver(), nullptr);
    fs::remove_all(root);
}

}  // namespace
}  // namespace pc::app_main
