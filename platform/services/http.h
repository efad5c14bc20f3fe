// An asynchronous HTTP client. send() returns at once; the transfer runs on a worker thread and
// its answer (or error) is handed to the callback on the main thread by pump(), which the
// runners call between frames. Several requests may be outstanding at once.
// CurlHttpClient is the desktop implementation (libcurl); the test double is in
// tests/doubles.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hv {

struct HttpRequest {
    std::string method = "GET";  // GET, POST, PUT, DELETE, HEAD
    std::string url;             // http:// or https:// only
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double timeoutSeconds = 10;  // the whole transfer, connecting included
    bool keepAlive = true;       // false: the connection closes after the answer
    // Where the service's address is found only when first needed (starting the game's own
    // service takes milliseconds): the client calls this off the main thread where it has a
    // thread of its own, and puts its answer in front of `url`; an empty answer leaves no
    // address at all (the request then fails as having none). It may be called from any
    // thread, more than once for the requests sent before the first answer.
    std::function<std::string()> base{};
};

// Puts the answer of `request.base` (if set) in front of its URL; the clients call it once,
// before the transfer.
void resolveBase(HttpRequest& request);

struct HttpResponse {
    int status = 0;  // the HTTP status; 0 when no answer came
    std::string body;
    std::string error;  // empty when an answer came (whatever its status)
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

class HttpClient {
  public:
    using Handler = std::function<void(const HttpResponse&)>;
    virtual ~HttpClient() = default;

    // Starts the request; `done` runs later, inside pump(), exactly once.
    virtual void send(HttpRequest request, Handler done) = 0;
    // Runs the callbacks of every request that finished since the last call. Main thread only.
    virtual void pump() = 0;
    // Requests sent whose callback has not run yet.
    virtual std::size_t outstanding() const = 0;
    // Blocks until every request sent so far has finished (its callback then waits for pump())
    // or `maxSeconds` have passed. Headless runs call it so that a run does not depend on how
    // fast the network answers.
    virtual void waitIdle(double maxSeconds) = 0;

    // The client everyone uses; the libcurl one (started on first use) unless a test installed
    // another.
    static HttpClient& shared();
    static void setShared(HttpClient* client);  // nullptr restores the libcurl client
    // Stops the libcurl client's worker, if it was started: its unfinished requests are
    // abandoned and later ones fail at once. Called before the process exits, so that nothing
    // is still loading or using libcurl while the libraries' own exit handlers run.
    static void stopShared();
    // pump() of the shared client, if it has been used at all. The runners call it between
    // frames; `settle` first waits (up to 30 s) for every transfer in flight to finish.
    static void pumpShared(bool settle = false);
};

// libcurl on one worker thread that multiplexes every transfer; the thread starts with the
// first request, and the library is loaded with the first request that needs it, by send() (or
// on the worker, for a request whose address is found there; without the library, every such
// request ends in an error that says why). A request to an http://
// address with a numeric host (the game's own service on 127.0.0.1) needs none: it goes over a
// socket of its own, on a thread of its own. Answers larger than `maxBodyBytes` end in an
// error rather than filling memory.
class CurlHttpClient : public HttpClient {
  public:
    explicit CurlHttpClient(std::size_t maxBodyBytes = 4 << 20);
    ~CurlHttpClient() override;  // abandons unfinished transfers; their callbacks never run
    void stop();                 // the same, keeping the object: later requests fail at once
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    void send(HttpRequest request, Handler done) override;
    void pump() override;
    std::size_t outstanding() const override;
    void waitIdle(double maxSeconds) override;

    struct Transfer;  // one request in flight (defined in http.cpp)

  private:
    void run();
    void wake();  // with mutex_ held

    const std::size_t maxBody_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;  // signalled when a transfer finishes
    std::condition_variable work_;  // a request or the stop, before libcurl is loaded
    std::deque<std::unique_ptr<Transfer>> incoming_;   // sent, not yet picked up by the worker
    std::vector<std::unique_ptr<Transfer>> finished_;  // waiting for pump()
    std::size_t outstanding_ = 0;
    bool stop_ = false;
    std::atomic<bool> abandon_{false};  // set once the worker stops: transfers in flight end
    void* multi_ = nullptr;             // CURLM*
    std::thread worker_;
};

}  // namespace hv
