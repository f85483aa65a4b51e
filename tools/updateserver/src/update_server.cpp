/*
 * Answers HTTP requests for the plain files of one update folder, using a single thread that runs
 * an asio io_context. start() checks the file list, the host and the port in that order, queues
 * the first accept and only then launches the thread. Each accepted connection becomes a Session
 * that reads one request head, picks the answer in serve(), writes it and closes. Sessions stay
 * alive through the shared pointers in their pending handlers and reach the common state through a
 * reference to Impl. stop() hands the shutdown to the same thread and joins it, so it must finish
 * before Impl is destroyed.
 */
#include "updateserver/update_server.hpp"

#include <asio.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

#include "pack/update_pack.hpp"
#include "runtime/app/log.hpp"

namespace pc::updateserver {

namespace fs = std::filesystem;
using app::Log;
using asio::ip::tcp;

namespace {

// A request head larger than this is not one of ours.
constexpr size_t kMaxHead = 16 * 1024;
// A connection that sends no complete request head in this long is dropped.
constexpr auto kHeadTimeout = std::chrono::seconds(10);

// The cast matters: std::tolower is undefined for negative values, which a plain char can hold.
// Only header names go through here, so methods and paths stay case-sensitive.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result points into the caller's text and must not outlive it. Text made only of blanks gives
// an empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Accepts decimal digits and nothing else. "12x" stops before the end, "-1" is no unsigned number
// and a value above 64 bits is out of range; all three give nothing, as does an empty string.
std::optional<uint64_t> number(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

// Each request gets its own copy in memory, so the length in the headers and the bytes sent come
// from the same read. An empty file sets the fail bit of `s` and not of `in`, so it yields an
// empty string and not nothing.
std::optional<std::string> readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return s.str();
}

// A served name is one plain file name: no folders, nothing hidden.
bool plainName(std::string_view name) {
    // Applied both to requested names and to the archive name in the file list. "content-2.zip"
    // passes; "a/b" fails on the slash, ".." on its first dot and "%2e" on the percent sign, since
    // nothing is unescaped.
    if (name.empty() || name.front() == '.')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// path keeps its leading slash but not the query; range is empty when the client sent no such
// header.
struct Request {
    std::string method;
    std::string path;
    std::optional<std::string> range;
};

// "GET /files.json?x=1 HTTP/1.1" gives the method "GET" and the path "/files.json". A first line
// without two spaces, or with anything but HTTP/1.x after the second, gives nothing.
std::optional<Request> parseHead(std::string_view head) {
    const size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    const size_t a = line.find(' ');
    // Passes npos on when there is no first space, so the one test below covers both missing
    // spaces.
    const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (b == std::string_view::npos || !line.substr(b + 1).starts_with("HTTP/1."))
        return std::nullopt;
    Request r;
    r.method = std::string(line.substr(0, a));
    std::string_view target = line.substr(a + 1, b - a - 1);
    target = target.substr(0, target.find('?'));
    r.path = std::string(target);
    size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string_view::npos)
            end = head.size();
        std::string_view header = head.substr(at, end - at);
        // May step past the end after the last header; the loop condition allows for that.
        at = end + 2;
        const size_t colon = header.find(':');
        // Also skips the blank line that ends the head.
        if (colon == std::string_view::npos)
            continue;
        // A repeated Range header replaces the one before it.
        if (lower(trim(header.substr(0, colon))) == "range")
            r.range = std::string(trim(header.substr(colon + 1)));
    }
    return r;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 416: return "Range Not Satisfiable";
        default: return "Error";
    }
}

}  // namespace

// For a file of 100 bytes, "bytes=10-19" gives 10 to 19, "bytes=90-" gives 90 to 99 and
// "bytes=-30" gives 70 to 99. "bytes=100-" is unsatisfiable, while "bytes=20-10" is malformed and
// gets the whole file.
RangeRequest parseRange(std::string_view header, uint64_t size) {
    RangeRequest whole;
    header = trim(header);
    if (!header.starts_with("bytes="))
        return whole;
    std::string_view bounds = trim(header.substr(6));
    if (bounds.find(',') != std::string_view::npos)
        return whole;
    const size_t dash = bounds.find('-');
    if (dash == std::string_view::npos)
        return whole;
    std::string_view from = trim(bounds.substr(0, dash)), to = trim(bounds.substr(dash + 1));
    RangeRequest r;
    r.kind = RangeKind::Part;
    if (from.empty()) {
        // The last N bytes.
        std::optional<uint64_t> n = number(to);
        if (!n)
            return whole;
        if (*n == 0 || size == 0)
            return RangeRequest{RangeKind::Unsatisfiable, {}};
        // Asking for more bytes than there are means the whole file; without the comparison the
        // unsigned subtraction would wrap.
        r.range.first = *n >= size ? 0 : size - *n;
        r.range.last = size - 1;
        return r;
    }
    std::optional<uint64_t> first = number(from);
    // An open end becomes the largest value and is brought down to the last byte by the clamp
    // below.
    std::optional<uint64_t> last = to.empty() ? std::optional<uint64_t>(UINT64_MAX) : number(to);
    // Checked before the size, so a reversed range beyond the end, such as 200-150 of 100 bytes,
    // is ignored and not answered with 416.
    if (!first || !last || *last < *first)
        return whole;
    // Also catches an empty file, for which every start is past the end, so size - 1 below cannot
    // wrap.
    if (*first >= size)
        return RangeRequest{RangeKind::Unsatisfiable, {}};
    r.range.first = *first;
    r.range.last = std::min(*last, size - 1);
    return r;
}

// start() fills in the plain fields before the thread exists, and they are only read afterwards.
// io is declared before acceptor because the acceptor is built from it and has to be destroyed
// first.
struct UpdateServer::Impl {
    ServerOptions options;
    fs::path folder;
    std::string archive;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    // Starts as options.cutFirstTransfer and drops to false with the one transfer that is cut.
    std::atomic<bool> cutPending{false};
    std::atomic<bool> stopped{false};
    uint16_t port = 0;

    // Must be created through make_shared, since begin() and send() call shared_from_this(). Each
    // pending handler holds a reference, and the session goes away with the last of them.
    struct Session : std::enable_shared_from_this<Session> {
        Impl& server;
        tcp::socket socket;
        asio::streambuf in{kMaxHead};
        asio::steady_timer deadline;
        // The response being written. asio's buffers only point at this memory, so it has to live
        // in the session and stay unchanged until the write is done.
        std::string head, body;

        Session(Impl& s, tcp::socket sock)
            : server(s), socket(std::move(sock)), deadline(s.io) {}

        void begin() {
            auto self = shared_from_this();
            deadline.expires_after(kHeadTimeout);
            // A cancelled wait arrives with an error, so only a real expiry closes the socket.
            // That makes the pending read fail, and its handler calls close() a second time, which
            // does no harm.
            deadline.async_wait([self](const asio::error_code& ec) {
                if (!ec)
                    self->close();
            });
            asio::async_read_until(socket, in, "\r\n\r\n",
                                   [self](const asio::error_code& ec, size_t n) {
                                       self->deadline.cancel();
                                       if (ec) {
                                           // A head too large, or a client gone: nothing to answer.
                                           if (ec == asio::error::not_found)
                                               self->respond(400, "request head too large\n", "");
                                           else
                                               self->close();
                                           return;
                                       }
                                       // n counts up to and including the blank line. The buffer
                                       // may hold more than that, and the rest is not looked at.
                                       std::string text(asio::buffers_begin(self->in.data()),
                                                        asio::buffers_begin(self->in.data()) +
                                                            static_cast<std::ptrdiff_t>(n));
                                       self->serve(text);
                                   });
        }

        void serve(const std::string& text) {
            std::optional<Request> r = parseHead(text);
            if (!r) {
                respond(400, "not an HTTP/1 request\n", "");
                return;
            }
            const std::string label = r->method + " " + r->path;
            if (r->method != "GET" && r->method != "HEAD") {
                Log::warning("updateserver: {} -> 405", label);
                respond(405, "only GET and HEAD\n", "Allow: GET, HEAD\r\n");
                return;
            }
            // A target without a leading slash becomes an empty name, which plainName refuses, so
            // it ends as a 404 like any unknown file.
            const std::string name = r->path.starts_with("/") ? r->path.substr(1) : "";
            std::optional<std::string> file;
            if (plainName(name))
                file = readWhole(server.folder / name);
            if (!file) {
                Log::warning("updateserver: {} -> 404", label);
                respond(404, "no such file\n", "");
                return;
            }
            const uint64_t size = file->size();
            // Answered before the Range header is looked at, so HEAD reports the length of the
            // whole file.
            if (r->method == "HEAD") {
                Log::info("updateserver: {} -> 200, {} bytes", label, size);
                send(200, fmt::format("Content-Length: {}\r\nAccept-Ranges: bytes\r\n", size), "");
                return;
            }
            // Without the header the kind stays Whole, so *r->range in the 416 branch is read only
            // when a header was sent.
            RangeRequest range = r->range ? parseRange(*r->range, size) : RangeRequest{};
            if (range.kind == RangeKind::Unsatisfiable) {
                Log::warning("updateserver: {} {} -> 416 (the file has {} bytes)", label,
                             *r->range, size);
                send(416, fmt::format("Content-Range: bytes */{}\r\nContent-Length: 0\r\n", size),
                     "");
                return;
            }
            int status = 200;
            std::string extra = "Accept-Ranges: bytes\r\n";
            std::string part = std::move(*file);
            if (range.kind == RangeKind::Part) {
                status = 206;
                extra += fmt::format("Content-Range: bytes {}-{}/{}\r\n", range.range.first,
                                     range.range.last, size);
                // Both ends are inclusive, hence the + 1: bytes 10 to 19 are 10 bytes.
                part = part.substr(range.range.first, range.range.last - range.range.first + 1);
            }
            // Taken before the cut below on purpose. For a 1000-byte archive the header promises
            // 1000, 500 are sent and the connection closes, which is how the client notices the
            // break.
            extra += fmt::format("Content-Length: {}\r\n", part.size());
            const std::string what =
                range.kind == RangeKind::Part
                    ? fmt::format("bytes {}-{} of {}", range.range.first, range.range.last, size)
                    : fmt::format("{} bytes", size);
            // The archive's first transfer stops halfway, once, so the client
            // has to pick it up again with a range request.
            if (name == server.archive && part.size() >= 2 && server.cutPending.exchange(false)) {
                // The exchange comes last in the condition, so requests for other files, or for a
                // part under two bytes, do not use up the cut. A ranged GET of the archive can.
                const size_t keep = part.size() / 2;
                Log::info("updateserver: {} -> {}, {}: cut off after {} bytes on purpose (the "
                          "client resumes)",
                          label, status, what, keep);
                part.resize(keep);
            } else {
                Log::info("updateserver: {} -> {}, {}", label, status, what);
            }
            send(status, extra, std::move(part));
        }

        // `extra` is either empty or complete header lines, each ending in CRLF, because the next
        // header follows it directly.
        void respond(int status, std::string_view text, std::string_view extra) {
            send(status,
                 fmt::format("{}Content-Type: text/plain\r\nContent-Length: {}\r\n", extra,
                             text.size()),
                 std::string(text));
        }

        // Called once per session: a second call would replace head and body under a write still
        // in progress. `headers` must end in CRLF, as the Connection line is appended to it.
        void send(int status, const std::string& headers, std::string content) {
            head = fmt::format("HTTP/1.1 {} {}\r\n{}Connection: close\r\n\r\n", status,
                               reason(status), headers);
            body = std::move(content);
            auto self = shared_from_this();
            std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
            // Closes whether or not the write succeeded, which gives one request per connection.
            // The captured self keeps both buffers alive until then.
            asio::async_write(socket, buffers,
                              [self](const asio::error_code&, size_t) { self->close(); });
        }

        // Errors are ignored because the client may be gone already, or the deadline may have
        // closed the socket first.
        void close() {
            asio::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }
    };

    // Keeps one accept pending and queues the next from its own handler. A failed accept does not
    // end the chain; a closed acceptor does.
    void accept() {
        acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
            if (ec) {
                if (ec != asio::error::operation_aborted)
                    Log::warning("updateserver: accept failed: {}", ec.message());
                if (!acceptor.is_open())
                    return;
            } else {
                // The shared pointer made here is a temporary; from now on the handlers that
                // begin() installs keep the session alive.
                std::make_shared<Session>(*this, std::move(socket))->begin();
            }
            accept();
        });
    }
};

UpdateServer::UpdateServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

UpdateServer::~UpdateServer() {
    // Joins the thread before m_impl is released; destroying a std::thread that is still joinable
    // ends the process.
    stop();
}

// Each failure returns before the thread is launched, so dropping impl is all the cleanup needed.
std::unique_ptr<UpdateServer> UpdateServer::start(const ServerOptions& options,
                                                  std::string& error) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->folder = options.root / (options.tamper ? pack::kServeTamperFolder : pack::kServeFolder);

    const fs::path listFile = impl->folder / pack::kFileListName;
    std::optional<std::string> list = readWhole(listFile);
    if (!list) {
        error = fmt::format("{}: cannot be read (build the `package` target to prepare the update)",
                            listFile.string());
        return nullptr;
    }
    // With exceptions turned off, bad JSON gives a discarded value. contains() is false for
    // anything but an object, so the checks in this order never index into the wrong type.
    nlohmann::json doc = nlohmann::json::parse(*list, nullptr, false);
    if (doc.is_discarded() || !doc.contains("archive") || !doc["archive"].contains("name") ||
        !doc["archive"]["name"].is_string() ||
        !plainName(doc["archive"]["name"].get<std::string>())) {
        error = fmt::format("{}: expected {{\"archive\": {{\"name\": \"<file name>\"}}, ...}}",
                            listFile.string());
        return nullptr;
    }
    impl->archive = doc["archive"]["name"].get<std::string>();
    impl->cutPending = options.cutFirstTransfer;

    asio::error_code ec;
    const asio::ip::address address = asio::ip::make_address(options.host, ec);
    if (ec || !address.is_loopback()) {
        error = fmt::format("host '{}': the update server listens on loopback addresses only",
                            options.host);
        return nullptr;
    }
    const tcp::endpoint endpoint(address, options.port);
    // Each step runs only if the one before it succeeded, so ec keeps the first error for the
    // single check at the end. reuse_address has to be set before bind; it lets a restarted server
    // take a port whose old connections are still winding down.
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        impl->acceptor.bind(endpoint, ec);
    if (!ec)
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = fmt::format("cannot listen on {}:{}: {}", options.host, options.port, ec.message());
        return nullptr;
    }
    impl->port = impl->acceptor.local_endpoint().port();
    // Queued before the thread starts, because io.run() returns at once when it has no work.
    impl->accept();
    // The Impl stays at the same heap address when its unique_ptr moves into the server below, so
    // this pointer remains good until the thread is joined.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->io.run(); });
    return std::unique_ptr<UpdateServer>(new UpdateServer(std::move(impl)));
}

uint16_t UpdateServer::port() const {
    return m_impl->port;
}

std::string UpdateServer::url() const {
    const bool v6 = m_impl->options.host.find(':') != std::string::npos;
    return v6 ? fmt::format("http://[{}]:{}/", m_impl->options.host, m_impl->port)
              : fmt::format("http://{}:{}/", m_impl->options.host, m_impl->port);
}

const fs::path& UpdateServer::servedFolder() const {
    return m_impl->folder;
}

const std::string& UpdateServer::archiveName() const {
    return m_impl->archive;
}

// The exchange lets only the first call do the work, so the destructor can follow an explicit
// stop().
void UpdateServer::stop() {
    if (!m_impl || m_impl->stopped.exchange(true))
        return;
    // Posted so that the acceptor is closed on the thread that uses it, not under a running
    // handler. io.stop() then makes run() return without waiting for open sessions, so a slow
    // client does not hold up the join.
    asio::post(m_impl->io, [impl = m_impl.get()] {
        asio::error_code ignored;
        impl->acceptor.close(ignored);
        impl->io.stop();
    });
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

}  // namespace pc::updateserver
