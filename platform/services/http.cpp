#include "platform/services/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

namespace hv {

namespace {
HttpClient*& sharedSlot() {
    static HttpClient* slot = nullptr;
    return slot;
}
std::atomic<bool> curlStarted{false};
}  // namespace

HttpClient& HttpClient::shared() {
    HttpClient* s = sharedSlot();
    if (s) return *s;
    static CurlHttpClient curl;
    curlStarted = true;
    return curl;
}

void HttpClient::pumpShared(bool settle) {
    if (!sharedSlot() && !curlStarted) return;
    HttpClient& c = shared();
    if (settle) c.waitIdle(30);
    c.pump();
}

void HttpClient::setShared(HttpClient* client) {
    sharedSlot() = client;
}

// ---- libcurl ----------------------------------------------------------------------------

struct CurlHttpClient::Transfer {
    HttpRequest request;
    Handler done;
    HttpResponse response;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::size_t maxBody = 0;
    bool tooBig = false;
    char errorText[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        if (headers) curl_slist_free_all(headers);
        if (easy) curl_easy_cleanup(easy);
    }
};

namespace {

size_t collectBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<CurlHttpClient::Transfer*>(user);
    const size_t n = size * count;
    if (t->response.body.size() + n > t->maxBody) {
        t->tooBig = true;
        return 0;  // makes libcurl stop the transfer with a write error
    }
    t->response.body.append(data, n);
    return n;
}

// Prepares the easy handle; returns an error message when the request cannot be made.
std::string prepare(CurlHttpClient::Transfer& t) {
    const HttpRequest& r = t.request;
    if (r.url.rfind("http://", 0) != 0 && r.url.rfind("https://", 0) != 0)
        return "only http:// and https:// addresses are supported";
    t.easy = curl_easy_init();
    if (!t.easy) return "cannot start a transfer";
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (!r.keepAlive) curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max(0.001, r.timeoutSeconds) * 1000));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorText);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (r.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    }
    // No "Expect: 100-continue" round trip for small bodies.
    t.headers = curl_slist_append(t.headers, "Expect:");
    if (!r.keepAlive) t.headers = curl_slist_append(t.headers, "Connection: close");
    for (const auto& [name, value] : r.headers) {
        const std::string line = name + ": " + value;
        t.headers = curl_slist_append(t.headers, line.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    return {};
}

}  // namespace

CurlHttpClient::CurlHttpClient(std::size_t maxBodyBytes) : maxBody_(maxBodyBytes) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    worker_ = std::thread([this] { run(); });
}

CurlHttpClient::~CurlHttpClient() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
    worker_.join();
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void CurlHttpClient::send(HttpRequest request, Handler done) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->done = std::move(done);
    t->maxBody = maxBody_;
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(t));
        ++outstanding_;
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void CurlHttpClient::pump() {
    std::vector<std::unique_ptr<Transfer>> done;
    {
        std::lock_guard lock(mutex_);
        done.swap(finished_);
        outstanding_ -= done.size();
    }
    for (auto& t : done) {
        if (t->done) t->done(t->response);
    }
}

std::size_t CurlHttpClient::outstanding() const {
    std::lock_guard lock(mutex_);
    return outstanding_;
}

void CurlHttpClient::waitIdle(double maxSeconds) {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, std::chrono::duration<double>(maxSeconds),
                   [this] { return finished_.size() == outstanding_; });
}

void CurlHttpClient::run() {
    CURLM* multi = static_cast<CURLM*>(multi_);
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    auto finish = [this](std::unique_ptr<Transfer> t) {
        if (t->easy) {
            curl_easy_cleanup(t->easy);
            t->easy = nullptr;
        }
        std::lock_guard lock(mutex_);
        finished_.push_back(std::move(t));
        idle_.notify_all();
    };
    for (;;) {
        std::deque<std::unique_ptr<Transfer>> fresh;
        {
            std::lock_guard lock(mutex_);
            if (stop_) break;
            fresh.swap(incoming_);
        }
        for (auto& t : fresh) {
            if (std::string err = prepare(*t); !err.empty()) {
                t->response.error = err;
                finish(std::move(t));
                continue;
            }
            curl_multi_add_handle(multi, t->easy);
            CURL* key = t->easy;
            active.emplace(key, std::move(t));
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = active.find(msg->easy_handle);
            if (it == active.end()) continue;
            std::unique_ptr<Transfer> t = std::move(it->second);
            active.erase(it);
            curl_multi_remove_handle(multi, t->easy);
            const CURLcode code = msg->data.result;
            if (code == CURLE_OK) {
                long status = 0;
                curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
                t->response.status = static_cast<int>(status);
            } else {
                t->response.status = 0;
                t->response.body.clear();
                if (t->tooBig) {
                    t->response.error =
                        "the answer is larger than " + std::to_string(t->maxBody) + " bytes";
                } else {
                    t->response.error = t->errorText[0] ? t->errorText : curl_easy_strerror(code);
                }
            }
            finish(std::move(t));
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& [easy, t] : active)
        curl_multi_remove_handle(multi, easy);
}

}  // namespace hv
