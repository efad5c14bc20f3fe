// The leaderboard service's HTTP/1.1 transport: an event-driven server on Boost.Beast and
// Boost.Asio with C++20 coroutines. It knows nothing of routes: it reads a request within its
// limits, hands it to a handler on a worker pool (storage calls block) and writes the answer.
//
// No client can hold it up: every connection waits in a coroutine, not a thread; the head and
// body of a request must arrive within one deadline that no byte renews; a kept-alive connection
// that sends nothing is closed after an idle timeout; beyond a cap on open connections a new one
// is answered 503 and closed at once; received bytes are counted against the limits as they
// arrive; a compressed body is refused before it is read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv::server {

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;    // the target without its query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string peer;  // the connection's remote address
    // The first header of that name (case-insensitive), or empty.
    std::string_view header(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string body;
    // When set, sent instead of `body`: an answer kept in memory and shared, not copied.
    std::shared_ptr<const std::string> sharedBody;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpLimits {
    std::string listen = "127.0.0.1";
    int port = 0;                        // 0: any free port
    int ioThreads = 2;                   // threads running the event loop
    int workers = 8;                     // threads running handlers
    std::size_t maxConnections = 10000;  // open at once; beyond that, 503 and closed
    int backlog = 4096;                  // the listen queue for bursts of connections
    double requestSeconds = 10;          // for the whole head and body of one request
    double idleSeconds = 5;              // a kept-alive connection waiting for its next request
    double writeSeconds = 10;            // for writing one answer
    std::size_t maxHeadBytes = 8192;
    std::size_t maxBodyBytes = 4096;
};

// Counters the service shows on /metrics.
struct HttpCounters {
    std::atomic<int64_t> open{0};       // connections open now
    std::atomic<uint64_t> accepted{0};  // connections taken
    std::atomic<uint64_t> overCap{0};   // connections refused beyond the cap
    std::atomic<uint64_t> timedOut{0};  // closed at a deadline or the idle timeout
};

class HttpServer {
  public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    // Answers what needs no storage (health checks, counters) on the event loop itself, which
    // spares the hop to a worker; empty for everything else.
    using QuickHandler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;
    // Called after every answer, the transport's own refusals included: the request (its body
    // may be empty), the status sent and the seconds from the end of the head to the answer.
    using Observer = std::function<void(const HttpRequest&, int status, double seconds)>;

    HttpServer(HttpLimits limits, Handler handler, QuickHandler quick, Observer observer);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the listening socket; returns the port, or -1 with `error` set.
    int bind(std::string& error);
    // Serves until stop(); blocks. Runs the event loop on the calling thread and ioThreads - 1
    // more.
    void run();
    // Ends run(): stops accepting, closes every connection. Safe from any thread, also before
    // run() starts (run() then returns at once).
    void stop();

    const HttpCounters& counters() const { return counters_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    HttpCounters counters_;
};

}  // namespace hv::server
