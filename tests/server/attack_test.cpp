// The leaderboard service against hostile and broken clients, over raw TCP on 127.0.0.1: every
// case is refused the way a public service must, and none holds anyone else up.
#include <gtest/gtest.h>
#include <algorithm>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/service.h"
#include "tests/server/process.h"
#include "tests/server/raw_client.h"
#include "tests/support.h"

namespace hv::server {
namespace {

using nlohmann::json;

// These tests build request bytes by hand, send them to a real Service through raw TCP clients,
// and judge it by the status it answers, its metrics and its log files. The usual path is
// quickConfig(), then start(), then one RawClient per connection, with healthProbe() showing that
// other clients are still served. Each test makes its temporary directory before its service, so
// the service is destroyed while its data and log files still exist. The TrustedProxies tests work
// differently: one calls AddressRange directly, the other runs the service program and reads why
// it refused to start.
const std::string kLogin = R"({"customId":"install-secret-0000000000-1","createAccount":true})";

// `headers` is pasted in as it stands, so each header in it must end with its own CRLF. `declared`
// lets Content-Length differ from the body: post("/v1/login", "", "", 5000) promises 5000 bytes
// and sends none, while npos, the default, declares the body's true size.
std::string post(const std::string& path, const std::string& headers, const std::string& body,
                 std::size_t declared = std::string::npos) {
    return "POST " + path + " HTTP/1.1\r\nHost: test\r\n" + headers + "Content-Length: " +
           std::to_string(declared == std::string::npos ? body.size() : declared) + "\r\n\r\n" +
           body;
}

struct Running {
    std::unique_ptr<Service> service;
    int port = 0;
};

// EXPECT is used because gtest's ASSERT macros return without a value and so work only in void
// functions. After a failed start the caller therefore still gets a Running, with a port that is
// not positive.
Running start(const ServiceConfig& c) {
    Running r;
    r.service = std::make_unique<Service>(c);
    std::string error;
    r.port = r.service->startInBackground(error);
    EXPECT_GT(r.port, 0) << error;
    return r;
}

// The half-second limits keep the timeout cases short. A test that holds connections open for
// longer must raise idleSeconds itself.
ServiceConfig quickConfig(const test::TempDir& dir) {
    ServiceConfig c;
    c.dataDir = dir.path();
    c.logFile = dir / "leaderboard.log";
    c.accessLogFile = dir / "access.log";
    c.requestSeconds = 0.5;
    c.idleSeconds = 0.5;
    return c;
}

// Opens a new connection for every probe, so a 200 shows that the service both accepts and answers
// at that moment.
int healthProbe(int port) {
    test::RawClient probe(port);
    probe.send("GET /v1/health HTTP/1.1\r\nHost: test\r\n\r\n");
    return probe.status();
}

TEST(LeaderboardAttacks, EachIsRefusedAndNoneStallsTheService) {
    test::TempDir dir;
    auto run = start(quickConfig(dir));
    // Chunk sizes are hexadecimal: 1000 is 4096 bytes and 10 is 16, so the body comes to 4112. No
    // total is declared anywhere, so the service can only find the excess by adding up the chunks
    // as they come.
    std::string chunkedOver =
        "POST /v1/login HTTP/1.1\r\nHost: test\r\n"
        "Transfer-Encoding: chunked\r\n\r\n1000\r\n" +
        std::string(4096, 'x') + "\r\n10\r\n" + std::string(16, 'x') + "\r\n0\r\n\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        int status;         // 0: closed without an answer
        bool slow = false;  // sent one byte every 50 ms
    };
    // Three cases expect status 0, and the timeout count at the end of the test relies on that
    // number, so adding or removing one changes it too. The NUL case gives its string an explicit
    // length of 8, since a plain literal would end at the NUL and send none of the garbage.
    const std::vector<Case> cases = {
        {"a plain login", post("/v1/login", "", kLogin), 200},
        {"identity coding is no coding",
         post("/v1/login", "Content-Encoding: identity\r\n", kLogin), 200},
        // Refused on the head alone: the body is never sent.
        {"a brotli body", post("/v1/login", "Content-Encoding: br\r\n", "", 841), 415},
        {"a gzip body", post("/v1/login", "Content-Encoding: gzip\r\n", "\x1f\x8b\x08\x00"), 415},
        {"codings in a list", post("/v1/login", "Content-Encoding: identity, gzip\r\n", kLogin),
         415},
        {"a compressed transfer coding",
         "POST /v1/login HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"both a length and chunks", post("/v1/login", "Transfer-Encoding: chunked\r\n", ""), 400},
        {"a declared length over the limit", post("/v1/login", "", "", 5000), 413},
        {"chunks adding up to more than the limit", chunkedOver, 413},
        {"JSON, a NUL and garbage", post("/v1/login", "", kLogin + std::string("\0garbage", 8)),
         400},
        {"JSON and trailing bytes", post("/v1/login", "", kLogin + " x"), 400},
        {"two JSON values", post("/v1/login", "", kLogin + kLogin), 400},
        {"a head over 8 KB",
         "GET /v1/health HTTP/1.1\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n", 431},
        {"no HTTP at all", "HELLO THERE\r\n\r\n", 400},
        {"a head sent one byte at a time",
         "GET /v1/health HTTP/1.1\r\nHost: test\r\nX-Pad: " + std::string(40, 'a'), 0, true},
        {"a body sent one byte at a time", post("/v1/login", "", kLogin), 0, true},
        {"a connection that sends nothing", "", 0},
    };
    // All cases run in turn against the same service, so damage done by one shows up in those
    // after it.
    for (const Case& c : cases) {
        test::RawClient client(run.port);
        ASSERT_TRUE(client.connected());
        if (!c.slow) {
            // For the silent case this sends an empty string, and the expected 0 then comes from
            // the service closing the idle connection.
            client.send(c.bytes);
        } else {
            // Far slower than the deadline allows; others are answered meanwhile.
            for (std::size_t i = 0; i < c.bytes.size() && client.send(c.bytes.substr(i, 1)); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // Four bytes have gone out by now, after about 200 ms, so the slow connection is
                // still within its half second while the probe is answered.
                if (i == 3) {
                    EXPECT_EQ(healthProbe(run.port), 200) << c.what;
                }
            }
        }
        EXPECT_EQ(client.status(), c.status) << c.what << ": " << client.lastBody();
        if (c.status >= 400) {
            // Parsing with exceptions off turns a body that is not JSON into a discarded value,
            // for which contains() is false, so a bad body fails the check instead of throwing.
            EXPECT_TRUE(json::parse(client.lastBody(), nullptr, false).contains("error")) << c.what;
        }
    }
    EXPECT_EQ(healthProbe(run.port), 200);
    // The three silent or slow connections time out; the server counts the last one as it
    // closes it, which may come a moment after the client has seen the close.
    const auto timedOut = [&] {
        const std::string m = run.service->metrics();
        // The leading newline and trailing space pin the match to the line that holds the value,
        // not to a comment line that mentions the name. A missing series gives -1, which cannot be
        // mistaken for a count of zero.
        const std::string name = "\nhoopvale_connections_timed_out_total ";
        const auto at = m.find(name);
        return at == std::string::npos ? -1 : std::atoi(m.c_str() + at + name.size());
    };
    // Waits up to about 2 s for the count to reach three. The check after it asks for exactly
    // three, so a connection wrongly counted as timed out fails as well.
    for (int i = 0; i < 200 && timedOut() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(timedOut(), 3) << run.service->metrics();
}

TEST(LeaderboardAttacks, BeyondTheConnectionCapNewConnectionsAreRefusedAtOnce) {
    test::TempDir dir;
    ServiceConfig c = quickConfig(dir);
    // The held connections sit idle while the fourth is tried. With the half second from
    // quickConfig() they could time out and make room for it.
    c.idleSeconds = 30;
    c.maxConnections = 3;
    auto run = start(c);
    // Held by pointer so that pop_back() below can end one connection while the others stay open.
    std::vector<std::unique_ptr<test::RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<test::RawClient>(run.port));
        // Known to be open once it has been answered.
        held.back()->send("GET /v1/health HTTP/1.1\r\nHost: test\r\n\r\n");
        ASSERT_EQ(held.back()->status(), 200);
    }
    test::RawClient fourth(run.port);
    // The fourth client has sent nothing, so the 503 answers the connection itself and not a
    // request.
    EXPECT_EQ(fourth.status(), 503);
    // Read without polling, so the test relies on the refusal being counted by the time the client
    // has its 503.
    EXPECT_NE(run.service->metrics().find("hoopvale_connections_refused_total 1"),
              std::string::npos);
    held.pop_back();
    // The server sees the close a moment later; then there is room again.
    int status = 0;
    // Each probe is a new connection that gets 503 while the cap is still reached; the first 200
    // ends the loop.
    for (int i = 0; i < 100 && status != 200; ++i)
        status = healthProbe(run.port);
    EXPECT_EQ(status, 200);
}

TEST(LeaderboardAttacks, ForwardedAddressesCountOnlyFromATrustedProxy) {
    // Every login comes from the same peer address with the same customId, so only the forwarded
    // header can make two requests count as different clients.
    auto loginFrom = [](int port, const std::string& forwarded) {
        test::RawClient client(port);
        client.send(post("/v1/login", forwarded, kLogin));
        return client.status();
    };
    struct Case {
        std::vector<std::string> trusted;  // --trusted-proxy values
        std::vector<std::string> headers;  // one request each, in order
        std::vector<int> statuses;
        std::string firstClient;  // as the access log names it
    };
    // One request per address per burst: a second from the same client is refused.
    const std::vector<Case> cases = {
        // Trusted (the peer lies in a trusted network): each forwarded client has its own
        // bucket.
        {{"127.0.0.0/8"},
         {"X-Forwarded-For: 10.0.0.1\r\n", "X-Forwarded-For: 10.0.0.2\r\n",
          "X-Forwarded-For: 10.0.0.1\r\n"},
         {200, 200, 429},
         "10.0.0.1"},
        // What a client wrote before the proxy's own entry changes nothing.
        {{"127.0.0.1"},
         {"X-Forwarded-For: 10.0.0.7, 10.0.0.3\r\n", "X-Forwarded-For: 10.0.0.8, 10.0.0.3\r\n",
          "X-Forwarded-For: 10.0.0.9\r\nX-Forwarded-For: 10.0.0.3\r\n"},
         {200, 429, 429},
         "10.0.0.3"},
        // A chain of trusted proxies: the first untrusted hop from the right is the client.
        {{"127.0.0.1", "10.0.0.0/24"},
         {"X-Forwarded-For: 192.0.2.5, 10.0.0.3\r\n", "X-Forwarded-For: 192.0.2.6, 10.0.0.4\r\n",
          "X-Forwarded-For: 192.0.2.5, 10.0.1.4\r\n"},
         {200, 200, 200},
         "192.0.2.5"},
        // Untrusted: the header is ignored, every request counts on the peer's address.
        {{"10.0.0.0/8", "::1"},
         {"X-Forwarded-For: 10.0.0.1\r\n", "X-Forwarded-For: 10.0.0.2\r\n"},
         {200, 429},
         "127.0.0.1"},
    };
    for (const Case& k : cases) {
        test::TempDir dir;
        ServiceConfig c = quickConfig(dir);
        c.addressRate = 0.001;
        c.addressBurst = 1;
        c.trustedProxies = k.trusted;
        // A new service and directory for each case, so that no bucket is already spent and the
        // access log holds this case's requests alone.
        auto run = start(c);
        std::vector<int> got;
        for (const auto& h : k.headers)
            got.push_back(loginFrom(run.port, h));
        // Comparing the whole vectors also ties each status to its request's place in the order.
        EXPECT_EQ(got, k.statuses) << k.headers[0] << " trusting " << k.trusted[0];
        run.service->stop();
        // The access log names the client the limit counted. Its lines come in the order the
        // answers were logged, which the service's threads may swap for requests close together,
        // so the first request's client is looked for on any line.
        std::ifstream in(dir / "access.log");
        std::string line;
        std::vector<std::string> clients;
        while (std::getline(in, line))
            clients.push_back(json::parse(line, nullptr, false).value("client", ""));
        EXPECT_NE(std::find(clients.begin(), clients.end(), k.firstClient), clients.end())
            << k.firstClient << " is not in the access log";
    }
}

TEST(TrustedProxies, AnAddressOrNetworkHoldsExactlyItsAddresses) {
    struct Case {
        const char* range;
        const char* address;
        bool inside;
    };
    const Case cases[] = {
        {"10.1.2.3", "10.1.2.3", true},
        {"10.1.2.3", "10.1.2.4", false},
        {"10.0.0.0/8", "10.255.255.255", true},
        {"10.0.0.0/8", "11.0.0.0", false},
        {"192.168.4.0/22", "192.168.7.255", true},
        {"192.168.4.0/22", "192.168.8.0", false},
        {"172.16.0.0/12", "172.31.0.1", true},
        {"172.16.0.0/12", "172.32.0.1", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "::1", false},              // an IPv4 network never holds an IPv6 address
        {"10.0.0.0/8", "::ffff:10.9.9.9", true},  // IPv4 written as IPv6 is IPv4
        {"::ffff:10.0.0.0/104", "10.3.3.3", true},
        {"::ffff:10.0.0.0/104", "11.3.3.3", false},
        {"fd00::/8", "fd12:3456::1", true},
        {"fd00::/8", "fe80::1", false},
        {"2001:db8::/33", "2001:db8:7fff::1", true},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {"::/0", "2001:db8::1", true},
        {"::/0", "10.0.0.1", false},
        {"10.0.0.0/8", "not an address", false},
    };
    for (const Case& k : cases) {
        std::string problem;
        const auto range = AddressRange::parse(k.range, problem);
        // Must be an ASSERT, since the next line dereferences the result, which is empty when the
        // form was refused.
        ASSERT_TRUE(range) << k.range << ": " << problem;
        EXPECT_EQ(range->contains(k.address), k.inside) << k.range << " " << k.address;
    }
}

TEST(TrustedProxies, ABadFormIsRefusedAtStartWithItsReason) {
    struct Case {
        const char* form;
        // A part of the message that must appear in the program's output, not the whole of it.
        const char* reason;
    };
    const Case cases[] = {
        {"proxy.example", "neither an IP address nor a network"},
        {"10.0.0", "neither an IP address nor a network"},
        {"/8", "neither an IP address nor a network"},
        {"fe80::1%eth0", "neither an IP address nor a network"},
        {"10.0.0.0/33", "from 0 to 32"},
        {"10.0.0.0/", "from 0 to 32"},
        {"10.0.0.0/-8", "from 0 to 32"},
        {"10.0.0.0/8/8", "from 0 to 32"},
        {"fd00::/129", "from 0 to 128"},
        {"::ffff:10.0.0.0/95", "from 96 to 128"},
        {"10.0.0.1/8", "the network is 10.0.0.0/8"},
        {"fd00::1/64", "the network is fd00::/64"},
    };
    for (const Case& k : cases) {
        test::TempDir dir;
        const std::string out = (dir / "out.txt").string();
        // A valid proxy comes before the bad one, so the refusal has to single out the right
        // value. Process sends both standard output and standard error to the file, so the message
        // is found on either.
        test::Process service(
            {HOOPVALE_LEADERBOARD_BIN, "--port", "0", "--data-dir", dir.path().string(),
             "--trusted-proxy", "127.0.0.1", "--trusted-proxy", k.form},
            out);
        ASSERT_TRUE(service.started());
        // wait() blocks until the program ends by itself and returns the raw wait status. That is
        // why WIFEXITED comes first below: death by a signal must not pass for exit code 1.
        const int status = service.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << k.form;
        std::ifstream in(out);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(std::string("--trusted-proxy '") + k.form + "'"), std::string::npos)
            << text;
        EXPECT_NE(text.find(k.reason), std::string::npos) << text;
    }
}

TEST(LeaderboardAttacks, AccessLogAndMetricsHoldNoTicketOrId) {
    test::TempDir dir;
    auto run = start(quickConfig(dir));
    // One connection carries all three requests, which is why the metrics must show exactly one
    // open connection.
    test::RawClient client(run.port);
    client.send(post("/v1/login", "", kLogin));
    ASSERT_EQ(client.status(), 200);
    const json login = json::parse(client.lastBody());
    const std::string ticket = login["sessionTicket"], id = login["playerId"];
    client.send(post("/v1/leaderboard", "Authorization: Bearer " + ticket + "\r\n",
                     R"({"statistic":"Hoopvale Leaderboard"})"));
    ASSERT_EQ(client.status(), 200);
    client.send("GET /metrics HTTP/1.1\r\nHost: test\r\n\r\n");
    ASSERT_EQ(client.status(), 200);
    const std::string metrics = client.lastBody();
    // The +Inf bucket of a Prometheus histogram counts every request however long it took, so its
    // value of 1 does not depend on timing.
    for (const char* series :
         {"hoopvale_http_requests_total{route=\"/v1/login\",status=\"200\"} 1",
          "hoopvale_http_request_duration_seconds_bucket{route=\"/v1/leaderboard\",le=\"+Inf\"} 1",
          "hoopvale_open_connections 1", "hoopvale_rate_limited_total{by=\"ticket\"} 0"})
        EXPECT_NE(metrics.find(series), std::string::npos) << series << "\n" << metrics;
    // Stopped first, so that the logs are read when no request can add to them.
    run.service->stop();
    for (const char* file : {"access.log", "leaderboard.log"}) {
        std::ifstream in(dir / file);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find(ticket), std::string::npos) << file;
        EXPECT_EQ(text.find(id), std::string::npos) << file;
        // The beginning of the customId in kLogin, so even a shortened form of it in a log fails
        // the test.
        EXPECT_EQ(text.find("install-secret"), std::string::npos) << file;
    }
    std::ifstream in(dir / "access.log");
    std::vector<std::string> paths;
    for (std::string line; std::getline(in, line);)
        paths.push_back(json::parse(line).value("path", "") + " " +
                        std::to_string(json::parse(line).value("status", 0)));
    // The exact list can be expected in order because each answer was read before the next request
    // was sent. It also shows that the request for the metrics is itself logged.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/v1/login 200", "/v1/leaderboard 200", "/metrics 200"}));
}

}  // namespace
}  // namespace hv::server
