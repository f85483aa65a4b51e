#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/app/log.hpp"
#include "runtime/input/input.hpp"

namespace pc::app_main {

/// What `portcity run` was asked to do.
struct RunOptions {
    std::filesystem::path packageDir;
    std::filesystem::path dataDir;       ///< empty: the default persistent folder
    std::filesystem::path settingsFile;  ///< empty: <package>/settings.json
    std::optional<uint64_t> frames;
    std::optional<double> seconds;
    std::optional<int> fps;
    app::LogLevel logLevel = app::LogLevel::Info;
    /// At this frame the application loses focus and gets it back, so the
    /// forwarding of focus to the scripts can be watched.
    std::optional<uint64_t> focusCycleAt;
    /// Clicks the runner makes: at frame `frame`, the Button of the active
    /// object named `object` (there is no pointer to click with).
    struct Click {
        uint64_t frame = 0;
        std::string object;
    };
    std::vector<Click> clicks;
    /// The screen size, replacing the settings' ("screen").
    std::optional<std::pair<int, int>> screen;
    /// Draw the cameras every frame (headless, they draw only on frames
    /// that take a screenshot).
    bool render = false;
    /// Screenshots of the screen, each taken after its frame's render.
    struct Screenshot {
        std::filesystem::path file;
        uint64_t frame = 0;
    };
    std::vector<Screenshot> screenshots;
    /// --input: the event file and its events, read and checked already.
    std::filesystem::path inputFile;
    std::vector<input::TimedEvent> inputEvents;
    /// --frame-time: the clock moves exactly this many seconds per frame.
    std::optional<double> frameTime;
    /// --window: a desktop window shows the screen and gives its input.
    bool window = false;
};

/// Any thread. Checks the render options that need no start: each
/// screenshot's frame against `frames` and its folder (the nearest existing
/// one must be a writable folder). "" when fine, else the message naming
/// option and value.
std::string checkRenderOptions(const RunOptions& options);

/// The scene file the program starts from, relative to the package folder.
inline constexpr const char* kFirstScene = "scenes/first.scene.json";

/// Main thread. Starts the program from the package folder's first scene and
/// runs the frame loop (headless, or in a window with `window`) until the frames or seconds asked for have
/// run, or a quit arrives (SIGINT/SIGTERM included); then quit hooks run and
/// every object is destroyed. Returns the process exit code: 0 on a clean
/// run, 1 when the start failed (the reason is logged, e.g. a body cipher
/// key in the settings that is not exactly 16 bytes, or a window that
/// cannot open). After the last frame:
/// quit hooks, destruction of every object, then the process-wide event
/// queue is emptied. Exit code 1 also when a screenshot could not be written
/// or its frame was never reached (each logged with file and reason; the run
/// goes on).
int runHeadless(const RunOptions& options);

/// Parses the command line and runs it. Exit code 2 for bad options.
int runCommandLine(int argc, char** argv);

}  // namespace pc::app_main
