// The libcurl client against a real HTTP server on 127.0.0.1.
#include "platform/services/http.h"
#include "tests/doubles.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace hv {
namespace {

// An HTTP server with fixed routes, living on its own thread from construction to destruction. The
// kernel picks the port, so tests build their addresses with url() once the object exists.
class LocalServer {
  public:
    LocalServer() {
        server_.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("hi " + req.get_header_value("X-Who"), "text/plain");
        });
        server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 201;
            res.set_content(req.body, "application/json");
        });
        server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            // 400 ms is long enough to finish behind the quick routes and to overrun a 0.1 s
            // limit, yet well inside the 5 s the other requests allow.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            res.set_content("late", "text/plain");
        });
        // An answer of unknown length, sent in chunks.
        server_.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
                for (const char* part : {"one ", "two ", "three"})
                    sink.write(part, std::strlen(part));
                // done() ends the body. With no length announced, this is how the client learns
                // that "three" was the last piece.
                sink.done();
                return true;
            });
        });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            // Ten times the 10'000 limit that FailuresArriveAsErrors gives its client.
            res.set_content(std::string(100'000, 'x'), "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The socket listens from bind on, so clients may connect before the loop runs.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LocalServer() {
        // stop() makes listen_after_bind() return. Joining first would wait forever, and
        // destroying the thread unjoined would end the program.
        server_.stop();
        thread_.join();
    }
    // 127.0.0.1 is spoken to over the client's own socket; a name (localhost) through libcurl.
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port_) + path;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Pumps like the runner does between frames until `n` answers came (or 10 s passed).
void pumpUntil(HttpClient& client, const std::vector<HttpResponse>& got, std::size_t n) {
    // Running out of time is not reported here, so callers check the number of answers themselves
    // before indexing into them.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        // The callbacks run inside pump(), on this thread, which is how `got` grows between two
        // checks of the loop without a lock.
        client.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Both ways a request goes: a numeric address, and a name (through libcurl).
const char* const kHosts[] = {"127.0.0.1", "localhost"};

TEST(Http, SeveralOutstandingRequestsAnswerOnThePumpingThread) {
    for (const std::string host : kHosts) {
        SCOPED_TRACE(host);
        LocalServer server;
        CurlHttpClient client;
        std::vector<HttpResponse> got;
        std::vector<std::string> order;
        const auto main = std::this_thread::get_id();
        bool offThread = false;
        auto keep = [&](std::string label) {
            // `label` is captured by copy because the callback outlives this call of keep(); the
            // captured locals of the test are still there when it runs.
            return [&, label](const HttpResponse& r) {
                // Once set, the flag stays set, so a single callback on a wrong thread is enough
                // to fail the test.
                offThread |= std::this_thread::get_id() != main;
                order.push_back(label);
                got.push_back(r);
            };
        };
        // The slow request goes first on purpose: a client that worked through its requests one by
        // one would deliver it first, not last.
        client.send({"GET", server.url("/slow", host), {}, {}, 5}, keep("slow"));
        client.send({"GET", server.url("/hello", host), {{"X-Who", "court"}}, {}, 5},
                    keep("hello"));
        client.send({"POST",
                     server.url("/echo", host),
                     {{"Content-Type", "application/json"}},
                     "{\"a\":1}",
                     5},
                    keep("echo"));
        client.send({"GET", server.url("/chunked", host), {}, {}, 5}, keep("chunked"));
        EXPECT_EQ(client.outstanding(), 4u);
        // Nothing is delivered until the main thread pumps.
        client.waitIdle(10);
        EXPECT_TRUE(got.empty());
        pumpUntil(client, got, 4);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_FALSE(offThread);
        EXPECT_EQ(order.back(), "slow");  // the slow one did not hold up the others
        // The quick answers may arrive in any order, so each is found by its label. `order` and
        // `got` grow together in the callback, so index i means the same request in both.
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (order[i] == "hello") {
                EXPECT_EQ(got[i].status, 200);
                EXPECT_EQ(got[i].body, "hi court");
            }
            if (order[i] == "echo") {
                EXPECT_EQ(got[i].status, 201);
                EXPECT_EQ(got[i].body, "{\"a\":1}");
            }
            if (order[i] == "chunked") {
                EXPECT_EQ(got[i].status, 200);
                EXPECT_EQ(got[i].body, "one two three");
            }
        }
        EXPECT_EQ(client.outstanding(), 0u);
    }
}

// A request's base address is found by the client's worker, once per request, before the
// transfer (finding it may start a service: the main thread does not wait for that).
TEST(Http, TheBaseAddressIsFoundOffTheMainThread) {
    LocalServer server;
    CurlHttpClient client;
    const auto main = std::this_thread::get_id();
    // The base callback runs on another thread than the test, so what it writes has to be atomic.
    // `got` needs no such care, being filled while pumping.
    std::atomic<int> asked{0};
    std::atomic<bool> onMain{false};
    std::vector<HttpResponse> got;
    auto keep = [&](const HttpResponse& r) { got.push_back(r); };
    for (const char* path : {"/hello", "/echo"}) {
        HttpRequest r;
        r.method = path == std::string("/echo") ? "POST" : "GET";
        r.url = path;
        // Set for the GET as well, where the /hello route ignores it; /echo sends it back.
        r.body = "b";
        r.base = [&] {
            ++asked;
            onMain = onMain || std::this_thread::get_id() == main;
            return server.url("");
        };
        client.send(std::move(r), keep);
    }
    HttpRequest none;
    none.url = "/hello";
    none.base = [] { return std::string(); };  // no service: no address at all
    client.send(std::move(none), keep);
    pumpUntil(client, got, 3);
    ASSERT_EQ(got.size(), 3u);
    // One call for each of the two requests that share this callback; the third has a base of its
    // own that does not count.
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(onMain);
    // Answers are told apart by content, since their order is not fixed. "hi " ends in a blank
    // because no X-Who header was sent, and status 0 with an error text marks a request that got
    // no HTTP answer.
    int answered = 0, failed = 0;
    for (const HttpResponse& r : got) {
        if (r.status == 200 && r.body == "hi ") ++answered;
        if (r.status == 201 && r.body == "b") ++answered;
        if (r.status == 0 && !r.error.empty()) ++failed;
    }
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(failed, 1);
}

TEST(Http, FailuresArriveAsErrors) {
    for (const std::string host : kHosts) {
        SCOPED_TRACE(host);
        LocalServer server;
        // The argument caps the size of an answer: /big with its 100,000 bytes goes over it, the
        // other routes stay far below.
        CurlHttpClient client(10'000);
        // A port bound but not listening refuses connections.
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in `addr` is still 0, so the kernel chooses a free one. The socket stays open
        // until the answers are in, which keeps another program from taking that port and
        // accepting the connection.
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
        const int freePort = ntohs(addr.sin_port);
        struct Case {
            HttpRequest request;
            std::string why;
        };
        // The order matters: the checks below use positions 2 (too big) and 4 (the 404), and the
        // loop over failures relies on the one real answer being last.
        const std::vector<Case> cases = {
            {{"GET", server.url("/slow", host), {}, {}, 0.1}, "timeout"},
            {{"GET", "http://" + host + ":" + std::to_string(freePort) + "/", {}, {}, 5},
             "refused"},
            {{"GET", server.url("/big", host), {}, {}, 5}, "too big"},
            {{"GET", "file:///etc/passwd", {}, {}, 5}, "not http"},
            {{"GET", server.url("/missing", host), {}, {}, 5}, "404 is an answer"},
        };
        std::vector<HttpResponse> got(cases.size());
        std::size_t n = 0;
        // pumpUntil() counts by size, and `got` already has its full size so that each callback
        // can fill its own slot. This second list starts empty and grows by one for each answer.
        std::vector<HttpResponse> counter;
        for (std::size_t i = 0; i < cases.size(); ++i)
            client.send(cases[i].request, [&, i](const HttpResponse& r) {
                got[i] = r;
                ++n;
                counter.push_back(r);
            });
        pumpUntil(client, counter, cases.size());
        ASSERT_EQ(n, cases.size());
        // Stops one short of the end: with five cases it covers 0 to 3, the requests that must
        // fail without an HTTP status.
        for (std::size_t i = 0; i + 1 < cases.size(); ++i) {
            EXPECT_FALSE(got[i].error.empty()) << cases[i].why;
            EXPECT_EQ(got[i].status, 0) << cases[i].why;
            EXPECT_FALSE(got[i].ok()) << cases[i].why;
        }
        EXPECT_NE(got[2].error.find("larger than"), std::string::npos);
        EXPECT_TRUE(got[4].error.empty());
        ::close(sock);
        EXPECT_EQ(got[4].status, 404);
    }
}

TEST(Http, FakeDeliversOnlyWhenPumped) {
    FakeHttpClient fake;
    HttpClient::setShared(&fake);
    std::vector<HttpResponse> got;
    HttpClient::shared().send({"GET", "http://example.invalid/x", {}, {}, 1},
                              [&](const HttpResponse& r) { got.push_back(r); });
    ASSERT_EQ(fake.sent.size(), 1u);
    // respond() hands the fake an answer for the request sent above, but the callback waits for
    // pumpShared(), as with the real client.
    EXPECT_TRUE(fake.respond({200, "yes", ""}));
    EXPECT_TRUE(got.empty());
    HttpClient::pumpShared();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "yes");
    // `fake` is a local, so the shared slot must let go of it before the test returns, or later
    // users would reach a destroyed object.
    HttpClient::setShared(nullptr);
}

}  // namespace
}  // namespace hv
