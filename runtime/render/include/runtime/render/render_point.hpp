#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace pc::render {

/// Main thread. The render point of a frame: draws each enabled camera on an
/// active object (those with a render-texture target first, then by depth,
/// then by creation), ages the temporary targets, then writes the
/// screenshots requested before it.
void renderFrame();

/// Told when a screenshot is written: "" on success, else the reason.
using ScreenshotDone = std::function<void(const std::string& error)>;

/// Main thread. Writes the screen as a PNG file (atomically) after this
/// frame's render point, or the next one's when asked after this frame's has
/// run, and then tells `done`. Without a registered screen the shot fails.
void requestScreenshot(std::filesystem::path file, ScreenshotDone done);
/// Main thread. Whether a screenshot waits for the next render point (a
/// headless run renders only then).
bool screenshotPending();
/// Main thread. Drops the waiting screenshots, telling each `done` why (shutdown, tests).
void cancelScreenshots(const std::string& reason);

}  // namespace pc::render
