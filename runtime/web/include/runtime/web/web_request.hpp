#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/loop/main_queue.hpp"

namespace pc::app {
class Settings;
}

namespace pc::web {

/// Caps and time-outs of every transfer. Read from the settings' "limits"
/// (names below); the defaults suit a phone-sized content update.
struct WebLimits {
    /// "webMaxBodyBytes": largest reply body kept in memory.
    uint64_t maxBodyBytes = 64ull << 20;
    /// "webMaxFileBytes": largest body streamed into a file or a consumer.
    uint64_t maxFileBytes = 4ull << 30;
    /// "webMaxImageBytes": largest encoded image fetched for a texture.
    uint64_t maxImageBytes = 16ull << 20;
    /// "webMaxImageDimension": widest or tallest texture decoded.
    int maxImageDimension = 4096;
    /// "webConnectTimeout": seconds to connect.
    double connectTimeoutSeconds = 15;
    /// "webStallTimeout": seconds without a byte before a transfer fails.
    double stallTimeoutSeconds = 30;
    /// "webMaxRedirects".
    int maxRedirects = 8;

    /// Any thread. The limits of `settings`, each falling back to the default.
    static WebLimits fromSettings(const app::Settings& settings);
};

enum class Method { Get, Head, Post };

/// How a transfer ended.
enum class WebResult {
    InProgress,
    /// A reply with a 1xx-3xx status arrived whole.
    Success,
    /// No usable reply: refused address, connection, TLS, time-out, file error.
    NetworkError,
    /// The server answered with status 400 or above.
    HttpError,
    /// The reply arrived but was refused: over a cap, bad offset, failed check.
    ContentError,
    Cancelled,
};

/// One part of a multipart form; a part with a file name is sent as a file.
struct FormPart {
    std::string name;
    std::string value;
    std::string fileName;
    std::string contentType;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

/// What the worker-thread hooks see of a reply.
struct Reply {
    int status = 0;
    const Headers* headers = nullptr;
    /// The body when it went to memory (empty for file and consumer modes).
    std::string* body = nullptr;
};

/// What to fetch and where its body goes: into memory (the default), into
/// `file`, or to `onBytes`. Hooks run on the web worker thread, never on the
/// main thread, and must not touch the scene or Lua.
struct RequestSpec {
    Method method = Method::Get;
    /// http:// or https:// (redirects too). "file:" only with `localRoots`.
    std::string url;
    Headers headers;
    /// A "Range" header value sent exactly as given ("bytes=1000-5000").
    std::string range;
    /// Multipart form parts, in order (Post).
    std::vector<FormPart> form;
    /// Folders a "file:" address may read from (the package and persistent
    /// folders). Empty: "file:" addresses are refused.
    std::vector<std::filesystem::path> localRoots;

    /// Body into this file instead of memory. Written only for a 2xx reply;
    /// created (with its folders) when the first byte arrives.
    std::filesystem::path file;
    /// With `file`: the bytes already in it. A 206 whose Content-Range starts
    /// here appends; a 200 rewrites the file from zero; any other 2xx fails.
    uint64_t resumeOffset = 0;
    /// With `file`: the file never grows past this many bytes (0: the
    /// limits' file cap); a reply carrying more fails the transfer.
    uint64_t fileLimit = 0;
    /// With `file`: the length of the whole file the request is made against
    /// (0: not checked). A 206 whose Content-Range gives another total (or
    /// none), or a 200 announcing another length, is refused before a byte
    /// lands (ContentError, status and headers kept): the file changed on
    /// the server, and its bytes must not be mixed with the old ones.
    uint64_t wholeLength = 0;
    /// Cap of the memory body (0: the limits' body cap).
    uint64_t maxBody = 0;

    /// Worker thread. Body bytes in order instead of memory; false aborts.
    std::function<bool(std::string_view bytes)> onBytes;
    /// Worker thread. Body bytes so far and the announced length (0: unknown).
    std::function<void(uint64_t received, uint64_t total)> onProgress;
    /// Worker thread, after a successful reply and before anyone sees it
    /// finished. A non-empty return refuses the reply (ContentError).
    std::function<std::string(Reply& reply)> onComplete;
    /// Worker thread, once, as the very last call of the transfer.
    std::function<void(WebResult result, int status, const std::string& error)> onFinished;
};

class WebClient;
struct Transfer;

/// One transfer. Its state lives on the worker; the main thread takes it over
/// once per frame (counters, status and headers; the body once, at the end),
/// so every reader below sees the state of the last frame.
class WebRequest {
  public:
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;
    ~WebRequest();

    /// Any thread, also from inside a hook. Asks the transfer to end soon; it
    /// finishes as Cancelled unless it had finished already.
    void cancel();
    /// Any thread but the web worker (where it returns at once). Blocks until
    /// the worker has made its last call for this transfer.
    void waitFinished() const;
    /// Any thread. Whether the worker has finished it (not yet taken over).
    bool finishedOnWorker() const;

    /// Main thread, state as of the last take-over.
    bool isDone() const { return m_result != WebResult::InProgress; }
    WebResult result() const { return m_result; }
    /// The last HTTP status (0 when no reply came).
    int status() const { return m_status; }
    /// Why it failed; empty on success. Never holds form fields or bodies.
    const std::string& error() const { return m_error; }
    uint64_t bytesReceived() const { return m_received; }
    /// The announced body length, 0 when unknown.
    uint64_t totalBytes() const { return m_total; }
    /// Received over total, 0 while unknown, 1 when done with success.
    float progress() const;
    /// Reply headers of the final reply, in arrival order.
    const Headers& replyHeaders() const { return m_headers; }
    /// The first reply header of this name (ignoring case).
    std::optional<std::string> replyHeader(std::string_view name) const;
    /// The memory body, once done. The caller may move it out.
    std::string& body() { return m_body; }
    const std::string& url() const { return m_url; }

  private:
    friend class WebClient;
    WebRequest(std::shared_ptr<Transfer> transfer, std::string url);
    /// Main thread. Copies the worker's state; true once it is done.
    bool takeOver();

    std::shared_ptr<Transfer> m_transfer;
    std::string m_url;
    WebResult m_result = WebResult::InProgress;
    int m_status = 0;
    std::string m_error;
    uint64_t m_received = 0;
    uint64_t m_total = 0;
    Headers m_headers;
    std::string m_body;
    std::function<void(WebRequest&)> m_done;
};

/// The web layer: one worker thread runs every transfer through one curl
/// multi handle. Made and destroyed on the main thread; destruction cancels
/// what still runs and joins the worker.
class WebClient : public loop::Drainable {
  public:
    /// Main thread. With `autoDrain` the frame loop takes transfers over at
    /// its drain point; otherwise call `drain` yourself.
    explicit WebClient(WebLimits limits = {}, bool autoDrain = true);
    ~WebClient() override;
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    const WebLimits& limits() const { return m_limits; }

    /// Main thread. Starts `requestSpec`; `done` runs once on the main thread at the
    /// take-over that sees it finished (never inside this call).
    std::shared_ptr<WebRequest> send(RequestSpec requestSpec,
                                     std::function<void(WebRequest&)> done = {});
    /// Any thread. Starts `requestSpec` with no main-thread take-over: the caller
    /// learns everything through the requestSpec's worker hooks.
    std::shared_ptr<WebRequest> start(RequestSpec requestSpec);

    /// Main thread. Takes over every sent transfer once and runs the `done`
    /// callbacks of those that finished; returns how many finished.
    size_t drain() override;
    /// Main thread. Sent transfers not yet taken over as done.
    size_t pending() const { return m_sent.size(); }

    struct Core;

  private:
    WebLimits m_limits;
    std::shared_ptr<Core> m_core;
    std::vector<std::shared_ptr<WebRequest>> m_sent;
    bool m_registered;
};

/// Any thread. Whether `url` is an http:// or https:// address with a host.
bool isNetworkAddress(std::string_view url);
/// Any thread. Whether `url` starts with "file:" (any case).
bool isFileAddress(std::string_view url);
/// Any thread. The file a "file:" address names when it lies inside one of
/// `roots` after resolving "..", and symbolic links; nothing otherwise (or
/// for a host other than localhost, a NUL, or a non-file address).
std::optional<std::filesystem::path> resolveLocalFile(
    std::string_view url, const std::vector<std::filesystem::path>& roots);
/// Any thread. `url` without its query and fragment, for log lines (queries
/// may carry tokens).
std::string addressForLog(std::string_view url);

/// A "Content-Range: bytes first-last/total" value.
struct ContentRange {
    uint64_t first = 0;
    uint64_t last = 0;
    /// Nothing for "*" (a length the server does not know).
    std::optional<uint64_t> total;
};
/// Any thread. The parts of a Content-Range value of a 206; nothing when it
/// is no byte range ("bytes */5000" included).
std::optional<ContentRange> parseContentRange(std::string_view value);

}  // namespace pc::web
