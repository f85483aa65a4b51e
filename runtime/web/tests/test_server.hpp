#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pc::web::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

/// A request as it arrived, bytes untouched.
struct Seen {
    std::string method;
    std::string target;
    Fields headers;
    std::string body;
    std::optional<std::string> header(const std::string& name) const;
};

/// What the server answers. With `holdAfter` set, only that many body bytes
/// go out before the server waits for `release()` (or its own end).
struct Plan {
    int status = 200;
    Fields headers;
    std::string body;
    bool contentLength = true;
    std::optional<size_t> holdAfter;
};

/// A one-connection-at-a-time HTTP/1.1 server on 127.0.0.1 and an ephemeral
/// port, closing every connection after its reply. Written on raw sockets so
/// that ranges, lengths and cut-offs are exactly what a test says.
class TestServer {
  public:
    using Handler = std::function<Plan(const Seen&)>;
    explicit TestServer(Handler handler);
    ~TestServer();

    std::string url(const std::string& target) const;
    uint16_t port() const { return m_port; }
    /// Every request so far, in order.
    std::vector<Seen> seen() const;
    /// Lets held replies go on.
    void release();

  private:
    void run();
    void serve(int fd);

    Handler m_handler;
    int m_listen = -1;
    uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_released = false;
    std::vector<Seen> m_seen;
    std::thread m_thread;
};

/// Serves `content` for a GET or HEAD, honouring a "bytes=a-b" Range unless
/// `ignoreRange` (an end past the length is clamped, as servers do).
Plan serveBytes(const Seen& request, const std::string& content, bool ignoreRange = false);

}  // namespace pc::web::testing
