// The render and screenshot options that can be checked before anything
// starts, so that a long run never ends with "cannot write" at its last frame.
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/runner.hpp"

namespace pc::app_main {

namespace {

// The nearest folder that exists on the way up: the one the atomic write
// creates the rest in.
std::filesystem::path nearestExisting(std::filesystem::path folder) {
    std::error_code ec;
    if (folder.empty())
        folder = ".";
    while (!std::filesystem::exists(folder, ec) && folder.has_parent_path() &&
           folder.parent_path() != folder) {
        folder = folder.parent_path();
    }
    return folder;
}

}  // namespace

std::string checkRenderOptions(const RunOptions& options) {
    for (const RunOptions::Screenshot& shot : options.screenshots) {
        if (options.frames && shot.frame > *options.frames) {
            return fmt::format("--at-frame: frame {} (for {}) is past --frames {}", shot.frame,
                               shot.file.string(), *options.frames);
        }
        if (shot.file.empty() || !shot.file.has_filename())
            return fmt::format("--screenshot: '{}' names no file", shot.file.string());
        std::filesystem::path absolute = std::filesystem::absolute(shot.file);
        std::filesystem::path folder = nearestExisting(absolute.parent_path());
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            return fmt::format("--screenshot: '{}' cannot be written: '{}' is not a folder",
                               shot.file.string(), folder.string());
        }
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            return fmt::format("--screenshot: '{}' cannot be written: folder '{}': {}",
                               shot.file.string(), folder.string(), std::strerror(errno));
        }
        if (std::filesystem::is_directory(absolute, ec)) {
            return fmt::format("--screenshot: '{}' cannot be written: it is a folder",
                               shot.file.string());
        }
    }
    return {};
}

}  // namespace pc::app_main
