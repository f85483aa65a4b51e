#include "resources/web_request_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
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

}  // namespace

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

    const std::string where = web::addressForLog(url);
    DownLoadCallback kept = callBack;
    m_routine = loop::startRoutine(*this, run(generation, std::move(url), std::move(file),
                                              std::move(refused), std::move(callBack)));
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
                                      std::optional<std::string> refused,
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
    const std::optional<int64_t> length = parseLength(transfer->replyHeader("Content-Length"));
    if (!length) {
        failEarly("the length request gave no numeric Content-Length");
        co_return;
    }
    const int64_t total = *length;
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
    const int64_t offset = present.value();
    m_fileLength = offset;
    m_progress = fraction(offset, total);

    if (offset < total) {
        web::RequestSpec get;
        get.url = url;
        get.file = file;
        get.resumeOffset = static_cast<uint64_t>(offset);
        // The worker refuses to write past the total, so a server sending
        // more than it announced cannot grow the file beyond it.
        get.fileLimit = static_cast<uint64_t>(total);
        get.range = fmt::format("bytes={}-{}", offset, total);
        m_transfer = client->send(std::move(get));
        transfer.hold(m_transfer);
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
                Log::error("WebRequestDownLoad: {} into {} failed: {}", where, file.string(),
                           transfer->error());
                if (!notify(kFailed))
                    co_return;
                m_isDone = true;
                break;
            }
        }
        transfer.end();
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
    if (complete) {
        Log::warning("isDone");
        if (!notify(kComplete))
            co_return;
    } else if (!notify(kIncomplete)) {
        co_return;
    }
    m_isDone = true;
}

}  // namespace pc::resources
