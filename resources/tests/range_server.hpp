#pragma once

// A loopback HTTP/1.1 file server on raw sockets, so that lengths, ranges and
// cut-offs are exactly what a test asks for (a library server applies ranges
// on its own terms). One thread per connection; every connection closes after
// its reply. Used by the download tests and the download benchmark.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/content/bundle_name.hpp"

namespace pc::resources::testing {

/// A request as it arrived.
struct SeenRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (content::equalsIgnoreCase(k, name))
                return v;
        return std::nullopt;
    }
};

/// Serves one file (`content`, replaceable) under these targets:
///   /file          HEAD gives the length; GET honours "bytes=a-b" (an end at
///                  or past the length is clamped) with 206, else 200; both
///                  carry the version's ETag and Last-Modified, and a range
///                  whose If-Range names no longer the file gets 200
///   /last-modified as /file, with Last-Modified only
///   /no-if-range   as /file, but ranges are served whatever If-Range says
///   /ignore-range  GET always answers 200 with the whole file
///   /wrong-offset  a range is answered 206 from byte 0 ("bytes 0-...")
///   /error         HEAD as /file; GET answers 500
///   /no-length     HEAD without Content-Length
///   /bad-length    HEAD with a Content-Length that is no number
///   /short-head    HEAD announces 1000 bytes less than GET sends
///   anything else  404
/// With hold(n) set, a GET body pauses after n bytes until release() (or
/// the server's end), so a test can act while a transfer is mid-way; with
/// cutAfter(n) the connection closes after n body bytes.
class RangeServer {
  public:
    explicit RangeServer(std::string content)
        : m_content(std::make_shared<const std::string>(std::move(content))) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 64) != 0)
            throw std::runtime_error("range server cannot listen");
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~RangeServer() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_acceptor.join();
        for (std::thread& t : m_connections)
            t.join();
        ::close(m_listen);
    }
    RangeServer(const RangeServer&) = delete;
    RangeServer& operator=(const RangeServer&) = delete;

    std::string url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + target;
    }
    std::shared_ptr<const std::string> content() const {
        std::lock_guard lock(m_mutex);
        return m_content;
    }
    /// Serves `content` from now on, as a new version (new validators).
    void replace(std::string content) {
        std::lock_guard lock(m_mutex);
        m_content = std::make_shared<const std::string>(std::move(content));
        ++m_version;
    }
    /// Runs `action` once, right after the next HEAD reply went out.
    void afterNextHead(std::function<void()> action) {
        std::lock_guard lock(m_mutex);
        m_afterHead = std::move(action);
    }
    /// GET bodies from now on end, with the connection, after `bytes` bytes
    /// (nullopt: never).
    void cutAfter(std::optional<size_t> bytes) {
        std::lock_guard lock(m_mutex);
        m_cutAfter = bytes;
    }
    /// The validators of the version served now.
    std::string etag() const {
        std::lock_guard lock(m_mutex);
        return etagOf(m_version);
    }
    std::string lastModified() const {
        std::lock_guard lock(m_mutex);
        return lastModifiedOf(m_version);
    }

    /// GET bodies from now on pause after `bytes` bytes (nullopt: never).
    void hold(std::optional<size_t> bytes) {
        std::lock_guard lock(m_mutex);
        m_holdAfter = bytes;
        m_released = false;
    }
    /// Lets paused bodies go on, and later ones run through.
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_cv.notify_all();
    }
    /// Every request so far, in arrival order.
    std::vector<SeenRequest> seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    /// GET bodies currently paused.
    int holding() const { return m_holding.load(); }

  private:
    static std::string etagOf(int version) { return "\"v" + std::to_string(version) + "\""; }
    static std::string lastModifiedOf(int version) {
        return "Sun, 03 Jan 2027 00:00:" + std::string(version < 10 ? "0" : "") +
               std::to_string(version % 60) + " GMT";
    }

    static bool sendAll(int fd, const char* data, size_t len) {
        while (len > 0) {
            const ssize_t w = ::send(fd, data, len, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            data += w;
            len -= static_cast<size_t>(w);
        }
        return true;
    }

    bool stopping() const {
        std::lock_guard lock(m_mutex);
        return m_stop;
    }

    void acceptLoop() {
        while (!stopping()) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    }

    // Reads the request head; false when the peer went away or time ran out.
    bool readHead(int fd, SeenRequest& out) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string in;
        char buf[4096];
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || stopping())
                return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0)
                return false;
            in.append(buf, static_cast<size_t>(r));
        }
        const std::string head = in.substr(0, end);
        size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const size_t sp1 = first.find(' ');
        const size_t sp2 = first.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos)
            return false;
        out.method = first.substr(0, sp1);
        out.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            if (e == std::string::npos)
                e = head.size();
            const std::string line = head.substr(pos, e - pos);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                out.headers.emplace_back(line.substr(0, colon), value);
            }
            pos = e + 2;
        }
        return true;
    }

    // The byte range [from, to] a "bytes=a-b" value asks for, clamped to the
    // file; nothing for a value the server does not take.
    static std::optional<std::pair<size_t, size_t>> range(const std::string& value,
                                                          const std::string& content) {
        if (value.rfind("bytes=", 0) != 0)
            return std::nullopt;
        const std::string bounds = value.substr(6);
        const size_t dash = bounds.find('-');
        if (dash == std::string::npos || dash == 0)
            return std::nullopt;
        try {
            const size_t from = std::stoull(bounds.substr(0, dash));
            size_t to =
                dash + 1 < bounds.size() ? std::stoull(bounds.substr(dash + 1)) : content.size() - 1;
            to = std::min(to, content.size() - 1);
            if (to < from)
                return std::nullopt;
            return std::make_pair(from, to);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    void serve(int fd) {
        SeenRequest req;
        if (!readHead(fd, req))
            return;
        std::shared_ptr<const std::string> served;
        int version = 0;
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(req);
            served = m_content;
            version = m_version;
        }
        const std::string& content = *served;
        const std::string& t = req.target;
        const bool head = req.method == "HEAD";
        const bool known = t == "/file" || t == "/ignore-range" || t == "/wrong-offset" ||
                           t == "/error" || t == "/no-length" || t == "/bad-length" ||
                           t == "/short-head" || t == "/last-modified" || t == "/no-if-range";
        int status = 200;
        std::string extra;
        std::string etag;
        if (t == "/file" || t == "/no-if-range") {
            etag = etagOf(version);
            extra += "ETag: " + etag + "\r\n";
        }
        const std::string modified = lastModifiedOf(version);
        if (t == "/file" || t == "/last-modified" || t == "/no-if-range")
            extra += "Last-Modified: " + modified + "\r\n";
        // A range holds only while If-Range names the file served now.
        const std::optional<std::string> ifRange = req.header("If-Range");
        const bool rangeHolds = !ifRange || t == "/no-if-range" ||
                                (!etag.empty() && *ifRange == etag) || *ifRange == modified;
        size_t from = 0;
        size_t count = content.size();
        // The Content-Length header: `announced`, none, or (for /bad-length) a word.
        enum class Length { Number, None, Word } lengthHeader = Length::Number;
        size_t announced = content.size();
        if (!known) {
            status = 404;
            count = 0;
            announced = 0;
        } else if (head) {
            if (t == "/no-length")
                lengthHeader = Length::None;
            else if (t == "/bad-length")
                lengthHeader = Length::Word;
            else if (t == "/short-head")
                announced = content.size() - 1000;
        } else if (t == "/error") {
            status = 500;
            count = 0;
            announced = 0;
        } else if (auto asked = req.header("Range"); asked && t != "/ignore-range" && rangeHolds) {
            if (auto r = range(*asked, content)) {
                status = 206;
                from = t == "/wrong-offset" ? 0 : r->first;
                const size_t to = t == "/wrong-offset" ? r->second - r->first : r->second;
                count = to - from + 1;
                announced = count;
                extra += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) +
                         "/" + std::to_string(content.size()) + "\r\n";
            } else {
                status = 416;
                count = 0;
                announced = 0;
                extra += "Content-Range: bytes */" + std::to_string(content.size()) + "\r\n";
            }
        }
        std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                          "\r\nConnection: close\r\nAccept-Ranges: bytes\r\n" + extra;
        if (lengthHeader == Length::Word)
            out += "Content-Length: lots\r\n";
        else if (lengthHeader == Length::Number)
            out += "Content-Length: " + std::to_string(announced) + "\r\n";
        out += "\r\n";
        const bool sent = sendAll(fd, out.data(), out.size());
        if (head) {
            std::function<void()> after;
            {
                std::lock_guard lock(m_mutex);
                after = std::exchange(m_afterHead, nullptr);
            }
            if (after)
                after();
        }
        if (!sent || head || count == 0)
            return;

        std::optional<size_t> holdAfter;
        {
            std::lock_guard lock(m_mutex);
            if (!m_released)
                holdAfter = m_holdAfter;
            if (m_cutAfter)
                count = std::min(count, *m_cutAfter);
        }
        const char* body = content.data() + from;
        size_t first = std::min(count, holdAfter.value_or(count));
        if (!sendAll(fd, body, first))
            return;
        if (first < count) {
            ++m_holding;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_released || m_stop; });
            }
            --m_holding;
            if (stopping())
                return;
            sendAll(fd, body + first, count - first);
        }
    }

    static const char* reason(int status) {
        switch (status) {
            case 200:
                return "OK";
            case 206:
                return "Partial Content";
            case 404:
                return "Not Found";
            case 416:
                return "Range Not Satisfiable";
            default:
                return "Internal Server Error";
        }
    }

    std::shared_ptr<const std::string> m_content;
    int m_version = 1;
    std::function<void()> m_afterHead;
    std::optional<size_t> m_cutAfter;
    int m_listen = -1;
    uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_released = false;
    std::optional<size_t> m_holdAfter;
    std::atomic<int> m_holding{0};
    std::vector<SeenRequest> m_seen;
    std::list<std::thread> m_connections;
    std::thread m_acceptor;
};

}  // namespace pc::resources::testing
