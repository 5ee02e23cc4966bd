/*
 * Tests the HTTP client in two stages: first the pure text work of splitting URLs and building
 * request heads, then whole exchanges over loopback. In an exchange a server thread accepts one
 * connection, records the request and sends a prepared answer while the test thread runs the
 * client. The recorded request may be read only after the join, which is the sole synchronisation
 * between the two threads. Return values tell the outcomes apart: a byte count for an answer, -1
 * for silence and 0 for a request that was not sent.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "Config/Utils/HttpClient.h"
#include "net_test_support.h"

using namespace felmar;
using namespace utiltest;
using namespace std::chrono_literals;

namespace {

TEST(HttpUrl, SplitsHostPathAndPort) {
    struct Case {
        const char* url;
        const char* host;
        const char* path;
        int port;
    } cases[] = {
        {"http://example.org", "example.org", "", 80},
        {"http://10.1.2.3:8080/api/v1/state?id=7&x=y", "10.1.2.3:8080", "api/v1/state?id=7&x=y", 8080},
        {"example.org/a", "example.org", "a", 80},  // no scheme: split from the first character
        {"https://secure.example/x", "secure.example", "x", 80},
        {"http://h:81/", "h:81", "", 81},
    };
    for (const auto& c : cases) {
        // The host keeps its port suffix, while the path loses its leading slash. The port falls
        // back to 80 for https too, as the scheme does not choose it.
        EXPECT_EQ(HttpClient::getHostAddrFromUrl(c.url), c.host) << c.url;
        EXPECT_EQ(HttpClient::getParamFromUrl(c.url), c.path) << c.url;
        EXPECT_EQ(HttpClient::getPortFromUrl(c.url), c.port) << c.url;
    }
    // Four digit groups are taken as they stand; names with letters are looked up.
    EXPECT_EQ(HttpClient::getIpFromUrl("http://999.1.2.3/x"), "999.1.2.3");
    EXPECT_EQ(HttpClient::getIpFromUrl("http://localhost:9/x"), "127.0.0.1");
    // The .invalid domain is reserved and does not resolve, so a failed lookup shows as an empty
    // string.
    EXPECT_EQ(HttpClient::getIpFromUrl("http://a.b.c.invalid/x"), "");
    EXPECT_EQ(HttpClient::getIpFromUrl("http://h/x"), "");  // under two characters
    // A URL over 1023 characters is split on its first 1023.
    const std::string longUrl = "http://h1/" + std::string(2000, 'p');
    EXPECT_EQ(HttpClient::getParamFromUrl(longUrl.c_str()).size(), 1023u - 10u);
}

TEST(HttpUrl, RequestHeads) {
    // An empty path is sent as "/", and a null body adds no content headers.
    EXPECT_EQ(HttpClient::httpHeadCreate("GET", "http://example.org", nullptr, 0),
              "GET / HTTP/1.1\r\nAccept: */*\r\nAccept-Language: English\r\nUser-Agent: Mozilla/4.0\r\n"
              "Host: example.org\r\n\r\n");
    const std::string post = HttpClient::httpHeadCreate("POST", "http://h1:8080/a/b?q=1", "{\"a\":1}", 7);
    EXPECT_EQ(post,
              "POST /a/b?q=1 HTTP/1.1\r\nAccept: */*\r\nAccept-Language: English\r\nUser-Agent: Mozilla/4.0\r\n"
              "Host: h1:8080\r\nContent-type:application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
    // A short length statement neither cuts the body nor leaves Content-Length wrong.
    EXPECT_NE(
        HttpClient::httpHeadCreate("POST", "http://h1/", "0123456789", 3).find("Content-Length: 10\r\n\r\n0123456789"),
        std::string::npos);
}

// One exchange with a loopback server that records the request and answers.
struct Exchange {
    std::string request;
    std::thread server;
    // The listener is captured by reference and must outlive the thread; the answer is copied, so
    // a temporary is fine.
    void serve(Listener& l, std::string answer, bool withBody, std::chrono::milliseconds delay = 0ms) {
        server = std::thread([this, &l, answer, withBody, delay] {
            int c = l.accept(3000);
            if (c < 0) return;
            request = read_until(c, "\r\n\r\n", 2000);
            if (withBody) {
                auto p = request.find("Content-Length: ");
                // The 16 skips the text "Content-Length: " to reach the digits.
                size_t want = p == std::string::npos ? 0 : std::strtoul(request.c_str() + p + 16, nullptr, 10);
                size_t have = request.size() - request.find("\r\n\r\n") - 4;
                // The body may arrive together with the head or after it, so only the part still
                // lacking is read.
                if (have < want) request += read_until(c, std::string(), 500).substr(0, want - have);
            }
            std::this_thread::sleep_for(delay);
            if (!answer.empty()) send_all(c, answer);
            // The connection is held open briefly so that the client sees the answer before the
            // close.
            std::this_thread::sleep_for(100ms);
            ::close(c);
        });
    }
    // Every exchange that was served must be joined, because destroying a joinable std::thread
    // ends the program.
    void join() { server.join(); }
};

class Http : public LogFiles {};

TEST_F(Http, GetAndPostToALoopbackServer) {
    Listener l;
    const std::string base = "http://127.0.0.1:" + std::to_string(l.port());
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    HttpClient http;
    char ans[256];

    Exchange get;
    get.serve(l, reply, false);
    int n = http.httpGet((base + "/status?x=1").c_str(), ans, sizeof(ans));
    get.join();
    // A failed call returns a negative count, which must not reach the string constructor as a
    // length.
    EXPECT_EQ(std::string(ans, n > 0 ? n : 0), reply);
    EXPECT_EQ(get.request.substr(0, get.request.find("\r\n")), "GET /status?x=1 HTTP/1.1");
    EXPECT_NE(get.request.find("\r\nHost: 127.0.0.1:" + std::to_string(l.port()) + "\r\n"), std::string::npos);
    // The client closes its socket after each request, so the same object can be used again below.
    EXPECT_EQ(http.socketFd(), -1);

    Exchange post;
    post.serve(l, reply, true);
    const char* body = "{\"station\":\"ABCD\"}";
    // 18 is the exact length of the body text.
    n = http.httpPost((base + "/put").c_str(), body, 18, ans, sizeof(ans));
    post.join();
    EXPECT_EQ(n, static_cast<int>(reply.size()));
    EXPECT_EQ(post.request.substr(0, post.request.find("\r\n")), "POST /put HTTP/1.1");
    EXPECT_NE(post.request.find("Content-Length: 18\r\n"), std::string::npos);
    EXPECT_EQ(post.request.substr(post.request.size() - 18), body);
}

TEST_F(Http, AnswerIsCutAtCapacityAndSilenceGivesMinusOne) {
    Listener l;
    const std::string url = "http://127.0.0.1:" + std::to_string(l.port()) + "/";
    HttpClient http;
    char ans[8];
    Exchange big;
    big.serve(l, std::string(100, 'x'), false);
    // The count equals the buffer size, which leaves no room for a terminating zero; callers must
    // go by the count.
    EXPECT_EQ(http.httpGet(url.c_str(), ans, sizeof(ans)), 8);
    big.join();

    Exchange silent;
    // The server stays quiet for 2.5 s, longer than the client's wait of about 2 s, so the client
    // gives up by itself and not because the connection closed.
    silent.serve(l, std::string(), false, 2500ms);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(http.httpGet(url.c_str(), ans, sizeof(ans)), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1900ms);
    silent.join();
}

TEST_F(Http, RefusedRequestsSendNothing) {
    Listener l;
    HttpClient http;
    char ans[64];
    // Capture has to start before the first refused request, since the messages are checked
    // together at the end.
    testing::internal::CaptureStdout();
    const std::string secure = "https://127.0.0.1:" + std::to_string(l.port()) + "/x";
    EXPECT_EQ(http.httpGet(secure.c_str(), ans, sizeof(ans)), 0);
    // The scheme is matched without regard to case.
    EXPECT_EQ(http.httpPost("HTTPS://127.0.0.1/x", "{}", 2, ans, sizeof(ans)), 0);
    EXPECT_EQ(http.httpGet("http://no-such-host.invalid/x", ans, sizeof(ans)), 0);
    // Nothing is expected to listen on this port, so the connection is refused after the address
    // was resolved.
    const std::string closed = "http://127.0.0.1:" + std::to_string(free_port()) + "/x";
    EXPECT_EQ(http.httpGet(closed.c_str(), ans, sizeof(ans)), 0);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(l.accept(100), -1);  // the https request never reached the port
    EXPECT_EQ(count_of(console, "https is not supported (no TLS), request not sent"), 2);
    EXPECT_NE(console.find("ip = ,port = 80,url = http://no-such-host.invalid/x,can't reach the host ip"),
              std::string::npos);
    EXPECT_NE(console.find("connecting stream socket error"), std::string::npos);
    EXPECT_EQ(count_of(traceText(), "can't reach the host ip"), 2);
    EXPECT_EQ(http.socketFd(), -1);
}

}  // namespace
