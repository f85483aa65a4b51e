#include "resources/zipper.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "resources/util.hpp"
#include "runtime/app/application.hpp"
#include "runtime/app/log.hpp"
#include "runtime/app/settings.hpp"

namespace pc::resources {

namespace fs = std::filesystem;
using app::Log;

ZipLimits ZipLimits::fromSettings(const app::Settings& s) {
    const ZipLimits d;
    auto positive = [&](std::string_view name, uint64_t fallback) {
        const int64_t v = s.limitInt(name, static_cast<int64_t>(fallback));
        return v > 0 ? static_cast<uint64_t>(v) : fallback;
    };
    ZipLimits out;
    out.maxTotalBytes = positive("zipMaxTotalBytes", d.maxTotalBytes);
    out.maxEntries = positive("zipMaxEntries", d.maxEntries);
    return out;
}

struct Zipper::ZipperAsyncOperation::Call {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> returned{false};

    void finish() {
        {
            std::lock_guard lock(mutex);
            returned.store(true, std::memory_order_release);
        }
        changed.notify_all();
    }
};

bool Zipper::ZipperAsyncOperation::IsCompleted() const {
    return !m_call || m_call->returned.load(std::memory_order_acquire);
}

void Zipper::ZipperAsyncOperation::EndInvode() const {
    if (!m_call)
        return;
    std::unique_lock lock(m_call->mutex);
    m_call->changed.wait(lock, [&] { return m_call->returned.load(std::memory_order_acquire); });
}

struct Zipper::State {
    State(std::string zip, std::string out) : zipFile(std::move(zip)), outDir(std::move(out)) {}

    const std::string zipFile;
    const std::string outDir;

    // Written by the pool thread, read by anyone; isDone is stored last with
    // release, so a reader that acquires it sees the rest final.
    std::atomic<float> progress{0.0f};
    std::atomic<bool> isError{false};
    std::atomic<bool> isDone{false};
    mutable std::mutex errorMutex;
    std::string error;

    // Main thread only.
    std::function<void(float)> entryHook;
    std::shared_ptr<ZipperAsyncOperation::Call> running;

    void fail(std::string why) {
        {
            std::lock_guard lock(errorMutex);
            error = std::move(why);
        }
        isError.store(true, std::memory_order_relaxed);
    }
};

namespace {

// One copy buffer per file entry: small on a phone, and the copy waits on
// the disk and the inflater rather than on calls.
constexpr size_t kCopyBufferSize = 4096;
// Hostile archives may hold a million unsafe names; the log gets the first few.
constexpr int kLoggedSkips = 10;
// Extractions are disk-bound: two at once already share the disk.
constexpr size_t kPoolThreads = 2;

/// The threads extractions run on: started as jobs arrive, at most
/// kPoolThreads, alive until the process ends. At exit, running extractions
/// are waited for and queued ones are dropped (their archives stay).
class ExtractionPool {
  public:
    static ExtractionPool& instance() {
        static ExtractionPool pool;
        return pool;
    }

    ~ExtractionPool() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

    /// Any thread. Throws std::system_error when no thread can be started.
    void post(std::function<void()> job) {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_jobs.size() > m_idle && m_threads.size() < kPoolThreads) {
            try {
                m_threads.emplace_back([this] { run(); });
            } catch (...) {
                if (m_threads.empty()) {
                    m_jobs.pop_back();
                    throw;
                }
            }
        }
        m_wake.notify_one();
    }

  private:
    ExtractionPool() = default;

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
            --m_idle;
            if (m_stop)
                return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // its state goes with it, outside the lock
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_stop = false;
};

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            m_fd = std::exchange(o.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    /// Closes and reports the close's own failure (a write that did not land).
    int close() {
        const int r = ::close(m_fd);
        m_fd = -1;
        return r;
    }

  private:
    int m_fd = -1;
};

/// What one pool call needs; the state is shared with the Zipper, which may
/// be dropped meanwhile.
struct Job {
    std::shared_ptr<Zipper::State> state;
    std::shared_ptr<Zipper::ZipperAsyncOperation::Call> call;
    std::function<void(float)> entryHook;
    fs::path dataRoot;
    ZipLimits limits;
};

/// Names from archives are outside input: control bytes are shown escaped.
std::string printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            out += fmt::format("\\x{:02x}", u);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            out.push_back('/');
        out += parts[i];
    }
    return out;
}

/// Splits at any of `seps`, calling `each` for every segment.
template <class F>
void forEachSegment(std::string_view name, std::string_view seps, F each) {
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of(seps, start);
        each(name.substr(start,
                         end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

/// The entry's path below the target as folder names (split at "/", "."
/// and ".." resolved), or nothing when it must not be written at all: a NUL
/// byte, a name rooted at "/" or "\", a drive name ("C:..."), or ".."
/// segments that climb out of the target. For the climbing check "\" counts
/// as a separator too, as archives made on other systems use it. An empty
/// result names the target itself.
std::optional<std::vector<std::string>> entryParts(std::string_view name) {
    if (name.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (!name.empty() && (name.front() == '/' || name.front() == '\\'))
        return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return std::nullopt;
    bool climbs = false;
    size_t depth = 0;
    forEachSegment(name, "/\\", [&](std::string_view seg) {
        if (seg == "..") {
            if (depth == 0)
                climbs = true;
            else
                --depth;
        } else if (!seg.empty() && seg != ".") {
            ++depth;
        }
    });
    if (climbs)
        return std::nullopt;
    std::vector<std::string> parts;
    forEachSegment(name, "/", [&](std::string_view seg) {
        if (seg == "..") {
            if (parts.empty())
                climbs = true;
            else
                parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.emplace_back(seg);
        }
    });
    if (climbs)
        return std::nullopt;
    return parts;
}

fs::path withoutTrailingSeparator(fs::path p) {
    if (p.has_relative_path() && p.filename().empty())
        p = p.parent_path();
    return p;
}

bool within(const fs::path& root, const fs::path& p, bool allowRoot) {
    auto it = p.begin();
    for (const fs::path& part : root) {
        if (it == p.end() || *it != part)
            return false;
        ++it;
    }
    return allowRoot || it != p.end();
}

/// `given` resolved through existing links (relative paths from `root`), or
/// nothing with `why` set when it resolves outside `root`.
std::optional<fs::path> confine(const fs::path& root, const std::string& given, bool allowRoot,
                                std::string_view what, std::string& why) {
    fs::path p = given;
    if (p.is_relative())
        p = root / p;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(p, ec);
    if (ec) {
        why = fmt::format("cannot resolve the {} '{}': {}", what, given, ec.message());
        return std::nullopt;
    }
    resolved = withoutTrailingSeparator(resolved);
    if (!within(root, resolved, allowRoot)) {
        why = fmt::format("the {} '{}' lies outside the persistent data folder '{}'", what, given,
                          root.string());
        return std::nullopt;
    }
    return resolved;
}

struct Archive {
    zip_t* za = nullptr;
    ~Archive() {
        if (za)
            zip_discard(za);
    }
};

/// One extraction's work on the pool thread: everything but the result flags.
class Extraction {
  public:
    Extraction(const Job& job, fs::path archive, fs::path target)
        : m_job(job), m_archive(std::move(archive)), m_target(std::move(target)) {}

    /// Creates the target and extracts every entry; the error, or empty.
    std::string run() {
        std::error_code ec;
        fs::create_directories(m_target, ec);
        if (ec) {
            return fmt::format("cannot create the folder '{}': {}", m_target.string(),
                               ec.message());
        }
        m_root = Fd(::open(m_target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!m_root) {
            return fmt::format("cannot open the folder '{}': {}", m_target.string(),
                               std::strerror(errno));
        }

        int code = 0;
        Archive archive{zip_open(m_archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code)};
        if (!archive.za) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, code);
            std::string why = fmt::format("cannot read the archive '{}': {}", m_archive.string(),
                                          zip_error_strerror(&ze));
            zip_error_fini(&ze);
            return why;
        }
        m_zip = archive.za;
        m_job.state->progress.store(0.0f, std::memory_order_relaxed);

        const zip_int64_t listed = zip_get_num_entries(m_zip, 0);
        if (listed < 0)
            return archiveError(zip_strerror(m_zip));
        const auto count = static_cast<uint64_t>(listed);
        if (count > m_job.limits.maxEntries) {
            return archiveError(fmt::format(
                "it lists {} entries, more than the {} allowed (limit \"zipMaxEntries\")", count,
                m_job.limits.maxEntries));
        }
        if (std::string why = setByteCap(count); !why.empty())
            return archiveError(why);

        for (uint64_t i = 0; i < count; ++i) {
            const float progress = static_cast<float>(i + 1) / static_cast<float>(count);
            m_job.state->progress.store(progress, std::memory_order_relaxed);
            if (m_job.entryHook)
                m_job.entryHook(progress);
            if (std::string why = extractEntry(i); !why.empty())
                return why;
        }
        if (m_skipped > kLoggedSkips) {
            Log::warning("Zipper: '{}': skipped {} more entries", m_archive.string(),
                         m_skipped - kLoggedSkips);
        }
        return {};
    }

  private:
    std::string archiveError(std::string_view why) const {
        return fmt::format("the archive '{}': {}", m_archive.string(), why);
    }
    std::string entryError(std::string_view name, std::string_view why) const {
        return fmt::format("entry '{}' of the archive '{}': {}", printable(name),
                           m_archive.string(), why);
    }

    /// The byte cap: the setting, lowered to the disk's free space. Sizes the
    /// archive claims are checked up front so an honest bomb writes nothing;
    /// the bytes really written are counted against the cap as they go.
    std::string setByteCap(uint64_t count) {
        m_cap = m_job.limits.maxTotalBytes;
        m_capName = fmt::format("{} bytes (limit \"zipMaxTotalBytes\")", m_cap);
        struct statvfs sv {};
        if (::fstatvfs(m_root.get(), &sv) == 0) {
            const uint64_t free = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
            if (free < m_cap) {
                m_cap = free;
                m_capName = fmt::format("{} bytes (the free space on the disk)", free);
            }
        }
        uint64_t claimed = 0;
        for (uint64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(m_zip, i, 0, &st) != 0)
                return zip_strerror(m_zip);
            if (st.valid & ZIP_STAT_SIZE)
                claimed += std::min<uint64_t>(st.size, m_cap + 1);
            if (claimed > m_cap)
                return fmt::format("its entries would need more than {} bytes", m_capName);
        }
        return {};
    }

    void skip(std::string_view name, std::string_view why) {
        if (++m_skipped <= kLoggedSkips) {
            Log::warning("Zipper: '{}': skipped the entry '{}': {}", m_archive.string(),
                         printable(name), why);
        }
    }

    std::string extractEntry(uint64_t i) {
        const char* raw = zip_get_name(m_zip, i, 0);
        if (!raw)
            return archiveError(zip_strerror(m_zip));
        const std::string_view name(raw);
        const std::optional<std::vector<std::string>> parts = entryParts(name);
        if (!parts) {
            skip(name, fmt::format("it would land outside '{}'", m_target.string()));
            return {};
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(m_zip, i, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK) {
            skip(name, "symbolic links are not extracted");
            return {};
        }
        if (parts->empty())
            return {};  // names the target itself, which exists
        if (name.back() == '/') {
            Fd folder;
            return openFolders(name, *parts, parts->size(), folder);
        }
        return writeFile(name, i, *parts);
    }

    /// Opens the first `count` folders of `parts` below the target, one at a
    /// time and never through a link, creating the missing ones.
    std::string openFolders(std::string_view name, const std::vector<std::string>& parts,
                            size_t count, Fd& out) {
        int at = m_root.get();
        Fd current;
        for (size_t k = 0; k < count; ++k) {
            const char* part = parts[k].c_str();
            if (::mkdirat(at, part, 0755) != 0 && errno != EEXIST) {
                return entryError(name, fmt::format("cannot create the folder '{}': {}",
                                                    joined(parts, k + 1), std::strerror(errno)));
            }
            Fd next(::openat(at, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) {
                const int err = errno;
                const std::string path = joined(parts, k + 1);
                struct stat st {};
                if (err == ENOENT) {
                    return entryError(name, fmt::format("the folder '{}' does not exist", path));
                }
                if (::fstatat(at, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                    return entryError(
                        name, fmt::format("'{}' is a symbolic link, which is not followed", path));
                }
                return entryError(
                    name, fmt::format("cannot open the folder '{}': {}", path,
                                      err == ENOTDIR ? "not a folder" : std::strerror(err)));
            }
            current = std::move(next);
            at = current.get();
        }
        out = std::move(current);
        return {};
    }

    /// The folder a file goes into, made when the archive has no entry of its
    /// own for it (many writers list files only); the last one found is
    /// kept, as archives list the files of one folder together.
    std::string parentOf(std::string_view name, const std::vector<std::string>& parts, int& at) {
        const size_t depth = parts.size() - 1;
        if (depth == 0) {
            at = m_root.get();
            return {};
        }
        if (!m_parent || !std::equal(parts.begin(), parts.begin() + depth, m_parentParts.begin(),
                                     m_parentParts.end())) {
            m_parent.reset();
            m_parentParts.clear();
            Fd folder;
            if (std::string why = openFolders(name, parts, depth, folder); !why.empty())
                return why;
            m_parent = std::move(folder);
            m_parentParts.assign(parts.begin(), parts.begin() + depth);
        }
        at = m_parent.get();
        return {};
    }

    std::string writeFile(std::string_view name, uint64_t index,
                          const std::vector<std::string>& parts) {
        int folder = -1;
        if (std::string why = parentOf(name, parts, folder); !why.empty())
            return why;
        zip_file_t* zf = zip_fopen_index(m_zip, index, 0);
        if (!zf)
            return entryError(name, zip_strerror(m_zip));
        const char* leaf = parts.back().c_str();
        // Whatever is there goes first: a link is replaced, not written through,
        // and a file shared by a hard link elsewhere keeps its content.
        if (::unlinkat(folder, leaf, 0) != 0 && errno != ENOENT) {
            const int err = errno;
            zip_fclose(zf);
            return entryError(name,
                              fmt::format("cannot replace '{}': {}", joined(parts, parts.size()),
                                          err == EISDIR ? "it is a folder" : std::strerror(err)));
        }
        Fd out(::openat(folder, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!out) {
            const int err = errno;
            zip_fclose(zf);
            return entryError(name, fmt::format("cannot create '{}': {}",
                                                joined(parts, parts.size()), std::strerror(err)));
        }
        std::string why = copy(zf, out.get());
        const int closeResult = out.close();
        if (why.empty() && closeResult != 0)
            why = fmt::format("cannot write: {}", std::strerror(errno));
        const int zipResult = zip_fclose(zf);
        if (why.empty() && zipResult != 0) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, zipResult);
            why = zip_error_strerror(&ze);
            zip_error_fini(&ze);
        }
        if (why.empty())
            return {};
        // A half-written file is never mistaken for a good one.
        ::unlinkat(folder, leaf, 0);
        return entryError(name, why);
    }

    std::string copy(zip_file_t* zf, int fd) {
        std::array<char, kCopyBufferSize> buffer;
        for (;;) {
            const zip_int64_t got = zip_fread(zf, buffer.data(), buffer.size());
            if (got < 0)
                return zip_file_strerror(zf);
            if (got == 0)
                return {};
            const auto n = static_cast<uint64_t>(got);
            if (n > m_cap - m_written) {
                return fmt::format("the extraction would write more than {}; stopped", m_capName);
            }
            size_t done = 0;
            while (done < n) {
                const ssize_t w = ::write(fd, buffer.data() + done, n - done);
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    return fmt::format("cannot write: {}", std::strerror(errno));
                }
                done += static_cast<size_t>(w);
            }
            m_written += n;
        }
    }

    const Job& m_job;
    const fs::path m_archive;
    const fs::path m_target;
    Fd m_root;
    zip_t* m_zip = nullptr;
    uint64_t m_cap = 0;
    std::string m_capName;
    uint64_t m_written = 0;
    int m_skipped = 0;
    Fd m_parent;
    std::vector<std::string> m_parentParts;
};

/// The pool call: resolves and checks the paths, extracts, deletes the
/// archive, then publishes the outcome with isDone last.
void execute(const Job& job) {
    Zipper::State& state = *job.state;
    std::string why;
    try {
        std::optional<fs::path> archive;
        std::optional<fs::path> target;
        if (job.dataRoot.empty()) {
            why = "no persistent data folder is set";
        } else {
            std::error_code ec;
            const fs::path root = withoutTrailingSeparator(fs::weakly_canonical(job.dataRoot, ec));
            if (ec) {
                why = fmt::format("cannot resolve the persistent data folder '{}': {}",
                                  job.dataRoot.string(), ec.message());
            } else {
                archive = confine(root, state.zipFile, false, "archive", why);
                if (archive)
                    target = confine(root, state.outDir, true, "target folder", why);
            }
        }
        // A refused path touches nothing, the archive included.
        if (archive && target) {
            why = Extraction(job, *archive, *target).run();
            // unlink, not remove: a folder at the archive's path is no archive.
            if (::unlink(archive->c_str()) != 0 && errno != ENOENT) {
                const std::string del = fmt::format("cannot delete the archive '{}': {}",
                                                    archive->string(), std::strerror(errno));
                why = why.empty() ? del : why + "; " + del;
            }
        }
    } catch (const std::exception& e) {
        why = fmt::format("extraction failed: {}", e.what());
    }
    if (!why.empty()) {
        Log::error("Zipper: extracting '{}' into '{}' failed: {}", state.zipFile, state.outDir,
                   why);
        state.fail(std::move(why));
    }
    state.progress.store(1.0f, std::memory_order_relaxed);
    state.isDone.store(true, std::memory_order_release);
    job.call->finish();
}

}  // namespace

Zipper::Zipper(std::string zipFile, std::string outDir)
    : m_state(std::make_shared<State>(std::move(zipFile), std::move(outDir))) {}

Zipper::~Zipper() = default;

std::shared_ptr<Zipper::ZipperAsyncOperation> Zipper::UnZipFile() {
    State& s = *m_state;
    if (s.running && !s.running->returned.load(std::memory_order_acquire)) {
        Log::warning("Zipper: UnZipFile refused: '{}' is still being extracted into '{}'",
                     s.zipFile, s.outDir);
        return nullptr;
    }
    // No pool call of this Zipper is running: nothing writes these now.
    s.progress.store(0.0f, std::memory_order_relaxed);
    s.isError.store(false, std::memory_order_relaxed);
    {
        std::lock_guard lock(s.errorMutex);
        s.error.clear();
    }
    s.isDone.store(false, std::memory_order_relaxed);

    auto call = std::make_shared<ZipperAsyncOperation::Call>();
    const app::Application* application = app::Application::current();
    auto job = std::make_shared<Job>(
        Job{m_state, call, s.entryHook, fs::path(Util::DataPath()),
            application ? ZipLimits::fromSettings(application->settings()) : ZipLimits{}});
    s.running = call;
    try {
        ExtractionPool::instance().post([job] { execute(*job); });
    } catch (...) {
        s.running.reset();
        throw;
    }
    return std::make_shared<ZipperAsyncOperation>(std::move(call));
}

float Zipper::progress() const {
    return m_state->progress.load(std::memory_order_relaxed);
}

std::string Zipper::error() const {
    std::lock_guard lock(m_state->errorMutex);
    return m_state->error;
}

bool Zipper::isDone() const {
    return m_state->isDone.load(std::memory_order_acquire);
}

bool Zipper::isError() const {
    return m_state->isError.load(std::memory_order_relaxed);
}

const std::string& Zipper::zipFile() const {
    return m_state->zipFile;
}

const std::string& Zipper::outDir() const {
    return m_state->outDir;
}

void Zipper::setEntryHook(std::function<void(float progress)> hook) {
    m_state->entryHook = std::move(hook);
}

}  // namespace pc::resources
