#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pc::pack {

/// What one run of the packer reads and writes.
struct PackOptions {
    /// The content source tree (holds bundles.json).
    std::filesystem::path source;
    /// The package folder to (re)write.
    std::filesystem::path output;
    /// A PEM Ed25519 private key: every bundle written is signed with it.
    std::optional<std::filesystem::path> keyFile;
};

struct PackResult {
    bool ok = false;
    /// Set when !ok: one line naming the file (and line, for scripts) at fault.
    std::string error;
    /// Every bundle written, manifest bundle last.
    std::vector<std::string> bundles;
};

/// The text of `portcity-pack --help` after the options: the source layout,
/// the bundles.json format and the asset kinds.
extern const char* const kPackFormatHelp;

/// Any thread (one run per output folder at a time). Builds the whole package
/// in a sibling folder and replaces `output` with it only when everything
/// succeeded, so a failed run leaves the previous package untouched. The
/// output is refused when it exists and is neither empty nor a package this
/// tool wrote. The same source always gives the same bytes.
PackResult pack(const PackOptions& options);

}  // namespace pc::pack
