#include "resources/web_request_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include "resources/result.hpp"
#include "resources/util.hpp"
#include "runtime/app/application.hpp"
#include "runtime/app/log.hpp"
#include "runtime/loop/frame_loop.hpp"
#include "runtime/loop/main_queue.hpp"
#include "runtime/web/web_request.hpp"

namespace pc::resources {

namespace fs = std::filesystem;
using app::Log;

namespace {

std::shared_ptr<web::WebClient>& sharedClient() {
    // A client leaves the frame loop's list of drained queues when it dies,
    // at exit too; touching that list first makes it outlive this slot.
    static std::shared_ptr<web::WebClient> client = [] {
        loop::MainQueues::remove(nullptr);
        return std::shared_ptr<web::WebClient>();
    }();
    return client;
}

/// Main thread. Ends a transfer that may still run and waits until the
/// worker has made its last call for it, so its file is closed when this
/// returns: a later download of the same path must not race a writer that
/// is still appending.
void endTransfer(std::shared_ptr<web::WebRequest>& request) {
    if (!request)
        return;
    if (!request->finishedOnWorker())
        request->cancel();
    request->waitFinished();
    request.reset();
}

/// The routine's own transfer: ended with the routine's frame, which is how a
/// routine stopped with its object (or replaced by a new download) lets go.
class ActiveTransfer {
  public:
    ActiveTransfer() = default;
    ActiveTransfer(const ActiveTransfer&) = delete;
    ActiveTransfer& operator=(const ActiveTransfer&) = delete;
    ~ActiveTransfer() { endTransfer(m_request); }

    void hold(std::shared_ptr<web::WebRequest> request) {
        endTransfer(m_request);
        m_request = std::move(request);
    }
    void end() { endTransfer(m_request); }
    web::WebRequest* operator->() const { return m_request.get(); }
    web::WebRequest& operator*() const { return *m_request; }

  private:
    std::shared_ptr<web::WebRequest> m_request;
};

/// Calls `callBack` (when set) with `code`; a throwing callback is logged and
/// goes no further, so the download still reaches its end.
void callBackLogged(const WebRequestDownLoad::DownLoadCallback& callBack, int code,
                    const std::string& where) {
    if (!callBack)
        return;
    try {
        callBack(code);
    } catch (const std::exception& e) {
        Log::error("WebRequestDownLoad: the callback of {} failed with code {}: {}", where, code,
                   e.what());
    }
}

/// A "Content-Length" value as a byte count: decimal digits only.
std::optional<int64_t> parseLength(const std::optional<std::string>& header) {
    if (!header || header->empty())
        return std::nullopt;
    int64_t v = 0;
    const char* end = header->data() + header->size();
    auto [p, ec] = std::from_chars(header->data(), end, v);
    if (ec != std::errc() || p != end || v < 0 || (*header)[0] == '-')
        return std::nullopt;
    return v;
}

/// Below 1 while any byte is missing: a float rounds a large file that lacks
/// its last byte up to 1, and 1 must mean complete.
float fraction(int64_t have, int64_t total) {
    if (total <= 0 || have >= total)
        return 1.0f;
    const auto f = static_cast<float>(static_cast<double>(have) / static_cast<double>(total));
    return std::min(f, std::nextafter(1.0f, 0.0f));
}

/// The download target: `filePath` made absolute against the persistent
/// data folder and resolved (links and "..") strictly inside it.
Result<fs::path> confinedTarget(const std::string& filePath) {
    if (filePath.empty())
        return Result<fs::path>::failure("no file path was given");
    if (filePath.find('\0') != std::string::npos)
        return Result<fs::path>::failure("the file path holds a NUL character");
    const fs::path root = Util::context().dataPath;
    if (root.empty())
        return Result<fs::path>::failure("there is no persistent data folder");
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(root, ec);
    if (ec)
        return Result<fs::path>::failure(fmt::format(
            "the persistent data folder {} cannot be resolved: {}", root.string(), ec.message()));
    fs::path asked(filePath);
    if (asked.is_relative())
        asked = root / asked;
    const fs::path resolved = fs::weakly_canonical(asked, ec);
    if (ec)
        return Result<fs::path>::failure(
            fmt::format("the file path cannot be resolved: {}", ec.message()));
    const fs::path rel = resolved.lexically_relative(base);
    if (rel.empty() || rel == "." || *rel.begin() == "..")
        return Result<fs::path>::failure(
            fmt::format("the file path resolves to {}, outside the persistent data folder {}",
                        resolved.string(), base.string()));
    return Result<fs::path>::success(resolved);
}

/// Creates the file's folder and the file when missing (keeping what it
/// holds) and returns its length. Opened without blocking, so a FIFO at the
/// path cannot stall the frame, and refused unless it is a regular file.
Result<int64_t> prepareFile(const fs::path& file) {
    std::error_code ec;
    if (file.has_parent_path())
        fs::create_directories(file.parent_path(), ec);
    if (ec)
        return Result<int64_t>::failure(fmt::format("cannot create the folder {}: {}",
                                                    file.parent_path().string(), ec.message()));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return Result<int64_t>::failure(
            fmt::format("cannot open {}: {}", file.string(), std::strerror(errno)));
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    const int statError = errno;
    ::close(fd);
    if (!statted)
        return Result<int64_t>::failure(fmt::format("cannot read the length of {}: {}",
                                                    file.string(), std::strerror(statError)));
    if (!S_ISREG(st.st_mode))
        return Result<int64_t>::failure(fmt::format("{} is not a regular file", file.string()));
    return Result<int64_t>::success(static_cast<int64_t>(st.st_size));
}

/// Which version of the server's file a partial file holds: the whole length
/// and the validator (ETag, else Last-Modified; empty when the server gave
/// neither) of the reply its bytes came from.
struct FileVersion {
    int64_t length = 0;
    std::string validator;
    bool operator==(const FileVersion&) const = default;
};

std::string validatorOf(const web::WebRequest& reply) {
    if (std::optional<std::string> tag = reply.replyHeader("ETag"); tag && !tag->empty())
        return *tag;
    return reply.replyHeader("Last-Modified").value_or(std::string());
}

/// The file beside a partial download that keeps its FileVersion, so a
/// resume can tell whether the server still has the same file.
fs::path versionFileOf(const fs::path& file) {
    fs::path out = file;
    out += ".resume";
    return out;
}

/// The version kept beside `file`; nothing when none is kept (or it cannot be
/// read, which makes the partial file one of unknown version).
std::optional<FileVersion> readVersion(const fs::path& file) {
    const int fd = ::open(versionFileOf(file).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buf[512];
    ssize_t r = 0;
    while ((r = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 4096)
        text.append(buf, static_cast<size_t>(r));
    ::close(fd);
    // "<length>\n<validator>\n"
    const size_t eol = text.find('\n');
    if (eol == std::string::npos || text.empty() || text.back() != '\n')
        return std::nullopt;
    const std::optional<int64_t> length = parseLength(text.substr(0, eol));
    if (!length)
        return std::nullopt;
    std::string validator = text.substr(eol + 1, text.size() - eol - 2);
    if (validator.find('\n') != std::string::npos)
        return std::nullopt;
    return FileVersion{*length, std::move(validator)};
}

/// Keeps `version` beside `file`, replacing what was kept (never through a link).
Status writeVersion(const fs::path& file, const FileVersion& version) {
    const fs::path path = versionFileOf(file);
    const std::string text = fmt::format("{}\n{}\n", version.length, version.validator);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return Status::failure(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int writeError = errno;
    ::close(fd);
    if (!written)
        return Status::failure(fmt::format("cannot write {}: {}", path.string(), std::strerror(writeError)));
    return Status();
}

void removeVersion(const fs::path& file) {
    const fs::path path = versionFileOf(file);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        Log::warning("WebRequestDownLoad: cannot remove {}: {}", path.string(), std::strerror(errno));
}

/// Whether a reply that wrote nothing was refused for being another version
/// of the file than the one `total` was asked for (a 200 or 206 of another
/// whole length): the download then starts again from its length request.
bool replyOfAnotherVersion(const web::WebRequest& reply, int64_t total) {
    if (reply.result() == web::WebResult::Success || reply.bytesReceived() > 0)
        return false;
    if (reply.status() == 206) {
        std::optional<web::ContentRange> range;
        if (std::optional<std::string> header = reply.replyHeader("Content-Range"))
            range = web::parseContentRange(*header);
        return !range || range->total != static_cast<uint64_t>(total);
    }
    if (reply.status() == 200) {
        const std::optional<int64_t> length = parseLength(reply.replyHeader("Content-Length"));
        return length && *length != total;
    }
    return false;
}

/// The paths downloads of this process are writing, each with its holder.
/// Main thread only.
struct PathHolder {
    const WebRequestDownLoad* owner = nullptr;
    uint64_t token = 0;
};
std::map<fs::path, PathHolder>& heldPaths() {
    // Never destroyed: a scene torn down at exit still ends its downloads'
    // holds after every function-local object is gone.
    static auto* held = new std::map<fs::path, PathHolder>();
    return *held;
}

}  // namespace

/// One download's hold on its path: while it lasts, a download of another
/// component on the same path is refused. Given up when the routine ends,
/// whichever way (its frame holds it), or earlier by release().
class WebRequestDownLoad::PathClaim {
  public:
    PathClaim() = default;
    PathClaim(fs::path path, const WebRequestDownLoad* owner) : m_path(std::move(path)) {
        static uint64_t next = 0;
        m_token = ++next;
        heldPaths()[m_path] = PathHolder{owner, m_token};
    }
    PathClaim(PathClaim&& o) noexcept
        : m_path(std::move(o.m_path)), m_token(std::exchange(o.m_token, 0)) {}
    PathClaim& operator=(PathClaim&& o) noexcept {
        if (this != &o) {
            release();
            m_path = std::move(o.m_path);
            m_token = std::exchange(o.m_token, 0);
        }
        return *this;
    }
    ~PathClaim() { release(); }

    /// Main thread. The holder of `path` when it is not `asker`.
    static bool heldByAnother(const fs::path& path, const WebRequestDownLoad* asker) {
        auto it = heldPaths().find(path);
        return it != heldPaths().end() && it->second.owner != asker;
    }
    void release() {
        if (m_token == 0)
            return;
        auto it = heldPaths().find(m_path);
        // A newer download of the same component may have taken the path over.
        if (it != heldPaths().end() && it->second.token == m_token)
            heldPaths().erase(it);
        m_token = 0;
    }

  private:
    fs::path m_path;
    uint64_t m_token = 0;
};

WebRequestDownLoad::WebRequestDownLoad() = default;

WebRequestDownLoad::~WebRequestDownLoad() {
    endTransfer(m_transfer);
}

void WebRequestDownLoad::setWebClient(std::shared_ptr<web::WebClient> client) {
    sharedClient() = std::move(client);
}

std::shared_ptr<web::WebClient> WebRequestDownLoad::webClient() {
    std::shared_ptr<web::WebClient>& client = sharedClient();
    if (!client) {
        web::WebLimits limits;
        if (const app::Application* application = app::Application::current())
            limits = web::WebLimits::fromSettings(application->settings());
        client = std::make_shared<web::WebClient>(limits);
    }
    return client;
}

std::string WebRequestDownLoad::GetfileLength() const {
    return std::to_string(m_fileLength);
}

void WebRequestDownLoad::onDestroy() {
    // The routine is stopped with the object as well; ending the transfer
    // here already closes the file inside the destruction.
    endTransfer(m_transfer);
}

void WebRequestDownLoad::DownLoad(std::string url, std::string filePath,
                                  DownLoadCallback callBack) {
    const uint64_t generation = ++m_generation;
    // The earlier download goes first, with its file closed; its routine,
    // should it be the one calling here from its callback, sees that it was
    // replaced and stops by itself.
    endTransfer(m_transfer);
    m_routine.stop();

    std::optional<std::string> refused;
    fs::path file;
    if (Result<fs::path> target = confinedTarget(filePath))
        file = std::move(target).value();
    else
        refused = target.error();
    // Two writers of one file would interleave their bytes: the one already
    // at it goes on, this one is refused before it sends anything.
    PathClaim claim;
    if (!refused && PathClaim::heldByAnother(file, this))
        refused = fmt::format("another download of this process is writing {}", file.string());
    else if (!refused)
        claim = PathClaim(file, this);

    const std::string where = web::addressForLog(url);
    DownLoadCallback kept = callBack;
    m_routine = loop::startRoutine(*this, run(generation, std::move(url), std::move(file),
                                              std::move(refused), std::move(claim),
                                              std::move(callBack)));
    if (m_startedGeneration == generation)
        return;
    // No frame loop or an inactive object: nothing would ever poll the
    // download, and scripts waiting for its end must still hear of it.
    Log::error(
        "WebRequestDownLoad: {} into {} not started: no running frame loop or the "
        "object \"{}\" is inactive",
        where, filePath, objectName());
    for (int code : {kFailed, kIncomplete}) {
        callBackLogged(kept, code, where);
        if (superseded(generation))
            return;
        m_isDone = true;
    }
}


loop::Routine WebRequestDownLoad::run(uint64_t generation, std::string url, fs::path file,
                                      std::optional<std::string> refused, PathClaim claim,
                                      DownLoadCallback callBack) {
    m_startedGeneration = generation;
    const std::string where = web::addressForLog(url);
    const std::shared_ptr<web::WebClient> client = webClient();
    ActiveTransfer transfer;

    // Calls back with `code`; false when a new download replaced this one
    // meanwhile (from inside the callback), which must then do nothing more.
    auto notify = [&](int code) {
        callBackLogged(callBack, code, where);
        return !superseded(generation);
    };
    // A failure before any transfer of file bytes: 0, then 3.
    auto failEarly = [&](const std::string& why) {
        claim.release();
        Log::error("WebRequestDownLoad: {} into {}: {}", where,
                   refused ? std::string("a refused path") : file.string(), why);
        if (!notify(kFailed))
            return;
        m_isDone = true;
        if (!notify(kIncomplete))
            return;
        m_isDone = true;
    };

    if (refused) {
        // Reported at the next frame like every other outcome, never inside
        // DownLoad itself.
        co_await loop::NextFrame{};
        failEarly(*refused);
        co_return;
    }

    // A reply of another version of the file than the length request saw
    // starts over from the length request; a server whose file never holds
    // still fails.
    constexpr int kAttempts = 3;
    int64_t total = 0;
    for (int attempt = 1;; ++attempt) {
        web::RequestSpec head;
        head.method = web::Method::Head;
        head.url = url;
        m_transfer = client->send(std::move(head));
        transfer.hold(m_transfer);
        while (!transfer->isDone())
            co_await loop::NextFrame{};
        if (transfer->result() != web::WebResult::Success) {
            failEarly(fmt::format("the length request failed: {}", transfer->error()));
            co_return;
        }
        const std::optional<int64_t> length =
            parseLength(transfer->replyHeader("Content-Length"));
        if (!length) {
            failEarly("the length request gave no numeric Content-Length");
            co_return;
        }
        total = *length;
        const FileVersion version{total, validatorOf(*transfer)};
        transfer.end();
        if (static_cast<uint64_t>(total) > client->limits().maxFileBytes) {
            failEarly(fmt::format("the file has {} bytes, more than the cap of {}", total,
                                  client->limits().maxFileBytes));
            co_return;
        }

        const Result<int64_t> present = prepareFile(file);
        if (!present) {
            failEarly(present.error());
            co_return;
        }
        // The bytes present count only when they came from this version of
        // the server's file (a file without a kept version is trusted, as
        // nothing tells otherwise; the If-Range below still guards it).
        // Those of another version go first, so the version kept beside the
        // file always tells what its bytes are.
        bool fromZero = false;
        if (const std::optional<FileVersion> kept = readVersion(file);
            present.value() > 0 && kept && *kept != version) {
            Log::warning(
                "WebRequestDownLoad: {} changed on the server since {} was begun ({} bytes, "
                "validator '{}'; now {} bytes, '{}'): downloading it again from the start",
                where, file.string(), kept->length, kept->validator, total, version.validator);
            std::error_code ec;
            fs::resize_file(file, 0, ec);
            if (ec) {
                failEarly(fmt::format("cannot empty {}: {}", file.string(), ec.message()));
                co_return;
            }
            fromZero = true;
        }
        const int64_t offset = fromZero ? 0 : present.value();
        m_fileLength = offset;
        m_progress = fraction(offset, total);
        if (offset >= total)
            break;
        if (Status kept = writeVersion(file, version); !kept) {
            failEarly(kept.error());
            co_return;
        }

        web::RequestSpec get;
        get.url = url;
        get.file = file;
        get.resumeOffset = static_cast<uint64_t>(offset);
        // The worker refuses to write past the total, so a server sending
        // more than it announced cannot grow the file beyond it.
        get.fileLimit = static_cast<uint64_t>(total);
        get.wholeLength = static_cast<uint64_t>(total);
        get.range = fmt::format("bytes={}-{}", offset, total);
        // A server whose file is no longer this version answers with the
        // whole new file instead of a part. A weak tag cannot go here.
        if (!version.validator.empty() && !version.validator.starts_with("W/"))
            get.headers.emplace_back("If-Range", version.validator);
        m_transfer = client->send(std::move(get));
        transfer.hold(m_transfer);
        bool again = false;
        for (;;) {
            if (transfer->isDone())
                break;
            if (m_isStop) {
                transfer.end();
                if (!notify(kStopped))
                    co_return;
                m_isDone = true;
                break;
            }
            co_await loop::NextFrame{};
            // A 206 continues at the offset; any other good reply rewrote the
            // file from its first byte; an error page never reached it.
            const int status = transfer->status();
            const auto received = static_cast<int64_t>(transfer->bytesReceived());
            if (status == 206)
                m_fileLength = offset + received;
            else if (status >= 200 && status < 300 && received > 0)
                m_fileLength = received;
            m_progress = fraction(m_fileLength, total);
            if (transfer->isDone() && transfer->result() != web::WebResult::Success) {
                if (replyOfAnotherVersion(*transfer, total) && attempt < kAttempts) {
                    Log::warning("WebRequestDownLoad: {} into {}: {}; asking for its length again",
                                 where, file.string(), transfer->error());
                    again = true;
                    break;
                }
                Log::error("WebRequestDownLoad: {} into {} failed: {}", where, file.string(),
                           transfer->error());
                if (transfer->status() == 200 && transfer->bytesReceived() > 0) {
                    // The whole file was being sent anew: what is there now is
                    // the start of the reply's version.
                    const FileVersion sent{total, validatorOf(*transfer)};
                    if (Status kept = writeVersion(file, sent); !kept)
                        Log::error("WebRequestDownLoad: {}", kept.error());
                }
                if (!notify(kFailed))
                    co_return;
                m_isDone = true;
                break;
            }
        }
        transfer.end();
        if (!again)
            break;
    }
    m_transfer = nullptr;

    // The file itself decides what is there, not the counters: only bytes
    // that landed at the right place count, and a failed or stopped
    // transfer may still have left a whole file.
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    if (ec) {
        Log::error("WebRequestDownLoad: cannot read the length of {}: {}", file.string(),
                   ec.message());
    } else {
        m_fileLength = static_cast<int64_t>(size);
    }
    const bool complete = !ec && m_fileLength >= total;
    m_progress = complete ? 1.0f : fraction(m_fileLength, total);
    claim.release();
    if (complete) {
        removeVersion(file);
        Log::warning("isDone");
        if (!notify(kComplete))
            co_return;
    } else if (!notify(kIncomplete)) {
        co_return;
    }
    m_isDone = true;
}

}  // namespace pc::resources
