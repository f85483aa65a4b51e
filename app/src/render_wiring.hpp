#pragma once

#include <cstdint>
#include <memory>

#include "app/runner.hpp"
#include "app/window.hpp"
#include "runtime/app/settings.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/render/target.hpp"

namespace pc::app_main {

/// The runner's drawing: the screen of the settings' size, the render point
/// in the frame loop, and the screenshots the options ask for. Main thread.
class RenderWiring {
  public:
    /// Registers a screen of the settings' size and density.
    explicit RenderWiring(const RunOptions& options, const app::Settings& settings);
    /// Forgets the screen; waiting screenshots are told they were not taken.
    ~RenderWiring();
    RenderWiring(const RenderWiring&) = delete;
    RenderWiring& operator=(const RenderWiring&) = delete;

    /// Sets the loop's render hook: the options' screenshots are requested at
    /// their frames, and the cameras draw on each frame that takes one (every
    /// frame with --render or a `presenter`, which is shown the screen after
    /// each render).
    void attach(loop::FrameLoop& frameLoop, FramePresenter* presenter = nullptr);
    /// After the run of `ran` frames: logs each screenshot whose frame was
    /// never reached. False when any screenshot failed or was not taken.
    bool finish(uint64_t ran);

  private:
    const RunOptions& m_options;
    render::Screen m_screen;
    std::shared_ptr<bool> m_failed = std::make_shared<bool>(false);
};

}  // namespace pc::app_main
