/*
 * Opens an SDL window, feeds its events into the program's input and copies rendered frames onto
 * it. pump() drains SDL's queue once a frame and ends with stepPinch(), which plays a wheel turn
 * as two fingers over several frames. present() flips a frame and scales it to the window. The two
 * meet in the screen size that present() stores: toScreen() uses it to turn window points into
 * pixels of the picture being shown.
 */
#include "app/window.hpp"

#include <SDL.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "runtime/app/log.hpp"

namespace pc::app_main {
namespace {

using input::KeyCode;

/// Half the distance between the two fingers of a wheel pinch, in pixels.
constexpr float kPinchSpread = 100;
/// How much one wheel notch spreads (or closes) the pinch.
constexpr float kPinchPerNotch = 1.25f;

// Press, drag and release of the left button must carry the same name, so that they make up one
// touch.
constexpr const char* kMouseFinger = "window/mouse";

// Letters, digits and function keys are mapped by their offset, so KeyCode must keep each of these
// groups consecutive and in SDL's order: SDLK_c is 2 past SDLK_a and becomes A + 2. A key without
// a mapping gives nullopt, and pump() drops it.
std::optional<KeyCode> keyOf(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::A) + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::Digit0) + (k - SDLK_0));
    if (k >= SDLK_F1 && k <= SDLK_F12)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (k - SDLK_F1));
    switch (k) {
        case SDLK_BACKSPACE:
            return KeyCode::Backspace;
        case SDLK_TAB:
            return KeyCode::Tab;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return KeyCode::Return;
        case SDLK_ESCAPE:
            return KeyCode::Escape;
        case SDLK_SPACE:
            return KeyCode::Space;
        case SDLK_DELETE:
            return KeyCode::Delete;
        case SDLK_UP:
            return KeyCode::Up;
        case SDLK_DOWN:
            return KeyCode::Down;
        case SDLK_LEFT:
            return KeyCode::Left;
        case SDLK_RIGHT:
            return KeyCode::Right;
        case SDLK_LSHIFT:
            return KeyCode::LeftShift;
        case SDLK_RSHIFT:
            return KeyCode::RightShift;
        case SDLK_LCTRL:
            return KeyCode::LeftCtrl;
        case SDLK_RCTRL:
            return KeyCode::RightCtrl;
        case SDLK_LALT:
            return KeyCode::LeftAlt;
        case SDLK_RALT:
            return KeyCode::RightAlt;
        default:
            return std::nullopt;
    }
}

/// Mouse buttons past the left one (which is a touch): 1 right, 2 middle,
/// 3 and 4 the extra ones.
int buttonOf(uint8_t sdlButton) {
    switch (sdlButton) {
        case SDL_BUTTON_RIGHT:
            return 1;
        case SDL_BUTTON_MIDDLE:
            return 2;
        case SDL_BUTTON_X1:
            return 3;
        case SDL_BUTTON_X2:
            return 4;
        // The left button and unknown ones; pump() forwards only numbers above 0.
        default:
            return -1;
    }
}

// Both ids are needed, since two touch devices may use the same finger id. The dot keeps device 1,
// finger 23 apart from device 12, finger 3.
std::string fingerName(SDL_TouchID device, SDL_FingerID finger) {
    return "window/finger" + std::to_string(device) + "." + std::to_string(finger);
}

}  // namespace

// Owns what SDL handed out. The destructor's order matters: the surface and the window have to go
// before the video system they belong to.
struct Window::Sdl {
    SDL_Window* window = nullptr;
    SDL_Surface* frame = nullptr;  ///< the last frame, top row first
    // Set at the first frame that could not be shown and not cleared again, so a lasting failure
    // logs one warning instead of one per frame.
    bool surfaceFailed = false;
    ~Sdl() {
        if (frame)
            SDL_FreeSurface(frame);
        if (window)
            SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
    }
};

Window::Window(std::unique_ptr<Sdl> sdl) : m_sdl(std::move(sdl)) {}

// Defaulted here because deleting m_sdl needs the complete Sdl type, which the header only
// declares.
Window::~Window() = default;

WindowResult Window::open(const std::string& title, int screenWidth, int screenHeight) {
    WindowResult out;
    // The runner handles SIGINT and SIGTERM itself (a second one exits).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        // The reason is copied before SDL_Quit(), while SDL still holds it. There is no Sdl object
        // yet whose destructor could do the shutdown.
        out.error = std::string("cannot open a window: ") + SDL_GetError();
        SDL_Quit();
        return out;
    }
    auto sdl = std::make_unique<Sdl>();
    sdl->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   screenWidth, screenHeight, SDL_WINDOW_RESIZABLE);
    if (!sdl->window) {
        out.error = std::string("cannot open a window: ") + SDL_GetError();
        return out;  // sdl's destructor shuts SDL down again
    }
    // The constructor is private, which make_unique could not reach.
    std::unique_ptr<Window> w(new Window(std::move(sdl)));
    w->m_id = SDL_GetWindowID(w->m_sdl->window);
    // The desktop may grant another size than the one asked for, and toScreen() has to scale by
    // the real one.
    SDL_GetWindowSize(w->m_sdl->window, &w->m_width, &w->m_height);
    w->m_screenWidth = screenWidth;
    w->m_screenHeight = screenHeight;
    out.window = std::move(w);
    app::Log::info("window: {}x{} opened ({} video)", screenWidth, screenHeight,
                   SDL_GetCurrentVideoDriver());
    return out;
}

// With an 800x600 window on a 1600x1200 screen both scales are 2: the window point (400, 599), on
// the bottom row, becomes (800, 0). A side of 0 gets the scale 1 instead of a division by zero.
scene::Vector2 Window::toScreen(float x, float y) const {
    // Window pixels from the top left, scaled to the screen it shows.
    const float sx =
        m_width > 0 ? static_cast<float>(m_screenWidth) / static_cast<float>(m_width) : 1.0f;
    const float sy =
        m_height > 0 ? static_cast<float>(m_screenHeight) / static_cast<float>(m_height) : 1.0f;
    return {x * sx, (static_cast<float>(m_height) - 1 - y) * sy};
}

void Window::pump(input::Input& input, const WindowEvents& events) {
    // Notches are summed over the whole frame, so two up and one down count as one up.
    float wheel = 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                if (events.quit)
                    events.quit();
                break;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE:
                        // SDL also sends SDL_QUIT when its last window closes, so `quit` can be
                        // called twice for one close and has to tolerate that.
                        if (events.quit)
                            events.quit();
                        break;
                    case SDL_WINDOWEVENT_FOCUS_GAINED:
                        if (events.focus)
                            events.focus(true);
                        break;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        // The fingers are gone with the focus: their lifts
                        // may never arrive.
                        input.cancelTouches();
                        // Cleared together with the cancelled touches: a release that still
                        // arrives is then ignored, and stepPinch() does not move or lift fingers
                        // that were cancelled.
                        m_leftDown = false;
                        m_pinch.active = false;
                        if (events.focus)
                            events.focus(false);
                        break;
                    case SDL_WINDOWEVENT_MINIMIZED:
                        // The flag lets `pause` report changes only; a repeated event passes
                        // silently.
                        if (!m_minimised && events.pause)
                            events.pause(true);
                        m_minimised = true;
                        break;
                    case SDL_WINDOWEVENT_RESTORED:
                    case SDL_WINDOWEVENT_MAXIMIZED:
                    case SDL_WINDOWEVENT_SHOWN:
                        // SDL_WINDOWEVENT_SHOWN can also come without an earlier minimise; the
                        // flag keeps that from being reported as a resume.
                        if (m_minimised && events.pause)
                            events.pause(false);
                        m_minimised = false;
                        break;
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        m_width = e.window.data1;
                        m_height = e.window.data2;
                        break;
                    default:
                        break;
                }
                break;
            case SDL_MOUSEMOTION:
                if (e.motion.which == SDL_TOUCH_MOUSEID)
                    break;  // SDL's copy of a finger, which comes as a finger too
                m_pointer =
                    toScreen(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
                // With the button held a motion is a drag of the mouse's finger; otherwise only
                // the pointer moves.
                if (m_leftDown) {
                    input.touchMoved(kMouseFinger, m_pointer);
                } else {
                    input.pointerMoved(m_pointer);
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                if (e.button.which == SDL_TOUCH_MOUSEID)
                    break;
                const bool down = e.type == SDL_MOUSEBUTTONDOWN;
                m_pointer =
                    toScreen(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
                if (e.button.button == SDL_BUTTON_LEFT) {
                    // A press or release that changes nothing is dropped, such as the release
                    // after a focus loss has already cancelled the touch.
                    if (down == m_leftDown)
                        break;
                    m_leftDown = down;
                    if (down) {
                        input.touchBegan(kMouseFinger, m_pointer);
                    } else {
                        input.touchEnded(kMouseFinger, m_pointer);
                    }
                } else if (const int b = buttonOf(e.button.button); b > 0) {
                    input.mouseButtonChanged(b, down);
                }
                break;
            }
            case SDL_MOUSEWHEEL:
                if (e.wheel.which == SDL_TOUCH_MOUSEID)
                    break;
                // A flipped wheel reports the opposite sign; undoing it keeps the pinch direction
                // the same under either scroll setting.
                wheel += static_cast<float>(
                    e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y);
                break;
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP: {
                // SDL gives finger positions as fractions of the window, so they become window
                // pixels first: 0.5 of 800 is 400.
                const scene::Vector2 at = toScreen(e.tfinger.x * static_cast<float>(m_width),
                                                   e.tfinger.y * static_cast<float>(m_height));
                std::string name = fingerName(e.tfinger.touchId, e.tfinger.fingerId);
                if (e.type == SDL_FINGERDOWN) {
                    input.touchBegan(std::move(name), at);
                } else if (e.type == SDL_FINGERMOTION) {
                    input.touchMoved(std::move(name), at);
                } else {
                    input.touchEnded(std::move(name), at);
                }
                break;
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                if (e.key.repeat)
                    break;  // a held key stays held; it does not go down again
                if (const std::optional<KeyCode> key = keyOf(e.key.keysym.sym))
                    input.keyChanged(*key, e.type == SDL_KEYDOWN);
                break;
            default:
                break;
        }
    }
    // Called on every pump, even without events, because a pinch under way advances by one step
    // per frame.
    stepPinch(input, wheel);
}

// One notch up takes three frames: the fingers land 100 pixels either side of the pointer with a
// target of 125, move to 125, then lift. One notch down closes them to 80. While the wheel keeps
// turning only the target changes; the fingers jump to it in the first frame without a turn.
void Window::stepPinch(input::Input& input, float wheel) {
    Pinch& p = m_pinch;
    // Reads the serial at each call, so a new pinch must raise it before naming its fingers. The
    // serial gives each pinch names of its own.
    const auto fingers = [&p](int i) {
        return "window/pinch" + std::to_string(p.serial) + "." + std::to_string(i);
    };
    if (wheel != 0) {
        if (!p.active) {
            // Two fingers around the pointer that spread (wheel up: zoom in)
            // or close over the next frames, then lift.
            p.active = true;
            ++p.serial;
            p.centre = m_pointer;
            p.spread = kPinchSpread;
            p.target = kPinchSpread;
            input.touchBegan(fingers(0), p.centre - scene::Vector2{p.spread, 0});
            input.touchBegan(fingers(1), p.centre + scene::Vector2{p.spread, 0});
        }
        // Multiplying makes notches combine evenly: two up give 1.25 * 1.25 = 1.5625, a target of
        // 156.25. This also runs in the frame where the pinch begins.
        p.target *= std::pow(kPinchPerNotch, wheel);
        return;
    }
    if (!p.active)
        return;
    // Exact comparison works because the spread is assigned from the target. When the turns
    // cancelled out exactly, the move is skipped and the fingers lift at once.
    if (p.spread != p.target) {
        p.spread = p.target;
        input.touchMoved(fingers(0), p.centre - scene::Vector2{p.spread, 0});
        input.touchMoved(fingers(1), p.centre + scene::Vector2{p.spread, 0});
        return;
    }
    // The lift has a frame of its own, at the places the fingers last reached.
    input.touchEnded(fingers(0), p.centre - scene::Vector2{p.spread, 0});
    input.touchEnded(fingers(1), p.centre + scene::Vector2{p.spread, 0});
    p.active = false;
}

void Window::present(const uint8_t* rgba, int width, int height) {
    if (width <= 0 || height <= 0)
        return;
    Sdl& sdl = *m_sdl;
    // The surface is kept between frames and made anew only when the size changes. If making it
    // failed, the pointer is null and the next frame tries again.
    if (!sdl.frame || sdl.frame->w != width || sdl.frame->h != height) {
        if (sdl.frame)
            SDL_FreeSurface(sdl.frame);
        sdl.frame = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
        if (!sdl.frame) {
            app::Log::warning("window: no {}x{} frame surface: {}", width, height, SDL_GetError());
            return;
        }
        // Without this the blit would mix the picture with the window's old contents by its alpha.
        SDL_SetSurfaceBlendMode(sdl.frame, SDL_BLENDMODE_NONE);
    }
    // The screen keeps its rows from the bottom; the window wants the top first.
    const size_t row = static_cast<size_t>(width) * 4;
    auto* pixels = static_cast<uint8_t*>(sdl.frame->pixels);
    // With a height of 3, window row 0 takes screen row 2. The source rows are packed, while SDL
    // may pad its own, hence `pitch` on one side and `row` on the other.
    for (int y = 0; y < height; ++y) {
        std::memcpy(pixels + static_cast<size_t>(y) * static_cast<size_t>(sdl.frame->pitch),
                    rgba + static_cast<size_t>(height - 1 - y) * row, row);
    }
    m_screenWidth = width;
    m_screenHeight = height;
    // Asked for at each frame, because a resize invalidates the window's surface. SDL owns it, so
    // it is not freed here.
    SDL_Surface* target = SDL_GetWindowSurface(sdl.window);
    if (!target || SDL_BlitScaled(sdl.frame, nullptr, target, nullptr) != 0 ||
        SDL_UpdateWindowSurface(sdl.window) != 0) {
        if (!sdl.surfaceFailed)
            app::Log::warning("window: cannot show the frame: {}", SDL_GetError());
        sdl.surfaceFailed = true;
    }
}

}  // namespace pc::app_main
