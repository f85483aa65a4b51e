/*
 * Carries out the framework's HTTP downloads with the web client. start() translates the
 * framework's callbacks into a request and returns a transfer object that owns it. Web results are
 * reduced to a status, an error text and a cancelled flag.
 */
#include "startup/http_fetcher_web.hpp"

namespace pc::startup {

namespace {

class WebTransfer : public framework::HttpTransfer {
  public:
    explicit WebTransfer(std::shared_ptr<web::WebRequest> request)
        : m_request(std::move(request)) {}
    ~WebTransfer() override {
        // The callbacks capture their owner's state: none may come after this.
        if (!m_request->finishedOnWorker())
            m_request->cancel();
        // Blocks even after cancel(), which only asks for the end, because a callback may still be
        // running on the worker.
        m_request->waitFinished();
    }
    void cancel() override { m_request->cancel(); }

  private:
    std::shared_ptr<web::WebRequest> m_request;
};

}  // namespace

WebHttpFetcher::WebHttpFetcher(std::shared_ptr<web::WebClient> client)
    : m_client(std::move(client)) {}

std::unique_ptr<framework::HttpTransfer> WebHttpFetcher::start(const std::string& url,
                                                               framework::HttpCallbacks callbacks) {
    web::RequestSpec requestSpec;
    requestSpec.url = url;
    // Without a write callback, a stand-by sink discards the bytes and returns true so that the
    // transfer goes on.
    if (callbacks.write)
        requestSpec.onBytes = std::move(callbacks.write);
    else
        requestSpec.onBytes = [](std::string_view) { return true; };
    requestSpec.onProgress = std::move(callbacks.progress);
    // A 404 reply arrives as HttpError and is reported as (404, "", false): callers must check the
    // status, since an empty error does not mean a good reply.
    requestSpec.onFinished = [finished = std::move(callbacks.finished)](
                                 web::WebResult result, int status, const std::string& error) {
        if (!finished)
            return;
        switch (result) {
            case web::WebResult::Cancelled:
                // Only this case passes true, which lets callers tell a cancelled transfer from a
                // failed one.
                finished(status, error.empty() ? std::string("cancelled") : error, true);
                break;
            case web::WebResult::Success:
            case web::WebResult::HttpError:
                // The transfer itself worked; the status speaks for the reply.
                finished(status, std::string(), false);
                break;
            default:
                finished(status, error.empty() ? std::string("the transfer failed") : error, false);
                break;
        }
    };
    return std::make_unique<WebTransfer>(m_client->start(std::move(requestSpec)));
}

}  // namespace pc::startup
