/*
 * Serves HTTP/1 with Asio coroutines. acceptLoop() takes connections up to a cap and starts a
 * session() for each, which reads a request, answers it and repeats while the connection is kept
 * alive. Answers come from the quick handler on an I/O thread or, when that declines, from the
 * main handler on the worker pool; malformed, oversized or unsupported requests are refused by the
 * session itself. Call bind(), then run(), which blocks until stop() has closed the acceptor and
 * the connections and the sessions have ended.
 */
#include "server/http_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace hv::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// Ignores case, as header names and coding names require. Equal sizes are checked first, so
// std::equal cannot run past b.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, which a plain char can hold, hence
               // the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Rewraps the same memory without copying, so the result lasts only as long as the parser or
// string behind it.
std::string_view view(beast::string_view s) {
    return {s.data(), s.size()};
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The texts go into the JSON unescaped, so they must hold no quotes, backslashes or control
// characters; the callers here pass literals.
HttpResponse errorAnswer(int status, const char* code, const char* message) {
    HttpResponse r;
    r.status = status;
    r.body = std::string("{\"error\":\"") + code + "\",\"errorMessage\":\"" + message + "\"}";
    return r;
}

// Keeps fractions: 0.25 becomes 250 ms.
std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(s));
}

// Runs `f` on the worker pool and resumes the coroutine on its own executor with the answer.
// The work guard keeps the event loop running while the answer is being made.
template <class F>
net::awaitable<HttpResponse> onWorkers(net::thread_pool& pool, F f) {
    // async_initiate turns the completion handler of the waiting coroutine into something that can
    // be awaited: calling the handler resumes the coroutine with the answer.
    return net::async_initiate<decltype(net::use_awaitable), void(HttpResponse)>(
        [&pool](auto handler, F f) {
            auto work = net::make_work_guard(net::get_associated_executor(handler));
            net::post(pool, [handler = std::move(handler), f = std::move(f),
                             work = std::move(work)]() mutable {
                HttpResponse answer;
                // An exception leaving a pool task would end the process, so a std::exception
                // becomes a 500 answer.
                try {
                    answer = f();
                } catch (const std::exception&) {
                    answer = errorAnswer(500, "InternalError", "the request failed");
                }
                // The executor is read before the guard moves into the second task. Posting back
                // to it, rather than calling the handler here, keeps session code off the pool
                // threads and on its own strand.
                auto ex = work.get_executor();
                net::post(ex, [handler = std::move(handler), answer = std::move(answer),
                               work = std::move(work)]() mutable { handler(std::move(answer)); });
            });
        },
        net::use_awaitable, std::move(f));
}

// The status line and header fields of an answer. Header values come from the service, never
// from a client. HTTP/1.1 keeps a connection open unless told otherwise, HTTP/1.0 the reverse.
std::string responseHead(const HttpResponse& r, std::size_t bodyBytes, bool keepAlive,
                         unsigned version) {
    // Content-Type, Connection and Content-Length are written here, so a service that also put
    // them in r.headers would send them twice.
    std::string head;
    head.reserve(128);
    head += version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    head += std::to_string(r.status);
    head += ' ';
    head += view(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(r.status))));
    head += "\r\nContent-Type: ";
    head += r.contentType;
    head += "\r\n";
    for (const auto& [name, value] : r.headers) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    if (!keepAlive && version >= 11) head += "Connection: close\r\n";
    if (keepAlive && version < 11) head += "Connection: keep-alive\r\n";
    head += "Content-Length: ";
    head += std::to_string(bodyBytes);
    head += "\r\n\r\n";
    return head;
}

// What the answer to a request the transport refuses itself is: the status and its reason.
struct Refused {
    // Zero means not refused; session() tests it after each stage.
    int status = 0;
    const char* code = "";
    const char* message = "";
};

// Sorts a failed read into one worth answering and one that is not. A zero status, as for a
// timeout or a reset, tells session() to close without a word.
Refused refusalFor(const error_code& ec) {
    // The size limits are tested first because they belong to the same error category as the
    // syntax errors below and would otherwise come out as 400.
    if (ec == http::error::body_limit)
        return {413, "RequestTooLarge", "the request body is too large"};
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return {431, "HeadersTooLarge", "the request head is too large"};
    // The parser's errors share one category, found here through bad_method. The three exceptions
    // mean the client stopped sending, not that it sent something malformed.
    if (ec.category() == make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message &&
        ec != http::error::need_more)
        return {400, "InvalidRequest", "the request is not valid HTTP"};
    return {};
}

}  // namespace

// The first match wins. An absent header and an empty one both give an empty view, which points
// into this request.
std::string_view HttpRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (sameText(k, name)) return v;
    return {};
}

struct HttpServer::Impl {
    HttpLimits limits;
    Handler handler;
    // Runs on an I/O thread, so time spent in it delays other connections; no value passes the
    // request on to handler.
    QuickHandler quick;
    Observer observer;
    // Lives in the HttpServer, not here.
    HttpCounters& counters;
    // Order matters: limits comes earlier because its thread counts are read while ioc and workers
    // are built, and ioc precedes the acceptor that is made from it and must be destroyed first.
    net::io_context ioc;
    tcp::acceptor acceptor;
    net::thread_pool workers;
    std::atomic<bool> stopping{false};

    // Every open connection, so that stop() can close them.
    struct Conn {
        explicit Conn(tcp::socket s) : stream(std::move(s)) {}
        beast::tcp_stream stream;
    };
    std::mutex connsMutex;
    // Weak, so that the list does not keep a connection alive; the session coroutine holds the
    // owning pointer. The raw pointer is just the key for erasing.
    std::unordered_map<Conn*, std::weak_ptr<Conn>> conns;

    Impl(HttpLimits l, Handler h, QuickHandler q, Observer o, HttpCounters& c)
        : limits(std::move(l)),
          handler(std::move(h)),
          quick(std::move(q)),
          observer(std::move(o)),
          counters(c),
          ioc(std::max(1, limits.ioThreads)),
          acceptor(ioc),
          workers(static_cast<std::size_t>(std::max(1, limits.workers))) {}

    net::awaitable<void> acceptLoop() {
        for (;;) {
            error_code ec;
            // Each socket gets its own strand, so the handlers of one connection do not run at the
            // same time even with several I/O threads.
            tcp::socket socket = co_await acceptor.async_accept(
                net::make_strand(ioc), net::redirect_error(net::use_awaitable, ec));
            if (ec) {
                if (stopping || !acceptor.is_open()) co_return;
                // Out of descriptors, say: wait a moment rather than spin.
                net::steady_timer pause(ioc, std::chrono::milliseconds(20));
                co_await pause.async_wait(net::redirect_error(net::use_awaitable, ec));
                continue;
            }
            ++counters.accepted;
            // This loop alone raises the count, so checking first and adding after cannot
            // overshoot the cap; session() lowers it when it ends.
            if (counters.open.load() >= static_cast<int64_t>(limits.maxConnections)) {
                refuseAtOnce(socket);
                continue;
            }
            ++counters.open;
            auto conn = std::make_shared<Conn>(std::move(socket));
            net::co_spawn(conn->stream.get_executor(), session(conn), net::detached);
        }
    }

    // Beyond the cap: a short answer written without waiting, then the connection is closed.
    void refuseAtOnce(tcp::socket& socket) {
        ++counters.overCap;
        // Built once and reused, so a flood costs no formatting.
        static const std::string answer = [] {
            const std::string body =
                R"({"error":"ServiceUnavailable","errorMessage":"too many connections; try again"})";
            return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                   "Retry-After: 1\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body;
        }();
        error_code ec;
        // Non-blocking with a single write attempt: a client that does not read cannot hold up the
        // accept loop. Errors are ignored, as the socket is closed either way.
        socket.non_blocking(true, ec);
        socket.write_some(net::buffer(answer), ec);
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }

    // The head is written out here and sent with the body in one gather write: the body (a
    // shared answer kept in memory, say) is never copied into a message of its own first.
    net::awaitable<bool> write(beast::tcp_stream& stream, const HttpResponse& r, bool keepAlive,
                               unsigned version) {
        // A shared body, when set, takes the place of r.body.
        const std::string& body = r.sharedBody ? *r.sharedBody : r.body;
        const std::string head = responseHead(r, body.size(), keepAlive, version);
        // The buffers only point at head and body. Both must stay alive until the write completes:
        // head sits in this coroutine's frame, and the caller keeps r while it waits.
        const std::array<net::const_buffer, 2> wire{net::buffer(head), net::buffer(body)};
        error_code ec;
        stream.expires_after(seconds(limits.writeSeconds));
        co_await net::async_write(stream, wire, net::redirect_error(net::use_awaitable, ec));
        if (ec == beast::error::timeout) ++counters.timedOut;
        co_return !ec;
    }

    // After refusing a request whose rest is unread: stop sending, then read and drop what the
    // client still sends for a moment, so that closing does not reset the connection before the
    // client has read the answer. Bounded in bytes and time.
    net::awaitable<void> drain(beast::tcp_stream& stream) {
        error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream.expires_after(std::chrono::seconds(1));
        char sink[4096];
        // Ends at 64 KB dropped, at the client's end of stream or another error, or when the
        // one-second deadline fires.
        for (std::size_t dropped = 0; dropped < 65536 && !ec;)
            dropped += co_await stream.async_read_some(net::buffer(sink),
                                                       net::redirect_error(net::use_awaitable, ec));
    }

    net::awaitable<void> session(std::shared_ptr<Conn> conn) {
        {
            // The inner scope releases the mutex before the first co_await; a lock held across one
            // could be released on another thread.
            std::lock_guard lock(connsMutex);
            conns.emplace(conn.get(), conn);
        }
        beast::tcp_stream& stream = conn->stream;
        error_code ec;
        // Fails if the client has already gone; the peer is then left empty.
        const auto remote = stream.socket().remote_endpoint(ec);
        const std::string peer = ec ? std::string() : remote.address().to_string();
        stream.socket().set_option(tcp::no_delay(true), ec);
        // Room for one whole request: the reads below never hold more than that.
        beast::flat_buffer buffer(limits.maxHeadBytes + limits.maxBodyBytes + 1024);
        // Tested after joining the list: stop() sets the flag before closeAll() walks the list, so
        // a connection that joined too late to be seen there finds the flag set here. The closed
        // stream makes the first read fail, and the session ends through the usual cleanup.
        if (stopping) stream.close();

        for (;;) {
            // Bytes left over from the last read are the start of a pipelined request, which is
            // parsed at once without the idle wait.
            if (buffer.size() == 0) {
                // Idle: waiting for the first bytes of the next request. A small first read
                // keeps a silent connection cheap (about 5 KB with its coroutine); a longer head
                // grows the buffer as it arrives.
                stream.expires_after(seconds(limits.idleSeconds));
                const std::size_t n = co_await stream.async_read_some(
                    buffer.prepare(std::min<std::size_t>(512, buffer.max_size())),
                    net::redirect_error(net::use_awaitable, ec));
                if (ec) {
                    if (ec == beast::error::timeout) ++counters.timedOut;
                    break;
                }
                buffer.commit(n);
            }
            // One deadline for the whole head and body, renewed by nothing.
            stream.expires_after(seconds(limits.requestSeconds));
            // A parser handles one message, so each request gets a new one; the buffer carries
            // over between them.
            http::request_parser<http::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
            parser.body_limit(limits.maxBodyBytes);
            co_await http::async_read_header(stream, buffer, parser,
                                             net::redirect_error(net::use_awaitable, ec));
            // Taken after the head is read, so the time given to the observer leaves out idle
            // waiting but includes the body, the handler and the write.
            const auto began = std::chrono::steady_clock::now();
            HttpRequest req;
            req.peer = peer;
            Refused refused;
            if (ec) {
                if (ec == beast::error::timeout) ++counters.timedOut;
                refused = refusalFor(ec);
                if (refused.status == 0) break;
            } else {
                const auto& head = parser.get();
                req.method = std::string(head.method_string());
                const std::string_view target = view(head.target());
                // "/spin?x=1" becomes "/spin"; with no '?' find() returns npos and the whole
                // target is kept.
                req.path = std::string(target.substr(0, target.find('?')));
                for (const auto& f : head)
                    req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
                const std::string_view encoding =
                    trimmed(view(head[http::field::content_encoding]));
                const std::string_view transfer =
                    trimmed(view(head[http::field::transfer_encoding]));
                if (!encoding.empty() && !sameText(encoding, "identity")) {
                    refused = {415, "UnsupportedMediaType",
                               "request bodies are accepted without content coding only"};
                } else if (!transfer.empty() && !sameText(transfer, "chunked")) {
                    refused = {501, "NotImplemented",
                               "the only transfer coding accepted is chunked"};
                } else if (parser.content_length() &&
                           *parser.content_length() > limits.maxBodyBytes) {
                    refused = {413, "RequestTooLarge", "the request body is too large"};
                }
            }
            if (refused.status == 0) {
                // Such a client holds its body back until told to go on. Asking only after the
                // checks above means a refused body need not be sent.
                if (sameText(trimmed(view(parser.get()[http::field::expect])), "100-continue")) {
                    http::response<http::empty_body> more{http::status::continue_, 11};
                    co_await http::async_write(stream, more,
                                               net::redirect_error(net::use_awaitable, ec));
                    if (ec) break;
                }
                // Goes on with the same parser, whose head is complete, so only the body is read.
                co_await http::async_read(stream, buffer, parser,
                                          net::redirect_error(net::use_awaitable, ec));
                if (ec) {
                    if (ec == beast::error::timeout) ++counters.timedOut;
                    refused = refusalFor(ec);
                    if (refused.status == 0) break;
                }
            }
            if (refused.status != 0) {
                // The rest of the request is not read: answer and close.
                const HttpResponse answer =
                    errorAnswer(refused.status, refused.code, refused.message);
                // Keep-alive is off because the unread rest would be taken for the next request.
                // The version is fixed at 11 since the head may not have been parsed, and for the
                // same reason the observer may see an empty method and path.
                co_await write(stream, answer, false, 11);
                if (observer) observer(req, answer.status, elapsed(began));
                co_await drain(stream);
                break;
            }
            // The request deadline must not run while the handler works; write() sets its own.
            stream.expires_never();
            req.body = std::move(parser.get().body());
            const bool keepAlive = parser.get().keep_alive() && !stopping;
            const unsigned version = parser.get().version();
            // (No co_await inside a conditional expression: GCC 12 destroys its temporaries
            // twice.)
            HttpResponse answer;
            // The worker task refers to req without copying it. That holds because this coroutine,
            // whose frame contains req, stays suspended until the answer is back.
            if (std::optional<HttpResponse> now = quick ? quick(req) : std::nullopt)
                answer = std::move(*now);
            else
                answer = co_await onWorkers(workers, [this, &req] { return handler(req); });
            const bool written = co_await write(stream, answer, keepAlive, version);
            // Called after the write, so a slow client lengthens the time reported, and it is
            // called even when the write failed.
            if (observer) observer(req, answer.status, elapsed(began));
            if (!written || !keepAlive || stopping) break;
        }
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream.close();
        {
            // Leaves the list before the count drops and the last owning pointer goes.
            std::lock_guard lock(connsMutex);
            conns.erase(conn.get());
        }
        --counters.open;
    }

    static double elapsed(std::chrono::steady_clock::time_point since) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    }

    void closeAll() {
        error_code ec;
        acceptor.close(ec);
        std::vector<std::shared_ptr<Conn>> open;
        {
            // Owning pointers are collected under the lock and used after it is released, so the
            // connections outlive the posts.
            std::lock_guard lock(connsMutex);
            for (auto& [_, weak] : conns)
                if (auto c = weak.lock()) open.push_back(std::move(c));
        }
        for (auto& c : open)
            net::post(c->stream.get_executor(), [c] { c->stream.close(); });
    }
};

HttpServer::HttpServer(HttpLimits limits, Handler handler, QuickHandler quick, Observer observer)
    : impl_(std::make_unique<Impl>(std::move(limits), std::move(handler), std::move(quick),
                                   std::move(observer), counters_)) {}

HttpServer::~HttpServer() {
    // run() must have returned before this, as it works on *impl_. Joining then waits for the
    // worker tasks already queued.
    stop();
    impl_->workers.join();
}

// Returns the port in use, which for a configured port 0 is the one the system picked, or -1 with
// the reason in error.
int HttpServer::bind(std::string& error) {
    Impl& m = *impl_;
    // Each connection is a descriptor: allow as many as the system lets this process have, and
    // keep the cap below that so the cap, not a failing accept, is what a flood meets.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
            ::getrlimit(RLIMIT_NOFILE, &files);
        }
        // Keeps 100 descriptors for everything else: with 1024 allowed, the cap is at most 924. At
        // 128 or fewer the configured cap stays, as too little would remain after subtracting.
        if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur > 128)
            m.limits.maxConnections =
                std::min<std::size_t>(m.limits.maxConnections, files.rlim_cur - 100);
    }
    error_code ec;
    const auto address = net::ip::make_address(m.limits.listen, ec);
    if (ec) {
        error = "cannot listen on '" + m.limits.listen + "': not an IP address";
        return -1;
    }
    const tcp::endpoint at(address, static_cast<unsigned short>(m.limits.port));
    m.acceptor.open(at.protocol(), ec);
    // Lets a restarted server take the port while old connections still linger in TIME_WAIT. Each
    // step runs only if the ones before it succeeded, so ec holds the first failure.
    if (!ec) m.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) m.acceptor.bind(at, ec);
    if (!ec) m.acceptor.listen(m.limits.backlog, ec);
    if (ec) {
        // The message is built before close(), which overwrites ec.
        error = "cannot listen on " + m.limits.listen + ":" + std::to_string(m.limits.port) + ": " +
                ec.message();
        m.acceptor.close(ec);
        return -1;
    }
    return m.acceptor.local_endpoint().port();
}

void HttpServer::run() {
    Impl& m = *impl_;
    if (m.stopping) return;
    net::co_spawn(m.ioc, m.acceptLoop(), net::detached);
    std::vector<std::thread> more;
    // Starts at 1 because the calling thread serves too: ioThreads of 4 makes three more.
    for (int i = 1; i < m.limits.ioThreads; ++i)
        more.emplace_back([&m] { m.ioc.run(); });
    m.ioc.run();
    for (auto& t : more)
        t.join();
}

void HttpServer::stop() {
    Impl& m = *impl_;
    // Only the first call does the work, so the destructor may call it again after an explicit
    // stop.
    if (m.stopping.exchange(true)) return;
    // Posted rather than run here, so stop() returns without waiting for connections to close, and
    // closeAll() runs on a thread inside run().
    net::post(m.ioc, [&m] { m.closeAll(); });
}

}  // namespace hv::server
