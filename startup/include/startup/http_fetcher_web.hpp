#pragma once

#include <memory>
#include <string>

#include "framework/http_fetcher.hpp"
#include "runtime/web/web_request.hpp"

namespace pc::startup {

/// The worker-thread manager's downloads on the web layer: each transfer is
/// a streamed GET whose callbacks run on the web worker thread.
class WebHttpFetcher : public framework::HttpFetcher {
  public:
    /// Main thread. Shares `client`, which must not drain to the main thread
    /// for these transfers (they report through their callbacks only).
    explicit WebHttpFetcher(std::shared_ptr<web::WebClient> client);

    /// Any thread. See HttpFetcher::start; destroying the transfer cancels it
    /// when it still runs and waits for its last callback.
    std::unique_ptr<framework::HttpTransfer> start(const std::string& url,
                                                   framework::HttpCallbacks callbacks) override;

  private:
    std::shared_ptr<web::WebClient> m_client;
};

}  // namespace pc::startup
