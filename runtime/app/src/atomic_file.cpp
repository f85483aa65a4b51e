/*
 * Replaces a file so that readers see either the old content or the new, never a half-written mix.
 * The content goes to a temporary file in the same folder, is flushed to disk, and is then renamed
 * over the target. An empty result means success; otherwise it is the message of the first
 * failure.
 */
#include "runtime/app/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace pc::app {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must be called straight after the failing call, before another one changes
// the value.
std::string errnoText(std::string_view what, const fs::path& path) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

}  // namespace

std::string writeFileAtomically(const fs::path& file, std::string_view content) {
    fs::path folder = file.parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return fmt::format("create folder {}: {}", folder.string(), ec.message());

    // Unique per process and call, so two writers never share a temporary.
    static std::atomic<unsigned> serial{0};
    // The temporary sits beside the target because rename cannot cross file systems.
    fs::path temp = file;
    temp += fmt::format(".tmp-{}-{}", ::getpid(), serial.fetch_add(1));

    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return errnoText("create", temp);
    std::string failure;
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0 && failure.empty()) {
        // write may take fewer bytes than asked, so the loop moves on by n: with 10 left and n =
        // 4, it tries the remaining 6. An interrupted call is simply repeated.
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = errnoText("write", temp);
        } else {
            data += n;
            left -= static_cast<size_t>(n);
        }
    }
    // Flushed before the rename, or a crash could leave the new name pointing at content that
    // never reached the disk.
    if (failure.empty() && ::fsync(fd) != 0)
        failure = errnoText("flush", temp);
    // Closed even after a failure, so the descriptor is not leaked; the earlier message is kept.
    if (::close(fd) != 0 && failure.empty())
        failure = errnoText("close", temp);
    if (failure.empty() && ::rename(temp.c_str(), file.c_str()) != 0) {
        failure = errnoText("rename onto", file);
    }
    if (!failure.empty()) {
        ::unlink(temp.c_str());
        return failure;
    }
    // The rename itself lives in the folder's entry table: flush that too.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace pc::app
