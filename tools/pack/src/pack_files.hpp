#pragma once

// What the package packer and the update packer share: a run stops at its
// first fault by throwing Failure (pack() and packUpdate() turn it into their
// result), the whole-file reads and writes, and the marker that tells a
// folder this tool wrote.

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace pc::pack::files {

/// The file that marks a folder as a package this tool wrote.
inline constexpr const char* kMarkerName = ".portcity-package";

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(std::string message) {
    throw Failure(std::move(message));
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        fail(fmt::format("{}: cannot be read", p.string()));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        fail(fmt::format("{}: cannot be written", p.string()));
}

}  // namespace pc::pack::files
