/*
 * Fetches http, https and permitted file: addresses on one worker thread per client and hands the
 * results to another thread. start() wraps a request in a Transfer and queues it; Core::run()
 * takes it up, begin() sets up libcurl or reads the local file, and the curl callbacks check,
 * store and count the bytes. Ended transfers go through finish(), which frees resources, runs the
 * request's hooks and publishes the outcome under the transfer's mutex. The receiving side sees
 * none of that until WebRequest::takeOver() copies it across, which drain() does for requests made
 * with send(). The destructor stops the worker and joins it before the multi handle is freed.
 */
#include "runtime/web/web_request.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <fstream>
#include <thread>

#include "runtime/app/log.hpp"
#include "runtime/app/settings.hpp"
#include "runtime/content/bundle_name.hpp"

namespace pc::web {

namespace fs = std::filesystem;
using app::Log;

namespace {

bool startsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           content::equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// The two ends differ: line breaks are stripped only at the back, because curl passes header lines
// with their CR LF still attached. The result is a view into the argument and lives no longer than
// it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Reads leading digits and ignores what follows, so "206 OK" gives 206. No digits, a leading blank
// or a value beyond 64 bits gives nullopt, so callers trim first. parseContentRange() needs whole
// numbers and has its own stricter reader.
std::optional<uint64_t> parseU64(std::string_view s) {
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p == s.data())
        return std::nullopt;
    return v;
}

// With duplicate names the first one wins. The value is returned as a copy, so it survives a later
// clear or move of the list.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (content::equalsIgnoreCase(k, name))
            return v;
    return std::nullopt;
}

// curl_global_init has to come before other libcurl use and is process-wide, while several
// WebClients may be constructed, possibly on different threads. The once_flag lets the first do it
// and makes the others wait until it is done.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Starts from the built-in defaults in d and replaces each with a setting only if that is usable.
// A zero or negative size or timeout falls back to the default rather than meaning "unlimited".
WebLimits WebLimits::fromSettings(const app::Settings& s) {
    WebLimits d;
    WebLimits out;
    auto positive = [&](std::string_view name, int64_t fallback) {
        int64_t v = s.limitInt(name, fallback);
        return v > 0 ? v : fallback;
    };
    out.maxBodyBytes =
        static_cast<uint64_t>(positive("webMaxBodyBytes", static_cast<int64_t>(d.maxBodyBytes)));
    out.maxFileBytes =
        static_cast<uint64_t>(positive("webMaxFileBytes", static_cast<int64_t>(d.maxFileBytes)));
    out.maxImageBytes =
        static_cast<uint64_t>(positive("webMaxImageBytes", static_cast<int64_t>(d.maxImageBytes)));
    // The dimension is also capped at 65536, which keeps the narrowing to int in range: a setting
    // of 100000 becomes 65536.
    out.maxImageDimension = static_cast<int>(
        std::min<int64_t>(positive("webMaxImageDimension", d.maxImageDimension), 1 << 16));
    double c = s.limit("webConnectTimeout", d.connectTimeoutSeconds);
    out.connectTimeoutSeconds = c > 0 ? c : d.connectTimeoutSeconds;
    double st = s.limit("webStallTimeout", d.stallTimeoutSeconds);
    out.stallTimeoutSeconds = st > 0 ? st : d.stallTimeoutSeconds;
    // Unlike the other limits, zero is a valid choice here and means no redirect is followed.
    // Out-of-range settings are clamped instead of replaced: -1 becomes 0 and 80 becomes 50.
    out.maxRedirects =
        static_cast<int>(std::clamp<int64_t>(s.limitInt("webMaxRedirects", d.maxRedirects), 0, 50));
    return out;
}

// A purely textual check that begin() makes before curl sees the address. It wants an http or
// https scheme in either case and something that can be a host after it.
bool isNetworkAddress(std::string_view url) {
    std::string_view rest;
    if (startsNoCase(url, "http://"))
        rest = url.substr(7);
    else if (startsNoCase(url, "https://"))
        rest = url.substr(8);
    else
        return false;
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return false;
    // Blanks and control characters are refused anywhere in the address, including CR and LF. The
    // cast to unsigned char matters where char is signed: bytes from 0x80 up would otherwise be
    // negative and count as control characters.
    return std::none_of(url.begin(), url.end(), [](char ch) {
        return static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f;
    });
}

bool isFileAddress(std::string_view url) {
    return startsNoCase(url, "file:");
}

std::optional<fs::path> resolveLocalFile(std::string_view url, const std::vector<fs::path>& roots) {
    if (!isFileAddress(url) || roots.empty())
        return std::nullopt;
    std::string_view rest = url.substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos)
            return std::nullopt;
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !content::equalsIgnoreCase(host, "localhost"))
            return std::nullopt;
        rest.remove_prefix(slash);
    }
    // Percent escapes are decoded; a NUL or an escape that is not two hex
    // digits makes the address invalid rather than something else.
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        char ch = rest[i];
        // A query or fragment ends the path. The test comes before decoding, so an escaped "%3F"
        // still gives a literal question mark in a file name.
        if (ch == '?' || ch == '#')
            break;
        if (ch == '%') {
            if (i + 2 >= rest.size() || !std::isxdigit(static_cast<unsigned char>(rest[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(rest[i + 2])))
                return std::nullopt;
            ch = static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16));
            // Skips the two hex digits; the loop's own increment then steps past the percent
            // sign's position.
            i += 2;
        }
        if (ch == '\0')
            return std::nullopt;
        path.push_back(ch);
    }
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    std::error_code ec;
    // Runs after decoding, so ".." written as escapes is folded too, and symbolic links are
    // followed in the part that exists. The root comparison below therefore sees the real location
    // and not the spelling.
    fs::path resolved = fs::weakly_canonical(fs::path(path), ec);
    if (ec)
        return std::nullopt;
    for (const fs::path& root : roots) {
        if (root.empty())
            continue;
        // The roots get the same treatment, since a root reached through a link would otherwise
        // never match a resolved path. A root that cannot be resolved is skipped and the others
        // still count.
        fs::path base = fs::weakly_canonical(root, ec);
        if (ec)
            continue;
        fs::path rel = resolved.lexically_relative(base);
        // Compares whole path components and not text: for root /data the path /data2/x becomes
        // "../data2/x" and is refused, though the strings share a prefix. "." is the root folder
        // itself, which is no file below it.
        if (!rel.empty() && rel != "." && *rel.begin() != "..")
            return resolved;
    }
    return std::nullopt;
}

std::string addressForLog(std::string_view url) {
    size_t cut = url.find_first_of("?#");
    return std::string(url.substr(0, cut));
}

std::optional<ContentRange> parseContentRange(std::string_view value) {
    value = trim(value);
    if (!startsNoCase(value, "bytes "))
        return std::nullopt;
    value = trim(value.substr(6));
    const size_t dash = value.find('-');
    const size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    // Every part whole: "12x-" or "5-9/7z" is no range.
    auto number = [](std::string_view s) -> std::optional<uint64_t> {
        uint64_t v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || s.empty() || p != s.data() + s.size())
            return std::nullopt;
        return v;
    };
    ContentRange out;
    const std::optional<uint64_t> first = number(value.substr(0, dash));
    const std::optional<uint64_t> last = number(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    out.first = *first;
    out.last = *last;
    const std::string_view total = value.substr(slash + 1);
    // A total of "*" means the server does not know the length; out.total then stays empty and the
    // range is still valid. A given total must exceed last, as positions count from 0: 0-9 needs
    // at least 10.
    if (total != "*") {
        out.total = number(total);
        if (!out.total || *out.total <= *last)
            return std::nullopt;
    }
    return out;
}

// ---------------------------------------------------------------------------
// The worker-side state of one transfer. Fields under `mutex` are the ones the
// main thread takes over; the rest belong to the worker alone.

struct Transfer {
    RequestSpec requestSpec;
    // Cap for a body collected in memory or read from a local file. fileLimit below is the cap for
    // bodies that go to a file or to onBytes.
    uint64_t maxBody = 0;
    uint64_t fileLimit = 0;
    // Weak because the core's queues own transfers; a strong pointer back would form a cycle. It
    // also lets cancel() outlive the client, as the lock then simply fails.
    std::weak_ptr<WebClient::Core> core;

    // Set by whoever cancels and polled by the worker, so it is atomic instead of being guarded by
    // the mutex.
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    // Written in start() before the transfer is queued and not changed afterwards, which is why
    // waitFinished() reads it without the lock.
    std::thread::id workerId;

    // Worker only.
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    curl_mime* mime = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    int replyStatus = 0;
    Headers replyHeaders;
    bool headersComplete = false;
    // Set just before a callback makes curl stop. curl itself would only report a general write
    // error, so finishCurl() prefers this text whenever it is not empty.
    std::string abortReason;
    std::string body;
    // Body bytes taken in this transfer alone. fileLength also counts the part of a resumed file
    // that was there before, so the two differ by the resume offset.
    uint64_t delivered = 0;
    uint64_t announced = 0;
    int fd = -1;
    // Says that openTarget() has been asked, while writeToFile holds its answer. Both are needed
    // because an error page is decided once and then not written.
    bool fileDecided = false;
    bool writeToFile = false;
    uint64_t fileLength = 0;

    // Shared with the main thread.
    mutable std::mutex mutex;
    mutable std::condition_variable finishedCv;
    int sharedStatus = 0;
    uint64_t sharedReceived = 0;
    uint64_t sharedTotal = 0;
    Headers sharedHeaders;
    bool headersChanged = false;
    WebResult sharedResult = WebResult::InProgress;
    std::string sharedError;
    std::string sharedBody;
    // Set under the mutex once the hooks have run and the result is stored. waitFinished() and
    // takeOver() both go by this flag.
    bool hooksDone = false;

    // finish() closes the file and sets fd to -1, so this only acts on a transfer that is dropped
    // with its file still open.
    ~Transfer() {
        if (fd >= 0)
            ::close(fd);
    }
};

// State shared by the client and its worker. The mutex guards incoming and stop; running is
// touched by the worker loop alone and needs no lock.
struct WebClient::Core {
    WebLimits limits;
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::deque<std::shared_ptr<Transfer>> incoming;
    bool stop = false;
    std::thread thread;
    // Keeps a reference to each transfer known to curl. The easy handles hold only raw Transfer
    // pointers, so a transfer may leave this list only if a local reference carries it through
    // finish(), which frees the handle.
    std::vector<std::shared_ptr<Transfer>> running;

    void wake() {
        if (multi)
            curl_multi_wakeup(multi);
    }
    void run();
    void begin(const std::shared_ptr<Transfer>& t);
    void readLocal(const std::shared_ptr<Transfer>& t);
    void finish(const std::shared_ptr<Transfer>& t, WebResult result, std::string error);
    void finishCurl(const std::shared_ptr<Transfer>& t, CURLcode code);
};

namespace {

// Copies the worker's own counters into the shared fields in one locked step, so takeOver() sees
// status, received and total that belong together.
void publishProgress(Transfer& t) {
    std::lock_guard lock(t.mutex);
    t.sharedReceived = t.delivered;
    t.sharedTotal = t.announced;
    t.sharedStatus = t.replyStatus;
}

// Why a file reply is not the file the request was made against: a 206 cut
// from a file of another length, or a 200 of another length. Empty when it
// is, or when nothing is checked.
std::string otherWholeLength(const Transfer& t, bool lengthGiven) {
    const uint64_t whole = t.requestSpec.wholeLength;
    if (whole == 0 || t.requestSpec.file.empty() || t.requestSpec.method == Method::Head)
        return {};
    if (t.replyStatus == 206) {
        auto header = findHeader(t.replyHeaders, "Content-Range");
        std::optional<ContentRange> range;
        if (header)
            range = parseContentRange(*header);
        if (range && range->total == whole)
            return {};
        return fmt::format("the partial reply is cut from a file of {} bytes, not {}: the file "
                           "changed on the server",
                           range && range->total ? std::to_string(*range->total)
                                                 : std::string("unknown"),
                           whole);
    }
    // A 200 without a Content-Length passes, because nothing can be compared: announced is 0 in
    // that case and would look like a mismatch.
    if (t.replyStatus == 200 && lengthGiven && t.announced != whole)
        return fmt::format(
            "the reply holds a file of {} bytes, not {}: the file changed on the server",
            t.announced, whole);
    return {};
}

// curl calls this once per header line, and any return other than size * n aborts the transfer. A
// status line starts a new reply, name lines are collected, and the blank line ends the head,
// where the reply is judged before its body arrives.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    if (startsNoCase(line, "HTTP/")) {
        // A new reply (after a redirect or an interim 1xx) replaces the last.
        t->replyHeaders.clear();
        t->headersComplete = false;
        size_t sp = line.find(' ');
        t->replyStatus = 0;
        // For "HTTP/1.1 206 Partial Content" the blank is at 8, and the three characters from 9
        // give 206. A line without a readable number leaves the status at 0.
        if (sp != std::string_view::npos)
            t->replyStatus = static_cast<int>(parseU64(line.substr(sp + 1, 3)).value_or(0));
        return size * n;
    }
    std::string_view text = trim(line);
    if (text.empty()) {
        t->headersComplete = true;
        // Interim 1xx heads are not published. The next status line clears what they brought.
        if (t->replyStatus >= 200) {
            auto length = findHeader(t->replyHeaders, "Content-Length");
            // A missing or unreadable length counts as 0, meaning unknown. The early cap check is
            // then skipped and onWrite() enforces the cap as bytes arrive.
            uint64_t announced = length ? parseU64(trim(*length)).value_or(0) : 0;
            t->announced = announced;
            {
                // Shared first, so a reply refused below still shows what it was.
                std::lock_guard lock(t->mutex);
                t->sharedHeaders = t->replyHeaders;
                t->headersChanged = true;
                t->sharedStatus = t->replyStatus;
                t->sharedTotal = t->announced;
            }
            if (std::string why = otherWholeLength(*t, length.has_value()); !why.empty()) {
                t->abortReason = std::move(why);
                return 0;
            }
            if (t->replyStatus < 300 && t->requestSpec.method != Method::Head && announced > 0) {
                uint64_t cap = (t->requestSpec.file.empty() && !t->requestSpec.onBytes)
                                   ? t->maxBody
                                   : t->fileLimit;
                // A continued file already holds resumeOffset bytes, and those count toward the
                // cap. With a cap of 1000 and an offset of 600, a 206 announcing 500 would reach
                // 1100 and is refused, with 400 named as the room left. A 200 restarts the file,
                // so its start is 0.
                const uint64_t start = (!t->requestSpec.file.empty() && t->replyStatus == 206)
                                           ? t->requestSpec.resumeOffset
                                           : 0;
                if (announced > cap || start + announced > cap) {
                    t->abortReason =
                        fmt::format("the reply announces {} bytes, more than the cap of {}",
                                    announced, cap - std::min(cap, start));
                    return 0;
                }
            }
        }
        return size * n;
    }
    size_t colon = text.find(':');
    if (colon != std::string_view::npos)
        t->replyHeaders.emplace_back(std::string(trim(text.substr(0, colon))),
                                     std::string(trim(text.substr(colon + 1))));
    return size * n;
}

// Decides, at the first body byte of a 2xx reply, whether and where the file
// is written: a resumed file only continues at the offset it asked for.
bool openTarget(Transfer& t) {
    t.fileDecided = true;
    if (t.replyStatus < 200 || t.replyStatus >= 300)
        return true;  // an error page never lands in the file
    uint64_t start = 0;
    // A range request from offset 0 is a resume of an empty file: its 206
    // must start at 0 like any other continuation.
    if (t.requestSpec.resumeOffset > 0 || !t.requestSpec.range.empty()) {
        // A 206 must begin exactly at the requested offset, or the file would get a gap or an
        // overlap. A plain 200 means the server ignored the range and sends everything, so start
        // stays 0 and the old content is replaced.
        if (t.replyStatus == 206) {
            auto range = findHeader(t.replyHeaders, "Content-Range");
            std::optional<ContentRange> parsed;
            if (range)
                parsed = parseContentRange(*range);
            if (!parsed || parsed->first != t.requestSpec.resumeOffset) {
                t.abortReason = fmt::format("the server resumed at {} instead of {}",
                                            range ? *range : std::string("an unknown offset"),
                                            t.requestSpec.resumeOffset);
                return false;
            }
            start = t.requestSpec.resumeOffset;
        } else if (t.replyStatus != 200) {
            t.abortReason = fmt::format("status {} is no answer to a range request", t.replyStatus);
            return false;
        }
    } else if (t.replyStatus == 206) {
        t.abortReason = "a partial reply to a request for the whole file";
        return false;
    }
    std::error_code ec;
    // The error code is not looked at here: if the folder could not be made, the open below fails
    // and reports it.
    if (t.requestSpec.file.has_parent_path())
        fs::create_directories(t.requestSpec.file.parent_path(), ec);
    // Opened without O_TRUNC because a resume must keep the bytes already present. The length is
    // set afterwards, when start is known.
    t.fd = ::open(t.requestSpec.file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (t.fd < 0) {
        t.abortReason =
            fmt::format("cannot open {}: {}", t.requestSpec.file.string(), std::strerror(errno));
        return false;
    }
    // Truncating only when the length differs: on ext4 a truncation to zero
    // marks the file for a flush of all its data at close, which costs a
    // fresh download tens of milliseconds for nothing.
    struct stat st {};
    const bool sized = ::fstat(t.fd, &st) == 0 && st.st_size == static_cast<off_t>(start);
    // Cuts off whatever lies beyond the start: a 900-byte file resumed at 600 loses its last 300
    // bytes, and a restart at 0 loses all. Writing then continues from start.
    if ((!sized && ::ftruncate(t.fd, static_cast<off_t>(start)) != 0) ||
        ::lseek(t.fd, static_cast<off_t>(start), SEEK_SET) < 0) {
        t.abortReason = fmt::format("cannot position {}: {}", t.requestSpec.file.string(),
                                    std::strerror(errno));
        return false;
    }
    t.fileLength = start;
    t.writeToFile = true;
    return true;
}

// Sends each piece of the body to one of three places: the file, the onBytes consumer or memory.
// Each has its cap checked before the bytes are taken. Returning 0 for a non-empty piece makes
// curl abort, and finishCurl() later works out why.
size_t onWrite(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    if (t->cancelled.load())
        return 0;
    std::string_view bytes(data, len);
    if (!t->requestSpec.file.empty()) {
        if (!t->fileDecided && !openTarget(*t))
            return 0;
        if (t->writeToFile) {
            if (t->fileLength + len > t->fileLimit) {
                // Never write past the limit: a file that would grow beyond
                // what was asked for is a fault, not data.
                t->abortReason = fmt::format("{} would grow past {} bytes",
                                             t->requestSpec.file.string(), t->fileLimit);
                return 0;
            }
            // write() may take only part of the data or be interrupted by a signal, so the loop
            // goes on with the rest until nothing is left.
            while (!bytes.empty()) {
                ssize_t w = ::write(t->fd, bytes.data(), bytes.size());
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    t->abortReason = fmt::format(
                        "cannot write {}: {}", t->requestSpec.file.string(), std::strerror(errno));
                    return 0;
                }
                bytes.remove_prefix(static_cast<size_t>(w));
            }
            t->fileLength += len;
        }
    } else if (t->requestSpec.onBytes) {
        if (t->delivered + len > t->fileLimit) {
            t->abortReason = fmt::format("the body exceeds the cap of {} bytes", t->fileLimit);
            return 0;
        }
        if (!t->requestSpec.onBytes(bytes)) {
            t->abortReason = "the consumer refused the body";
            return 0;
        }
    } else {
        if (t->body.size() + len > t->maxBody) {
            t->abortReason = fmt::format("the body exceeds the cap of {} bytes", t->maxBody);
            return 0;
        }
        t->body.append(bytes);
    }
    // Counted only after the bytes were accepted, so neither the published progress nor onProgress
    // includes a refused piece. onProgress runs on the worker for every piece and delays all
    // running transfers while it does.
    t->delivered += len;
    publishProgress(*t);
    if (t->requestSpec.onProgress)
        t->requestSpec.onProgress(t->delivered, t->announced);
    return len;
}

// A nonzero return makes curl abort. curl also calls this while no data flows, so a cancelled
// transfer need not wait for onWrite().
int onXfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->cancelled.load() ? 1 : 0;
}

}  // namespace

// Runs on the worker. A request that cannot start still ends through finish(), so its hooks run
// and waiters wake. Only a transfer that curl accepted joins the running list.
void WebClient::Core::begin(const std::shared_ptr<Transfer>& t) {
    const RequestSpec& s = t->requestSpec;
    // A file: address without local roots falls through to the network check and is refused there.
    if (isFileAddress(s.url) && !s.localRoots.empty())
        return readLocal(t);
    if (!isNetworkAddress(s.url))
        return finish(t, WebResult::NetworkError,
                      "only http:// and https:// addresses can be fetched");
    if (s.method == Method::Post && !s.file.empty())
        return finish(t, WebResult::NetworkError, "a form post cannot write into a file");

    CURL* e = curl_easy_init();
    if (!e)
        return finish(t, WebResult::NetworkError, "cannot create a transfer");
    t->easy = e;
    // Lets run() find the Transfer again when curl reports only the easy handle.
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_URL, s.url.c_str());
    // Restricts the first address and, through the next option, every redirect target, so a server
    // cannot redirect the transfer to file: or another scheme that curl supports.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(limits.maxRedirects));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for timeouts, which would not work properly in a program
    // with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits.connectTimeoutSeconds * 1000));
    // Together with the next option this ends a transfer that stays below 1 byte per second for
    // the stall time. The minimum of 1 second matters because a fraction such as 0.5 would be cut
    // to 0, which turns the check off.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(limits.stallTimeoutSeconds)));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onXfer);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    // curl calls onXfer() only when its progress meter is switched on, which this option does
    // despite its negative name.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

    for (const auto& [name, value] : s.headers) {
        std::string line = name + ": " + value;
        t->headerList = curl_slist_append(t->headerList, line.c_str());
    }
    // Only range produces the header here. resumeOffset is not sent by itself but compared with
    // the reply in openTarget(), so the caller has to keep the two in step.
    if (!s.range.empty()) {
        std::string line = "Range: " + s.range;
        t->headerList = curl_slist_append(t->headerList, line.c_str());
    }
    if (t->headerList)
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);

    // Compressed replies only where nothing depends on byte lengths and
    // offsets: a HEAD's length and a range's offsets must be the file's own.
    const bool plainBytes = s.method == Method::Head || !s.range.empty() || !s.file.empty() ||
                            s.resumeOffset > 0 || s.onBytes;
    if (!plainBytes)
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // Large bodies going to a file or a consumer: the default 16 KiB receive
    // buffer costs one receive and one write per 16 KiB.
    if (!s.file.empty() || s.onBytes)
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024L);

    if (s.method == Method::Head) {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (s.method == Method::Post) {
        t->mime = curl_mime_init(e);
        for (const FormPart& p : s.form) {
            curl_mimepart* part = curl_mime_addpart(t->mime);
            curl_mime_name(part, p.name.c_str());
            // Passes the size explicitly, so a value may contain NUL bytes. curl copies the data,
            // and the form need not stay unchanged afterwards.
            curl_mime_data(part, p.value.data(), p.value.size());
            if (!p.fileName.empty())
                curl_mime_filename(part, p.fileName.c_str());
            if (!p.contentType.empty())
                curl_mime_type(part, p.contentType.c_str());
        }
        curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
    }
    if (curl_multi_add_handle(multi, e) != CURLM_OK)
        return finish(t, WebResult::NetworkError, "cannot start the transfer");
    running.push_back(t);
}

// Serves a file: address without curl, in one blocking read on the worker. Success is shaped like
// a web reply, with status 200 and the file size as both received and total, so callers need no
// separate case.
void WebClient::Core::readLocal(const std::shared_ptr<Transfer>& t) {
    auto file = resolveLocalFile(t->requestSpec.url, t->requestSpec.localRoots);
    if (!file)
        return finish(t, WebResult::NetworkError,
                      "the file address lies outside the package and data folders");
    std::error_code ec;
    auto size = fs::file_size(*file, ec);
    if (ec)
        return finish(t, WebResult::NetworkError,
                      fmt::format("cannot read {}: {}", file->string(), ec.message()));
    // Checked before the buffer is sized, so a huge file costs no memory.
    if (size > t->maxBody)
        return finish(t, WebResult::ContentError,
                      fmt::format("{} has {} bytes, more than the cap of {}", file->string(), size,
                                  t->maxBody));
    std::ifstream in(*file, std::ios::binary);
    t->body.resize(size);
    if (!in || !in.read(t->body.data(), static_cast<std::streamsize>(size)))
        return finish(t, WebResult::NetworkError, fmt::format("cannot read {}", file->string()));
    t->replyStatus = 200;
    t->delivered = t->announced = size;
    publishProgress(*t);
    finish(t, WebResult::Success, {});
}

// Picks one outcome from several possible signs, and the order matters. Cancellation and an
// abortReason both reach curl as an aborted callback, so they are tested before the curl code; the
// HTTP status counts only if the transfer itself went through.
void WebClient::Core::finishCurl(const std::shared_ptr<Transfer>& t, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->replyStatus = static_cast<int>(status);
    if (t->cancelled.load())
        return finish(t, WebResult::Cancelled, "cancelled");
    if (!t->abortReason.empty())
        return finish(t, WebResult::ContentError, t->abortReason);
    if (code != CURLE_OK) {
        // The error buffer has the more specific text but may be empty, in which case the general
        // text for the code is used.
        std::string why = t->errorBuffer[0] ? t->errorBuffer : curl_easy_strerror(code);
        return finish(t, WebResult::NetworkError, why);
    }
    if (status >= 400)
        return finish(t, WebResult::HttpError, fmt::format("HTTP status {}", status));
    finish(t, WebResult::Success, {});
}

// The common end of each transfer, started or not. Resources go first, then the hooks run, and the
// result is published last, so whoever sees it knows the hooks are done. It must be called without
// the core mutex held, since a hook may call start(), which takes it.
void WebClient::Core::finish(const std::shared_ptr<Transfer>& t, WebResult result,
                             std::string error) {
    if (t->easy) {
        // The handle has to leave the multi handle before it is cleaned up. The mime data and
        // header list are freed after it, because the easy handle refers to them until then.
        curl_multi_remove_handle(multi, t->easy);
        curl_easy_cleanup(t->easy);
        t->easy = nullptr;
    }
    if (t->mime) {
        curl_mime_free(t->mime);
        t->mime = nullptr;
    }
    if (t->headerList) {
        curl_slist_free_all(t->headerList);
        t->headerList = nullptr;
    }
    if (t->fd >= 0) {
        // Closed before onComplete so the hook finds a finished file. Some file systems report a
        // failed write only at close, so an error here turns a success into a failure.
        if (::close(t->fd) != 0 && result == WebResult::Success) {
            result = WebResult::NetworkError;
            error = fmt::format("cannot write {}: {}", t->requestSpec.file.string(),
                                std::strerror(errno));
        }
        t->fd = -1;
    }
    if (result == WebResult::Success && t->requestSpec.onComplete) {
        // The reply points into the transfer and is valid only during the call: the body is moved
        // away below. The body pointer is null when the bytes went to a file or to onBytes.
        Reply reply{t->replyStatus, &t->replyHeaders,
                    (t->requestSpec.file.empty() && !t->requestSpec.onBytes) ? &t->body : nullptr};
        try {
            // A non-empty return is the hook's reason to refuse the reply, and together with an
            // exception it turns the success into a ContentError.
            std::string refused = t->requestSpec.onComplete(reply);
            if (!refused.empty()) {
                result = WebResult::ContentError;
                error = std::move(refused);
            }
        } catch (const std::exception& e) {
            result = WebResult::ContentError;
            error = e.what();
        }
    }
    if (result != WebResult::Success && result != WebResult::Cancelled)
        Log::info("web: {} {} failed: {}",
                  t->requestSpec.method == Method::Head   ? "HEAD"
                  : t->requestSpec.method == Method::Post ? "POST"
                                                          : "GET",
                  addressForLog(t->requestSpec.url), error);
    // Unlike onComplete, this runs for every outcome and can no longer change it. An exception is
    // only logged, because escaping would end the worker thread.
    if (t->requestSpec.onFinished) {
        try {
            t->requestSpec.onFinished(result, t->replyStatus, error);
        } catch (const std::exception& e) {
            Log::error("web: the finish hook of {} failed: {}", addressForLog(t->requestSpec.url),
                       e.what());
        }
    }
    // Hooks hold captures of their owners; drop them on this thread, now.
    t->requestSpec.onBytes = nullptr;
    t->requestSpec.onProgress = nullptr;
    t->requestSpec.onComplete = nullptr;
    t->requestSpec.onFinished = nullptr;
    {
        std::lock_guard lock(t->mutex);
        t->sharedStatus = t->replyStatus;
        t->sharedReceived = t->delivered;
        t->sharedTotal = t->announced;
        // Covers a head that is not waiting in the shared fields. If the other side already took
        // it, it is handed over again, which does no harm as takeOver() replaces its list.
        if (!t->headersChanged && t->sharedHeaders.empty() && t->headersComplete) {
            t->sharedHeaders = t->replyHeaders;
            t->headersChanged = true;
        }
        t->sharedResult = result;
        t->sharedError = std::move(error);
        // A cut-off body is no data: only a whole reply (or error page) is kept.
        if (result == WebResult::Success || result == WebResult::HttpError)
            t->sharedBody = std::move(t->body);
        t->body.clear();
        t->hooksDone = true;
    }
    // Set after the lock is released, so finishedOnWorker() can briefly still say false when the
    // result is already there to be taken.
    t->finished.store(true);
    t->finishedCv.notify_all();
}

// Each round starts queued requests, drops cancelled ones, lets curl work, collects finished
// transfers and then sleeps. All transfers share this thread, so a slow hook holds up the others.
void WebClient::Core::run() {
    for (;;) {
        std::deque<std::shared_ptr<Transfer>> fresh;
        bool stopping;
        {
            std::lock_guard lock(mutex);
            // Swapped out so that begin() runs without the lock: it can reach hooks through
            // finish(), and a hook that calls start() would otherwise deadlock on this mutex.
            fresh.swap(incoming);
            stopping = stop;
        }
        for (auto& t : fresh)
            begin(t);
        // New requests are begun even when stopping, so that they too end through finish() and
        // nobody waits forever. None can follow, because start() checks stop under the same mutex.
        if (stopping) {
            for (auto& t : running) {
                t->cancelled.store(true);
                finish(t, WebResult::Cancelled, "cancelled");
            }
            running.clear();
            return;
        }
        // Cancelled transfers end now instead of at their next byte.
        for (auto it = running.begin(); it != running.end();) {
            if ((*it)->cancelled.load()) {
                // The local copy keeps the transfer alive, as erase drops the list's reference
                // before finish() uses it.
                auto t = *it;
                it = running.erase(it);
                finish(t, WebResult::Cancelled, "cancelled");
            } else {
                ++it;
            }
        }
        int active = 0;
        curl_multi_perform(multi, &active);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            Transfer* raw = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
            // Read before finishCurl(), because the message is no longer valid once its handle is
            // removed from the multi handle.
            CURLcode code = msg->data.result;
            auto it = std::find_if(running.begin(), running.end(),
                                   [&](const auto& p) { return p.get() == raw; });
            if (it == running.end())
                continue;
            auto t = *it;
            running.erase(it);
            finishCurl(t, code);
        }
        // Sleeps until a socket is ready, a curl timer is due, wake() is called or a second has
        // passed. A wake-up sent before the call is not lost: the poll then returns at once.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

// ---------------------------------------------------------------------------

WebRequest::WebRequest(std::shared_ptr<Transfer> transfer, std::string url)
    : m_transfer(std::move(transfer)), m_url(std::move(url)) {}

WebRequest::~WebRequest() = default;

// Only asks for the end; the worker still has to run finish(). The flag is set before the wake-up,
// so the woken worker is sure to see it. If the transfer has already ended, its result stays.
void WebRequest::cancel() {
    m_transfer->cancelled.store(true);
    if (auto core = m_transfer->core.lock())
        core->wake();
}

// Blocks until the worker side is done, hooks included. The result fields of this object still
// need takeOver() afterwards. On the worker itself it returns at once, since that thread would be
// waiting for its own work.
void WebRequest::waitFinished() const {
    if (std::this_thread::get_id() == m_transfer->workerId)
        return;
    std::unique_lock lock(m_transfer->mutex);
    m_transfer->finishedCv.wait(lock, [&] { return m_transfer->hooksDone; });
}

bool WebRequest::finishedOnWorker() const {
    return m_transfer->finished.load();
}

// A success counts as 1 even if no length was announced; otherwise an unknown total gives 0. 300
// of 1200 bytes gives 0.25. The upper bound is needed because a compressed reply can unpack to
// more bytes than were announced.
float WebRequest::progress() const {
    if (m_result == WebResult::Success)
        return 1.0f;
    if (m_total == 0)
        return 0.0f;
    return std::min(
        1.0f, static_cast<float>(static_cast<double>(m_received) / static_cast<double>(m_total)));
}

std::optional<std::string> WebRequest::replyHeader(std::string_view name) const {
    return findHeader(m_headers, name);
}

// Copies status and progress on each call and returns true once only, when the final result is
// taken; after that m_result is no longer InProgress. The m_ fields have no lock, so this and the
// getters belong on one thread.
bool WebRequest::takeOver() {
    Transfer& t = *m_transfer;
    std::lock_guard lock(t.mutex);
    m_status = t.sharedStatus;
    m_received = t.sharedReceived;
    m_total = t.sharedTotal;
    if (t.headersChanged) {
        m_headers = std::move(t.sharedHeaders);
        t.sharedHeaders.clear();
        t.headersChanged = false;
    }
    if (t.hooksDone && m_result == WebResult::InProgress) {
        m_result = t.sharedResult;
        m_error = std::move(t.sharedError);
        m_body = std::move(t.sharedBody);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------

WebClient::WebClient(WebLimits limits, bool autoDrain)
    : m_limits(limits), m_core(std::make_shared<Core>()), m_registered(autoDrain) {
    initCurlOnce();
    m_core->limits = m_limits;
    m_core->multi = curl_multi_init();
    // The thread gets a plain pointer, which is enough because the destructor joins it before
    // m_core is released. limits and multi must be set before this line, as the worker reads them
    // without a lock.
    m_core->thread = std::thread([core = m_core.get()] { core->run(); });
    if (m_registered)
        loop::MainQueues::add(this);
}

WebClient::~WebClient() {
    // Unregistered first, so the main queues no longer hold a client that is being torn down.
    if (m_registered)
        loop::MainQueues::remove(this);
    {
        std::lock_guard lock(m_core->mutex);
        m_core->stop = true;
    }
    m_core->wake();
    // Waits while the worker cancels what is still running, including its hooks. Only then is the
    // multi handle unused and ready to be freed.
    m_core->thread.join();
    curl_multi_cleanup(m_core->multi);
    m_core->multi = nullptr;
}

// Queues a request and returns its handle, which the caller must follow with takeOver() or
// waitFinished(), as drain() does not know it. A limit of 0 in the request means the client's own
// limit.
std::shared_ptr<WebRequest> WebClient::start(RequestSpec requestSpec) {
    auto t = std::make_shared<Transfer>();
    t->maxBody = requestSpec.maxBody ? requestSpec.maxBody : m_limits.maxBodyBytes;
    t->fileLimit = requestSpec.fileLimit ? requestSpec.fileLimit : m_limits.maxFileBytes;
    t->core = m_core;
    t->workerId = m_core->thread.get_id();
    // Copied before the request is moved away, because WebRequest keeps its own address.
    std::string url = requestSpec.url;
    t->requestSpec = std::move(requestSpec);
    auto request = std::shared_ptr<WebRequest>(new WebRequest(t, std::move(url)));
    bool stopped;
    {
        std::lock_guard lock(m_core->mutex);
        stopped = m_core->stop;
        if (!stopped)
            m_core->incoming.push_back(t);
    }
    if (stopped) {
        // The worker takes no more requests, so the transfer is ended here on the calling thread,
        // and the returned request already has its result waiting.
        m_core->finish(t, WebResult::Cancelled, "the web client is shutting down");
    }
    m_core->wake();
    return request;
}

// Like start(), but the client holds the request until drain() has delivered it, so the caller may
// drop the returned pointer. m_sent has no lock, so send() and drain() belong on the same thread.
std::shared_ptr<WebRequest> WebClient::send(RequestSpec requestSpec,
                                            std::function<void(WebRequest&)> done) {
    auto request = start(std::move(requestSpec));
    request->m_done = std::move(done);
    m_sent.push_back(request);
    return request;
}

// Updates every sent request and calls the completion of those that have ended. Returns how many
// ended, including those without a completion.
size_t WebClient::drain() {
    std::vector<std::shared_ptr<WebRequest>> ended;
    for (auto it = m_sent.begin(); it != m_sent.end();) {
        if ((*it)->takeOver()) {
            ended.push_back(std::move(*it));
            it = m_sent.erase(it);
        } else {
            ++it;
        }
    }
    // Callbacks run after the list is settled, so they may send again.
    for (auto& r : ended) {
        // Moved out and cleared so that captures are released after the call. A completion that
        // holds its own request would otherwise keep it alive forever.
        auto done = std::move(r->m_done);
        r->m_done = nullptr;
        if (!done)
            continue;
        try {
            done(*r);
        } catch (const std::exception& e) {
            Log::error("web: the completion of {} failed: {}", addressForLog(r->url()), e.what());
        }
    }
    return ended.size();
}

}  // namespace pc::web
