/*
 * Ties the run's screen to the frame loop and reports whether the requested screenshots were
 * written. The hook set by attach() requests a frame's screenshots, renders and presents; finish()
 * gives the verdict after the run. Both share one failure flag with the screenshot callbacks.
 */
#include "render_wiring.hpp"

#include "runtime/app/log.hpp"
#include "runtime/render/render_point.hpp"

namespace pc::app_main {

using app::Log;

RenderWiring::RenderWiring(const RunOptions& options, const app::Settings& settings)
    : m_options(options),
      m_screen(settings.screen().width, settings.screen().height, settings.screen().dpi) {
    // The renderer gets the address of a member, so the destructor has to clear it.
    render::setScreen(&m_screen);
}

RenderWiring::~RenderWiring() {
    render::cancelScreenshots("the run ended before the next render");
    render::setScreen(nullptr);
}

void RenderWiring::attach(loop::FrameLoop& frameLoop, FramePresenter* presenter) {
    frameLoop.setRenderHook([this, &frameLoop, presenter] {
        const uint64_t frame = frameLoop.time().frameCount();
        for (const RunOptions::Screenshot& shot : m_options.screenshots) {
            if (shot.frame != frame)
                continue;
            // Requested before the render, so screenshotPending() lets this frame draw. The
            // callback holds its own share of the flag and not `this`, so it does not depend on
            // this object's lifetime.
            render::requestScreenshot(shot.file, [file = shot.file, frame,
                                                  failed = m_failed](const std::string& error) {
                if (error.empty()) {
                    Log::info("runner: screenshot {} of frame {} written", file.string(), frame);
                    return;
                }
                Log::error("runner: screenshot {} of frame {} not written: {}", file.string(),
                           frame, error);
                *failed = true;
            });
        }
        // A window shows every frame; headless, only the pixels a screenshot
        // keeps are worth drawing.
        if (!presenter && !m_options.render && !render::screenshotPending())
            return;
        render::renderFrame();
        if (presenter)
            presenter->present(m_screen.pixels().data(), m_screen.width(), m_screen.height());
    });
}

bool RenderWiring::finish(uint64_t ran) {
    for (const RunOptions::Screenshot& shot : m_options.screenshots) {
        // A quit or --seconds can end the run early: a shot at frame 30 fails when 20 ran.
        if (shot.frame > ran) {
            Log::error(
                "runner: screenshot {} not written: frame {} was never reached (the run "
                "stopped after {} frames)",
                shot.file.string(), shot.frame, ran);
            *m_failed = true;
        }
    }
    return !*m_failed;
}

}  // namespace pc::app_main
