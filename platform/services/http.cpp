#include "platform/services/http.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>

namespace hv {

namespace {

// libcurl, and the thirty-odd libraries it needs (TLS, IDN, Kerberos, LDAP, SSH, ...), are
// loaded with the first request, not with the game: a run that never goes online maps none of
// them, and the first frames do not wait for them. The calls used are looked up by name in the
// library.
// clang-format off
#define HV_CURL_CALLS(X)                                                                      \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_setopt) X(curl_easy_cleanup)            \
    X(curl_easy_getinfo) X(curl_easy_strerror) X(curl_slist_append) X(curl_slist_free_all)    \
    X(curl_multi_init) X(curl_multi_cleanup) X(curl_multi_wakeup) X(curl_multi_add_handle)    \
    X(curl_multi_remove_handle) X(curl_multi_perform) X(curl_multi_info_read)                 \
    X(curl_multi_poll)
// clang-format on

struct Curl {
#define HV_CURL_FIELD(f) decltype(&::f) f = nullptr;
    HV_CURL_CALLS(HV_CURL_FIELD)
#undef HV_CURL_FIELD
    std::string error;  // why it could not be loaded; empty once loaded

    // Loads the library once per process; `error` says why when it cannot.
    static const Curl& get() {
        static const Curl api = [] {
            Curl c;
            void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
            if (!lib) {
                const char* why = dlerror();
                c.error = std::string("cannot load libcurl: ") + (why ? why : "not found");
                return c;
            }
            bool all = true;
#define HV_CURL_FIND(f)                                     \
    c.f = reinterpret_cast<decltype(&::f)>(dlsym(lib, #f)); \
    all = all && c.f != nullptr;
            HV_CURL_CALLS(HV_CURL_FIND)
#undef HV_CURL_FIND
            if (!all) {
                c.error = "libcurl lacks a function it should have";
            } else if (c.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
                c.error = "libcurl cannot start";
            }
            return c;
        }();
        return api;
    }
};
#undef HV_CURL_CALLS

const Curl& curl() {
    return Curl::get();
}

// How much lower than the game the HTTP worker runs (a nice value).
constexpr int kWorkerNice = 10;

HttpClient*& sharedSlot() {
    static HttpClient* slot = nullptr;
    return slot;
}
std::atomic<bool> curlStarted{false};
std::atomic<CurlHttpClient*> liveShared{nullptr};  // the shared libcurl client, until destroyed
CurlHttpClient& curlClient() {
    static CurlHttpClient client;
    if (!curlStarted.exchange(true)) liveShared = &client;
    return client;
}
}  // namespace

HttpClient& HttpClient::shared() {
    HttpClient* s = sharedSlot();
    return s ? *s : curlClient();
}

void HttpClient::stopShared() {
    if (CurlHttpClient* c = liveShared.load()) c->stop();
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
        if (headers) curl().curl_slist_free_all(headers);
        if (easy) curl().curl_easy_cleanup(easy);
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
    const Curl& api = curl();
    const HttpRequest& r = t.request;
    if (r.url.rfind("http://", 0) != 0 && r.url.rfind("https://", 0) != 0)
        return "only http:// and https:// addresses are supported";
    t.easy = api.curl_easy_init();
    if (!t.easy) return "cannot start a transfer";
    CURL* e = t.easy;
    api.curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    api.curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    api.curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (!r.keepAlive) api.curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    api.curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max(0.001, r.timeoutSeconds) * 1000));
    api.curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorText);
    api.curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collectBody);
    api.curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (r.method == "GET") {
        api.curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
        api.curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        if (r.method != "POST") api.curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        api.curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(r.body.size()));
        api.curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    }
    // No "Expect: 100-continue" round trip for small bodies.
    t.headers = api.curl_slist_append(t.headers, "Expect:");
    if (!r.keepAlive) t.headers = api.curl_slist_append(t.headers, "Connection: close");
    for (const auto& [name, value] : r.headers) {
        const std::string line = name + ": " + value;
        t.headers = api.curl_slist_append(t.headers, line.c_str());
    }
    api.curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    api.curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    return {};
}

}  // namespace

CurlHttpClient::CurlHttpClient(std::size_t maxBodyBytes) : maxBody_(maxBodyBytes) {}

CurlHttpClient::~CurlHttpClient() {
    CurlHttpClient* self = this;
    liveShared.compare_exchange_strong(self, nullptr);
    stop();
}

void CurlHttpClient::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        wake();
    }
    if (worker_.joinable()) worker_.join();
}

void CurlHttpClient::wake() {
    // Before the worker has libcurl it waits on the condition; then in libcurl's poll.
    if (multi_)
        curl().curl_multi_wakeup(static_cast<CURLM*>(multi_));
    else
        work_.notify_all();
}

void CurlHttpClient::send(HttpRequest request, Handler done) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->done = std::move(done);
    t->maxBody = maxBody_;
    std::lock_guard lock(mutex_);
    ++outstanding_;
    if (stop_) {
        t->response.error = "the HTTP client has stopped";
        finished_.push_back(std::move(t));
        return;
    }
    incoming_.push_back(std::move(t));
    // The worker (and with it libcurl) starts with the first request.
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    wake();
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
    // The worker yields to the game's frames where they share a core: loading libcurl and its
    // TLS library, and starting the game's own service (threads it starts inherit this), take
    // milliseconds that a frame must not wait for.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice);
    // libcurl is loaded here, off the main thread. Our exit handler (which stops the shared
    // client's worker) is registered after it, so that it runs before the exit handler of
    // libcurl's TLS library: nothing uses libcurl while it is torn down.
    const Curl& api = curl();
    static std::once_flag hooked;
    std::call_once(hooked, [] { std::atexit([] { HttpClient::stopShared(); }); });
    auto finish = [this, &api](std::unique_ptr<Transfer> t) {
        if (t->easy) {
            api.curl_easy_cleanup(t->easy);
            t->easy = nullptr;
        }
        std::lock_guard lock(mutex_);
        finished_.push_back(std::move(t));
        idle_.notify_all();
    };
    CURLM* multi = api.error.empty() ? api.curl_multi_init() : nullptr;
    if (!multi) {
        // Without libcurl every request ends in that error, and the game plays on offline.
        const std::string why = api.error.empty() ? "cannot start a transfer" : api.error;
        for (;;) {
            std::deque<std::unique_ptr<Transfer>> fresh;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [this] { return stop_ || !incoming_.empty(); });
                if (stop_) return;
                fresh.swap(incoming_);
            }
            for (auto& t : fresh) {
                resolveBase(t->request);
                t->response.error = why;
                finish(std::move(t));
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
        multi_ = multi;
    }
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    for (;;) {
        std::deque<std::unique_ptr<Transfer>> fresh;
        {
            std::lock_guard lock(mutex_);
            if (stop_) break;
            fresh.swap(incoming_);
        }
        for (auto& t : fresh) {
            resolveBase(t->request);
            if (std::string err = prepare(*t); !err.empty()) {
                t->response.error = err;
                finish(std::move(t));
                continue;
            }
            api.curl_multi_add_handle(multi, t->easy);
            CURL* key = t->easy;
            active.emplace(key, std::move(t));
        }
        int running = 0;
        api.curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = api.curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = active.find(msg->easy_handle);
            if (it == active.end()) continue;
            std::unique_ptr<Transfer> t = std::move(it->second);
            active.erase(it);
            api.curl_multi_remove_handle(multi, t->easy);
            const CURLcode code = msg->data.result;
            if (code == CURLE_OK) {
                long status = 0;
                api.curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
                t->response.status = static_cast<int>(status);
            } else {
                t->response.status = 0;
                t->response.body.clear();
                if (t->tooBig) {
                    t->response.error =
                        "the answer is larger than " + std::to_string(t->maxBody) + " bytes";
                } else {
                    t->response.error =
                        t->errorText[0] ? t->errorText : api.curl_easy_strerror(code);
                }
            }
            finish(std::move(t));
        }
        api.curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& [easy, t] : active)
        api.curl_multi_remove_handle(multi, easy);
    active.clear();
    {
        std::lock_guard lock(mutex_);
        multi_ = nullptr;
    }
    api.curl_multi_cleanup(multi);
}

}  // namespace hv
