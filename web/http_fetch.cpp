// HTTP in the browser: the page's fetch (emscripten's fetch API) behind the game's HttpClient.
// Transfers run asynchronously in the browser; their answers are kept until pump() hands them
// to the callbacks between frames, as on the desktop.
#include <emscripten/fetch.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/services/http.h"

namespace hv {

namespace {

class FetchHttpClient : public HttpClient {
  public:
    void send(HttpRequest request, Handler done) override {
        resolveBase(request);
        if (request.url.empty()) {
            // No service is set: no answer, as on the desktop (a fetch of "" would ask the
            // page's own server and take its answer for the service's).
            ++outstanding_;
            HttpResponse none;
            none.error = "no address to send to";
            ready_.emplace_back(std::move(done), std::move(none));
            return;
        }
        auto* t = new Transfer{std::move(request), std::move(done), this, {}, {}, {}};
        emscripten_fetch_attr_t attr;
        emscripten_fetch_attr_init(&attr);
        std::strncpy(attr.requestMethod, t->request.method.c_str(), sizeof attr.requestMethod - 1);
        attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
        attr.timeoutMSecs = static_cast<unsigned>(t->request.timeoutSeconds * 1000);
        attr.onsuccess = &FetchHttpClient::finished;
        attr.onerror = &FetchHttpClient::finished;
        attr.userData = t;
        for (const auto& [k, v] : t->request.headers) {
            t->headerStrings.push_back(k);
            t->headerStrings.push_back(v);
        }
        for (const auto& h : t->headerStrings)
            t->headerPtrs.push_back(h.c_str());
        t->headerPtrs.push_back(nullptr);
        attr.requestHeaders = t->headerPtrs.data();
        if (!t->request.body.empty()) {
            attr.requestData = t->request.body.data();
            attr.requestDataSize = t->request.body.size();
        }
        ++outstanding_;
        emscripten_fetch(&attr, t->request.url.c_str());
    }

    void pump() override {
        std::vector<std::pair<Handler, HttpResponse>> ready;
        ready.swap(ready_);
        for (auto& [done, response] : ready) {
            --outstanding_;
            done(response);
        }
    }
    std::size_t outstanding() const override { return outstanding_; }
    // A page cannot block for the network; answers come between frames.
    void waitIdle(double) override {}

  private:
    struct Transfer {
        HttpRequest request;
        Handler done;
        FetchHttpClient* client;
        std::vector<std::string> headerStrings;
        std::vector<const char*> headerPtrs;
        HttpResponse response;
    };

    static void finished(emscripten_fetch_t* fetch) {
        std::unique_ptr<Transfer> t(static_cast<Transfer*>(fetch->userData));
        HttpResponse& r = t->response;
        r.status = fetch->status;
        if (fetch->numBytes > 0)
            r.body.assign(fetch->data, static_cast<std::size_t>(fetch->numBytes));
        if (fetch->status == 0) r.error = "no answer from " + t->request.url;
        emscripten_fetch_close(fetch);
        t->client->ready_.emplace_back(std::move(t->done), std::move(r));
    }

    std::vector<std::pair<Handler, HttpResponse>> ready_;
    std::size_t outstanding_ = 0;
};

HttpClient*& sharedSlot() {
    static HttpClient* slot = nullptr;
    return slot;
}

}  // namespace

HttpClient& HttpClient::shared() {
    static FetchHttpClient fetch;
    HttpClient* s = sharedSlot();
    return s ? *s : fetch;
}

void HttpClient::setShared(HttpClient* client) {
    sharedSlot() = client;
}

void HttpClient::pumpShared(bool) {
    shared().pump();
}

// The browser's fetches need no stopping: the page goes with them.
void HttpClient::stopShared() {}

}  // namespace hv
