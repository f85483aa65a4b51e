#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "runtime/render/target.hpp"

namespace pc::render::testing {

/// Any thread. The SHA-256 of an image, as 64 lower-case hex digits: over the
/// text "<width>x<height>\n" and then the RGBA8 bytes, rows bottom first.
std::string fingerprint(int width, int height, std::span<const uint8_t> rgba);
/// Main thread. The fingerprint of a target's colour.
std::string fingerprint(RenderTarget& target);

/// Any thread. Writes RGBA8 rows (bottom first) as a PNG file (top row
/// first in the file); false with the reason.
bool writePng(const std::filesystem::path& file, int width, int height,
              std::span<const uint8_t> rgba, std::string& error);

/// Main thread. Checks a fixture image: its fingerprint against the text of
/// `expectedFile` (a fingerprint, a newline allowed). On a mismatch, or
/// when the environment variable PC_UPDATE_FIXTURES is set, it writes the
/// image as `<expectedFile without .sha256>.png` and the new fingerprint
/// beside it under `outDir`, for a person to look at. Empty when they match,
/// else what differs.
std::string checkFixture(RenderTarget& target, const std::filesystem::path& expectedFile,
                         const std::filesystem::path& outDir);

}  // namespace pc::render::testing
