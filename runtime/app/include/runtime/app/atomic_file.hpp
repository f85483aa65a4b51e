#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pc::app {

/// Any thread. Replaces `file` with `content` so that a crash leaves either
/// the old or the new file, never a part: writes a temporary file in the same
/// folder (created when missing), flushes it to disk, renames it over `file`
/// and flushes the folder. Returns "" on success, else what failed (the
/// temporary file is removed).
std::string writeFileAtomically(const std::filesystem::path& file, std::string_view content);

}  // namespace pc::app
