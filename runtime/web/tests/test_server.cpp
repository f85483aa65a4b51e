/*
 * Runs a small HTTP server on the loopback interface, so client code can be tested against real
 * sockets. One background thread accepts connections in turn, reads a single request from each,
 * logs it, asks the handler for a plan, writes the response and closes. A response held part-way
 * therefore blocks later connections until it is released, the server stops or the deadline
 * passes. The mutex guards the request log and the stop and release flags, which test threads also
 * touch. A separate helper builds plans that honour byte ranges.
 */
#include "test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "runtime/content/bundle_name.hpp"

namespace pc::web::testing {

namespace {

// send() may take only part of the data: if 4 of 10 bytes go out, the pointer moves by 4 and 6
// remain. MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
// that would kill the test process.
bool sendAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t w = ::send(fd, data, len, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        data += w;
        len -= static_cast<size_t>(w);
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

// Returns the first match in arrival order, ignoring case as HTTP requires for header names.
std::optional<std::string> Seen::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (content::equalsIgnoreCase(k, name))
            return v;
    return std::nullopt;
}

TestServer::TestServer(Handler handler) : m_handler(std::move(handler)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname() reads back below, so servers
    // running side by side don't collide.
    addr.sin_port = 0;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 16) != 0)
        throw std::runtime_error("test server cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last, because run() uses the listening socket straight away.
    m_thread = std::thread([this] { run(); });
}

// The notification ends a held response, and the accept loop sees the flag after its next poll.
// Joining before the close keeps the thread from using a closed descriptor.
TestServer::~TestServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
    ::close(m_listen);
}

std::string TestServer::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + target;
}

std::vector<Seen> TestServer::seen() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
}

// The flag stays set, so releasing before a response reaches its hold also works, and later holds
// pass straight through.
void TestServer::release() {
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_cv.notify_all();
}

void TestServer::run() {
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
        }
        // The 50 ms limit lets the loop recheck the stop flag; a plain blocking accept could keep
        // the destructor waiting forever.
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serve(fd);
        ::close(fd);
    }
}

void TestServer::serve(int fd) {
    // One deadline covers both reading the request and any hold, so a stalled client can't block
    // the thread for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string in;
    char buf[16384];
    // Returns true once at least one byte was appended, false on close, error or deadline.
    auto readMore = [&] {
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0)
                return false;
            in.append(buf, static_cast<size_t>(r));
            return true;
        }
        return false;
    };
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos)
        if (!readMore())
            return;
    Seen seen;
    std::string head = in.substr(0, end);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
    // index 4.
    size_t sp1 = first.find(' ');
    size_t sp2 = first.find(' ', sp1 + 1);
    seen.method = first.substr(0, sp1);
    seen.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    // The head excludes the blank line, so the last header has no line break of its own and runs
    // to the end of the string.
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos)
            e = head.size();
        std::string line = head.substr(pos, e - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            seen.headers.emplace_back(line.substr(0, colon), value);
        }
        pos = e + 2;
    }
    // Whatever remains is the start of the body that arrived together with the head.
    in.erase(0, end + 4);
    // A client sending this header may hold its body back until it gets the interim reply, so this
    // must come before the body is read.
    if (auto expect = seen.header("Expect");
        expect && content::equalsIgnoreCase(*expect, "100-continue")) {
        const char* cont = "HTTP/1.1 100 Continue\r\n\r\n";
        sendAll(fd, cont, std::strlen(cont));
    }
    if (auto length = seen.header("Content-Length")) {
        size_t want = std::stoul(*length);
        while (in.size() < want)
            if (!readMore())
                return;
        seen.body = in.substr(0, want);
    }
    {
        // Logged before the handler runs, so a test can see the request while its response is
        // still held. The lock is dropped before the handler is called.
        std::lock_guard lock(m_mutex);
        m_seen.push_back(seen);
    }
    Plan plan = m_handler(seen);
    std::string out = "HTTP/1.1 " + std::to_string(plan.status) + " " + reason(plan.status) +
                      "\r\nConnection: close\r\n";
    for (const auto& [k, v] : plan.headers)
        out += k + ": " + v + "\r\n";
    // Gives the full body size even when part is held back. Without it, closing the connection
    // marks the end of the body.
    if (plan.contentLength)
        out += "Content-Length: " + std::to_string(plan.body.size()) + "\r\n";
    out += "\r\n";
    if (!sendAll(fd, out.data(), out.size()) || seen.method == "HEAD")
        return;
    // With a hold at 4 in a 10-byte body, 4 bytes go now and 6 after the wait. Without a hold,
    // everything goes now and the last send has nothing to do.
    size_t first_part = std::min(plan.body.size(), plan.holdAfter.value_or(plan.body.size()));
    if (!sendAll(fd, plan.body.data(), first_part))
        return;
    if (plan.holdAfter) {
        std::unique_lock lock(m_mutex);
        m_cv.wait_until(lock, deadline, [&] { return m_released || m_stop; });
    }
    sendAll(fd, plan.body.data() + first_part, plan.body.size() - first_part);
}

// Falls back to the whole content when there is no usable Range header or when ignoreRange
// imitates a server without range support.
Plan serveBytes(const Seen& request, const std::string& content, bool ignoreRange) {
    Plan plan;
    plan.body = content;
    auto range = request.header("Range");
    if (!range || ignoreRange || range->rfind("bytes=", 0) != 0)
        return plan;
    std::string requestSpec = range->substr(6);
    size_t dash = requestSpec.find('-');
    // "bytes=4-" on 10 bytes gives from 4 and, with nothing after the dash, to 9. The body is then
    // 6 bytes and the header reads "bytes 4-9/10".
    size_t from = std::stoul(requestSpec.substr(0, dash));
    size_t to = dash + 1 < requestSpec.size() ? std::stoul(requestSpec.substr(dash + 1))
                                              : content.size() - 1;
    to = std::min(to, content.size() - 1);
    // Empty content always ends here, before the wrapped value of size() - 1 can be used.
    if (from >= content.size()) {
        plan.status = 416;
        plan.body.clear();
        return plan;
    }
    plan.status = 206;
    plan.body = content.substr(from, to - from + 1);
    plan.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                   std::to_string(to) + "/" +
                                                   std::to_string(content.size()));
    return plan;
}

}  // namespace pc::web::testing
