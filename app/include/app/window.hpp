#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/input/input.hpp"

namespace pc::app_main {

/// Where the runner hands each rendered frame.
class FramePresenter {
  public:
    virtual ~FramePresenter() = default;
    /// Main thread. Shows `width` × `height` RGBA8 pixels, rows from the
    /// bottom (as the screen's framebuffer holds them). The pointer is only
    /// read during the call.
    virtual void present(const uint8_t* rgba, int width, int height) = 0;
};

/// What the window tells the program beside input. Unset ones are ignored.
struct WindowEvents {
    std::function<void()> quit;       ///< the window was closed
    std::function<void(bool)> focus;  ///< focus gained or lost
    std::function<void(bool)> pause;  ///< minimised (true) or back (false)
};

class Window;

struct WindowResult {
    std::unique_ptr<Window> window;
    /// "cannot open a window: <SDL's reason>" when it failed.
    std::string error;
    explicit operator bool() const { return window != nullptr; }
};

/// The desktop window of `run --window`, the only place SDL is used. It shows
/// the screen scaled to its size (it follows resizes) and turns the
/// desktop's input into the phone's: the left button and SDL's fingers are
/// touches (the mouse copies SDL makes of fingers are dropped), the wheel a
/// short two-finger pinch around the pointer, the other buttons mouse
/// buttons, keys key codes. Positions become screen pixels from the bottom
/// left. Main thread only; one window at a time.
class Window final : public FramePresenter {
  public:
    /// Main thread. Starts SDL's video and opens a window of the screen's
    /// size. On failure SDL is shut down again and the error carries SDL's
    /// reason.
    static WindowResult open(const std::string& title, int screenWidth, int screenHeight);
    /// Closes the window and shuts SDL down.
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    /// Main thread, at the input point before Input::update(). Takes every
    /// waiting desktop event: input goes into `input` for this frame; close,
    /// focus (a loss also cancels every touch) and minimising go to `events`.
    void pump(input::Input& input, const WindowEvents& events);
    /// Main thread. The frame's size becomes the screen's from now on.
    void present(const uint8_t* rgba, int width, int height) override;

    int width() const { return m_width; }
    int height() const { return m_height; }
    /// SDL's id of the window (for tests driving it).
    uint32_t id() const { return m_id; }

  private:
    struct Sdl;
    explicit Window(std::unique_ptr<Sdl> sdl);
    /// A window point as screen pixels from the bottom left.
    scene::Vector2 toScreen(float x, float y) const;
    void stepPinch(input::Input& input, float wheel);

    std::unique_ptr<Sdl> m_sdl;
    uint32_t m_id = 0;
    int m_width = 0;
    int m_height = 0;
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    scene::Vector2 m_pointer;  ///< the last pointer position, screen pixels
    bool m_leftDown = false;
    bool m_minimised = false;

    struct Pinch {
        bool active = false;
        bool beganThisFrame = false;
        uint64_t serial = 0;
        scene::Vector2 centre;
        float spread = 0;
        float target = 0;
    } m_pinch;
};

}  // namespace pc::app_main
