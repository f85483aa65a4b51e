#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pc::framework {

/// One running HTTP transfer. Destroying it waits until its callbacks have
/// returned and none will come again.
class HttpTransfer {
  public:
    virtual ~HttpTransfer() = default;
    /// Any thread, also from inside a callback. Asks the transfer to end soon;
    /// `finished` still comes once, with `cancelled` set.
    virtual void cancel() = 0;
};

/// What a transfer reports. Every callback runs on the transfer's own thread,
/// one at a time, never after `finished`.
struct HttpCallbacks {
    /// Body bytes in order; returning false aborts the transfer (it finishes
    /// with an error).
    std::function<bool(std::string_view bytes)> write;
    /// Bytes received so far and the total (0 when the server did not say).
    std::function<void(uint64_t received, uint64_t total)> progress;
    /// Once, at the end. `status` is the HTTP status (0 when none arrived);
    /// `error` is empty when the transfer itself worked.
    std::function<void(int status, const std::string& error, bool cancelled)> finished;
};

/// Starts GET transfers. The web layer plugs its client in; tests use a double.
class HttpFetcher {
  public:
    virtual ~HttpFetcher() = default;
    /// Any thread. Starts fetching `url` and returns at once; the transfer
    /// lives until the returned object is destroyed. A transfer that cannot
    /// start still reports `finished` (with an error), possibly inside this call.
    virtual std::unique_ptr<HttpTransfer> start(const std::string& url,
                                                HttpCallbacks callbacks) = 0;
};

}  // namespace pc::framework
