#include "platform/services/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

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

// Loads libcurl (once). Our exit handler, which stops the shared client's worker, is
// registered after it, so that it runs before the exit handler of libcurl's TLS library:
// nothing uses libcurl while it is torn down.
const Curl& loadCurl() {
    const Curl& api = curl();
    static std::once_flag hooked;
    std::call_once(hooked, [] { std::atexit([] { HttpClient::stopShared(); }); });
    return api;
}

constexpr const char* kNotWeb = "only http:// and https:// addresses are supported";
bool webAddress(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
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
    if (!webAddress(r.url)) return kNotWeb;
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

// ---- plain HTTP to a numeric address ------------------------------------------------------

// An http:// address whose host is a numeric IP address (the game's own service on
// 127.0.0.1): spoken to with a socket of our own, so that no libcurl, and none of the thirty
// libraries it brings, is loaded for it. Names (which need a resolver) and https go to libcurl.
struct PlainAddress {
    std::string host;    // as written, for the Host header
    std::string target;  // path and query
    sockaddr_storage addr{};
    socklen_t addrLen = 0;
};

std::optional<PlainAddress> plainAddress(const std::string& url) {
    constexpr std::string_view kScheme = "http://";
    if (url.rfind(kScheme, 0) != 0) return std::nullopt;
    const std::string rest = url.substr(kScheme.size());
    const std::size_t end = rest.find_first_of("/?#");
    const std::string authority = rest.substr(0, end);
    PlainAddress a;
    a.target = end == std::string::npos ? "/" : rest.substr(end);
    if (const std::size_t hash = a.target.find('#'); hash != std::string::npos)
        a.target.erase(hash);
    if (a.target.empty() || a.target[0] != '/') a.target.insert(0, "/");
    std::string host, port = "80";
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            port = authority.substr(close + 2);
        }
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int number = std::stoi(port);
    if (number < 1 || number > 65535) return std::nullopt;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.addr);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(number));
        a.addrLen = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(number));
        a.addrLen = sizeof *v6;
    } else {
        return std::nullopt;  // a name
    }
    a.host = authority;
    return a;
}

using Deadline = std::chrono::steady_clock::time_point;

// Waits until `fd` is ready for `events`: 1 ready, 0 the deadline passed, -1 abandoned.
int waitFor(int fd, short events, Deadline deadline, const std::atomic<bool>& abandon) {
    for (;;) {
        if (abandon) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        // In slices, so that a stopping client is not kept waiting.
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
        if (n > 0) return 1;
        if (n < 0 && errno != EINTR) return 1;  // the call that follows reports the error
    }
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The answer's head: status and how its body ends.
struct Head {
    int status = 0;
    bool chunked = false;
    long long length = -1;  // -1: until the connection closes
};

// Parses the head in `text` (without its blank line); false when it is no HTTP answer.
bool parseHead(std::string_view text, Head& h) {
    std::size_t at = text.find("\r\n");
    const std::string_view status = text.substr(0, at);
    if (status.rfind("HTTP/1.", 0) != 0 || status.size() < 12 || status[8] != ' ') return false;
    h.status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (status[i] < '0' || status[i] > '9') return false;
        h.status = h.status * 10 + (status[i] - '0');
    }
    while (at != std::string_view::npos) {
        const std::size_t from = at + 2;
        at = text.find("\r\n", from);
        const std::string_view line =
            text.substr(from, at == std::string_view::npos ? at : at - from);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        const std::string_view name = line.substr(0, colon);
        if (equalsNoCase(name, "Content-Length")) {
            long long n = 0;
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || p != value.data() + value.size() || n < 0) return false;
            h.length = n;
        } else if (equalsNoCase(name, "Transfer-Encoding")) {
            h.chunked =
                value.size() >= 7 && equalsNoCase(value.substr(value.size() - 7), "chunked");
        }
    }
    return true;
}

// Decodes a chunked body from `raw` into `body`: 1 complete, 0 more is needed, -1 malformed.
int unchunk(std::string_view raw, std::string& body) {
    body.clear();
    std::size_t at = 0;
    for (;;) {
        const std::size_t eol = raw.find("\r\n", at);
        if (eol == std::string_view::npos) return 0;
        std::size_t size = 0;
        const std::string_view digits = raw.substr(at, eol - at);
        const auto [p, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
        if (ec != std::errc() || (p != digits.data() + digits.size() && *p != ';')) return -1;
        at = eol + 2;
        if (size == 0) {
            // Trailers, if any, end with a blank line.
            return raw.find("\r\n\r\n", eol) != std::string_view::npos ||
                           raw.substr(at, 2) == "\r\n"
                       ? 1
                       : 0;
        }
        if (raw.size() < at + size + 2) return 0;
        body.append(raw.substr(at, size));
        if (raw.substr(at + size, 2) != "\r\n") return -1;
        at += size + 2;
    }
}

// One request over a connection of its own (closed after the answer). Fills `res`; the
// error texts name what failed, as libcurl's do.
void plainTransfer(const HttpRequest& r, const PlainAddress& a, std::size_t maxBody,
                   HttpResponse& res, const std::atomic<bool>& abandon) {
    const Deadline deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(static_cast<long long>(std::max(0.001, r.timeoutSeconds) * 1000));
    auto fail = [&](std::string why) {
        res.status = 0;
        res.body.clear();
        res.error = std::move(why);
    };
    const std::string timedOut =
        "the request to " + a.host + " timed out after " + std::to_string(r.timeoutSeconds) + " s";
    const int fd = ::socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("cannot open a socket: ") + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.addrLen) != 0) {
        if (errno != EINPROGRESS)
            return fail("cannot connect to " + a.host + ": " + std::strerror(errno));
        const int ready = waitFor(fd, POLLOUT, deadline, abandon);
        if (ready < 0) return;
        if (ready == 0) return fail(timedOut);
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) return fail("cannot connect to " + a.host + ": " + std::strerror(err));
    }
    std::string out = r.method + " " + a.target + " HTTP/1.1\r\nHost: " + a.host +
                      "\r\nAccept: */*\r\nConnection: close\r\n";
    for (const auto& [name, value] : r.headers)
        out += name + ": " + value + "\r\n";
    if (r.method != "GET" && r.method != "HEAD")
        out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    out += "\r\n";
    if (r.method != "GET" && r.method != "HEAD") out += r.body;
    for (std::size_t sent = 0; sent < out.size();) {
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return fail("cannot send to " + a.host + ": " + std::strerror(errno));
        const int ready = waitFor(fd, POLLOUT, deadline, abandon);
        if (ready < 0) return;
        if (ready == 0) return fail(timedOut);
    }
    std::string in;
    std::size_t headEnd = std::string::npos;
    Head head;
    const std::string tooBig = "the answer is larger than " + std::to_string(maxBody) + " bytes";
    char buf[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        const bool closed = n == 0;
        if (n > 0) in.append(buf, static_cast<std::size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return fail("cannot read from " + a.host + ": " + std::strerror(errno));
        // The head, skipping interim (1xx) answers.
        while (headEnd == std::string::npos) {
            const std::size_t blank = in.find("\r\n\r\n");
            if (blank == std::string::npos) break;
            if (!parseHead(std::string_view(in).substr(0, blank), head))
                return fail("the answer from " + a.host + " is not HTTP");
            if (head.status >= 100 && head.status < 200) {
                in.erase(0, blank + 4);
                head = Head{};
                continue;
            }
            headEnd = blank + 4;
        }
        if (headEnd == std::string::npos && in.size() > 64 * 1024)
            return fail("the answer from " + a.host + " is not HTTP");
        if (headEnd != std::string::npos) {
            const std::string_view raw = std::string_view(in).substr(headEnd);
            const bool empty = r.method == "HEAD" || head.status == 204 || head.status == 304;
            if (empty) {
                res.status = head.status;
                return;
            }
            if (head.chunked) {
                const int got = unchunk(raw, res.body);
                if (got < 0) return fail("the answer from " + a.host + " is malformed");
                if (res.body.size() > maxBody) return fail(tooBig);
                if (got > 0) {
                    res.status = head.status;
                    return;
                }
            } else if (head.length >= 0) {
                if (static_cast<unsigned long long>(head.length) > maxBody) return fail(tooBig);
                if (raw.size() >= static_cast<std::size_t>(head.length)) {
                    res.body.assign(raw.substr(0, static_cast<std::size_t>(head.length)));
                    res.status = head.status;
                    return;
                }
            } else {
                if (raw.size() > maxBody) return fail(tooBig);
                if (closed) {
                    res.body.assign(raw);
                    res.status = head.status;
                    return;
                }
            }
        }
        if (closed) return fail("the connection to " + a.host + " closed before the answer ended");
        if (n > 0) continue;
        const int ready = waitFor(fd, POLLIN, deadline, abandon);
        if (ready < 0) return;
        if (ready == 0) return fail(timedOut);
    }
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
    // A request for libcurl loads it here, on the calling thread, as before the worker uses it
    // (the requests of the game's own service, numeric addresses, need none; one whose address
    // is found on the worker loads it there, and the game stops the worker before it exits).
    if (!request.base && webAddress(request.url) && !plainAddress(request.url)) loadCurl();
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
    auto finish = [this](std::unique_ptr<Transfer> t) {
        if (t->easy) {
            curl().curl_easy_cleanup(t->easy);
            t->easy = nullptr;
        }
        std::lock_guard lock(mutex_);
        finished_.push_back(std::move(t));
        idle_.notify_all();
    };
    // Requests to a numeric http:// address, each on a thread of its own.
    struct Plain {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Plain> plain;
    auto reap = [&plain](bool all) {
        std::erase_if(plain, [all](Plain& p) {
            if (!all && !*p.done) return false;
            p.thread.join();
            return true;
        });
    };
    CURLM* multi = nullptr;
    std::string noCurl;  // why libcurl cannot be used, once it was tried
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    for (;;) {
        std::deque<std::unique_ptr<Transfer>> fresh;
        {
            std::unique_lock lock(mutex_);
            // Before libcurl is loaded the worker waits here; then in libcurl's poll.
            if (!multi) work_.wait(lock, [this] { return stop_ || !incoming_.empty(); });
            if (stop_) break;
            fresh.swap(incoming_);
        }
        reap(false);
        for (auto& t : fresh) {
            resolveBase(t->request);
            if (std::optional<PlainAddress> a = plainAddress(t->request.url)) {
                auto done = std::make_shared<std::atomic<bool>>(false);
                plain.push_back({std::thread([this, finish, done, a = std::move(*a),
                                              t = std::move(t)]() mutable {
                                     plainTransfer(t->request, a, t->maxBody, t->response,
                                                   abandon_);
                                     // An abandoned transfer's callback never runs.
                                     if (!abandon_) finish(std::move(t));
                                     *done = true;
                                 }),
                                 done});
                continue;
            }
            if (!webAddress(t->request.url)) {
                // Nothing to load libcurl for (no service set: no address at all).
                t->response.error = kNotWeb;
                finish(std::move(t));
                continue;
            }
            if (!multi && noCurl.empty()) {
                // Here only for a request whose address was found on this thread (send() loads
                // libcurl for the others): an address of another service, by name or https.
                const Curl& api = loadCurl();
                multi = api.error.empty() ? api.curl_multi_init() : nullptr;
                // Without libcurl every such request ends in that error, and the game plays on
                // offline.
                if (!multi) noCurl = api.error.empty() ? "cannot start a transfer" : api.error;
                std::lock_guard lock(mutex_);
                multi_ = multi;
            }
            if (!multi) {
                t->response.error = noCurl;
                finish(std::move(t));
                continue;
            }
            if (std::string err = prepare(*t); !err.empty()) {
                t->response.error = err;
                finish(std::move(t));
                continue;
            }
            curl().curl_multi_add_handle(multi, t->easy);
            CURL* key = t->easy;
            active.emplace(key, std::move(t));
        }
        if (!multi) continue;
        const Curl& api = curl();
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
    abandon_ = true;
    reap(true);
    if (!multi) return;
    const Curl& api = curl();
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
