#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/app/log.hpp"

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
};

/// The scene file the program starts from, relative to the package folder.
inline constexpr const char* kFirstScene = "scenes/first.scene.json";

/// Main thread. Starts the program from the package folder's first scene and
/// runs the frame loop headless until the frames or seconds asked for have
/// run, or a quit arrives (SIGINT/SIGTERM included); then quit hooks run and
/// every object is destroyed. Returns the process exit code: 0 on a clean
/// run, 1 when the start failed (the reason is logged).
int runHeadless(const RunOptions& options);

/// Parses the command line and runs it. Exit code 2 for bad options.
int runCommandLine(int argc, char** argv);

}  // namespace pc::app_main
