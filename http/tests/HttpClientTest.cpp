/*
 * Covers the update pass that reads an address over HTTP or HTTPS, and Abort called from another
 * thread. UpdatePassRead ignores what Open and Send return and gives GetResponseText, so failures
 * show up as empty text with a reason in GetLastErrorText. TLS tests trust a CA file from the
 * build's test directory through TrustCaFileForTesting. Abort tests check that an aborted Send
 * fails without retries, that later Sends fail until the next Open, and that stray aborts do no
 * harm.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "http/HttpClient.h"
#include "tests/support/TestServer.h"

namespace corvane::http {
namespace {

using testing::Connection;
using testing::ReceivedRequest;
using testing::RefusedPort;
using testing::Response;
using testing::TestServer;
using namespace std::chrono_literals;

// The directory comes from the build macro and holds ca.pem and other-ca.pem.
const std::string kTlsDir = CORVANE_TEST_TLS_DIR;

// Answers every request with the same bytes.
std::unique_ptr<TestServer> Fixed(const std::string& response, bool tls = false) {
    return TestServer::Http(
        [response](const ReceivedRequest&, Connection& c) {
            c.Write(response);
            return true;
        },
        tls);
}

// The calls of the update pass: mode 1, GET, send, body as text.
Text UpdatePassRead(HttpClient& client, const std::string& url) {
    client.SetCookieMode(1);
    client.Open("GET", url);
    client.Send();
    return client.GetResponseText();
}

TEST(HttpClientUpdatePathTest, ReadsTheAddressWithDefaultHeaders) {
    auto server = Fixed(Response(200, "203.0.113.7\n"));
    HttpClient client;
    EXPECT_EQ(UpdatePassRead(client, server->Base() + "/ip"), "203.0.113.7\n");
    EXPECT_EQ(client.GetStatusCode(), 200);
    EXPECT_EQ(client.GetStatusText(), "OK");
    EXPECT_EQ(client.GetLastErrorText(), "");

    auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/ip");
    // A fresh client sends these default headers without any setter being called.
    EXPECT_EQ(r.Header("User-Agent"), kDefaultUserAgent);
    EXPECT_EQ(r.Header("Accept"), "*/*");
    EXPECT_EQ(r.Header("Accept-Language"), "zh-cn");
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    EXPECT_FALSE(r.HasHeader("Cookie"));        // fresh jar
    EXPECT_FALSE(r.HasHeader("Content-Type"));  // GET without body
    EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(server->Port()));
}

// GetResponseText converts the body from UTF-8 to GBK, turns invalid bytes into "?" and stops at
// the first NUL, while GetResponseBody keeps the raw bytes.
TEST(HttpClientUpdatePathTest, ConvertsUtf8BodiesToGbk) {
    struct Case {
        std::string body, expected;
    } cases[] = {
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},  // two Chinese characters
        {"plain ascii", "plain ascii"},
        {"bad \xFF byte", "bad ? byte"},
        {"cut\0here", "cut"},
    };
    // The initializer builds the fourth body from a C string, which stops at the NUL, so an
    // explicit 8-byte string replaces it.
    cases[3].body = std::string("cut\0here", 8);
    for (const auto& c : cases) {
        auto server = Fixed(Response(200, c.body));
        HttpClient client;
        EXPECT_EQ(UpdatePassRead(client, server->Base() + "/"), c.expected) << c.expected;
        EXPECT_EQ(client.GetResponseBody(), c.body);
    }
}

TEST(HttpClientUpdatePathTest, FailuresGiveEmptyTextAndAReason) {
    RefusedPort refused;
    HttpClient client;
    // The URL without a scheme is given http, and the refused port makes Send fail.
    EXPECT_EQ(UpdatePassRead(client, "127.0.0.1:" + std::to_string(refused.Port()) + "/"), "");
    EXPECT_EQ(client.GetStatusCode(), 0);
    EXPECT_NE(client.GetLastErrorText(), "");
    EXPECT_FALSE(HttpClient().Send());  // no request open
}

TEST(HttpClientUpdatePathTest, HttpsWithTrustedTestCa) {
    auto server = Fixed(Response(200, "198.51.100.1"), /*tls=*/true);
    HttpClient client;
    ASSERT_TRUE(client.TrustCaFileForTesting(kTlsDir + "/ca.pem"));
    EXPECT_EQ(UpdatePassRead(client, server->Base() + "/"), "198.51.100.1");
    EXPECT_EQ(client.GetScheme(), kSchemeHttps);
}

TEST(HttpClientUpdatePathTest, CertificatesFromUnknownCasAreRefused) {
    auto server = Fixed(Response(200, "x"), /*tls=*/true);
    // The server's certificate is rejected both with the default trust store and with an unrelated
    // CA.
    for (bool trustOther : {false, true}) {
        HttpClient client;
        if (trustOther) {
            ASSERT_TRUE(client.TrustCaFileForTesting(kTlsDir + "/other-ca.pem"));
        }
        client.Open("GET", server->Base() + "/");
        EXPECT_FALSE(client.Send({}, false, 3));
        EXPECT_EQ(client.GetLastSendAttempts(), 1);  // not a retried error
        EXPECT_EQ(client.GetResponseText(), "");
        EXPECT_NE(client.GetLastErrorText(), "");
    }
    // A missing CA file makes TrustCaFileForTesting fail.
    EXPECT_FALSE(HttpClient().TrustCaFileForTesting(kTlsDir + "/missing.pem"));
}

// --- abort ------------------------------------------------------------------

TEST(HttpClientAbortTest, EndsAStalledRequestAndTheNextOneWorks) {
    // seen counts requests on the server side. The aborter waits for the first request plus 100
    // ms, so Abort lands while Send is waiting.
    std::atomic<int> seen{0};
    auto server = TestServer::Http([&](const ReceivedRequest&, Connection& c) {
        if (seen++ == 0) {
            c.Stall();  // never answers the first request
            return false;
        }
        c.Write(Response(200, "after"));
        return true;
    });
    HttpClient client;
    client.SetCookieMode(1);
    ASSERT_TRUE(client.Open("GET", server->Base() + "/slow"));
    auto start = std::chrono::steady_clock::now();
    std::thread aborter([&] {
        while (seen.load() == 0) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        client.Abort();
    });
    EXPECT_FALSE(client.Send());
    aborter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // default receive limit is 300 s
    EXPECT_EQ(client.GetResponseText(), "");
    EXPECT_FALSE(client.Send());  // still aborted until the next Open
    EXPECT_TRUE(client.WasAborted());

    ASSERT_TRUE(client.Open("GET", server->Base() + "/again"));
    EXPECT_FALSE(client.WasAborted());
    EXPECT_TRUE(client.Send());
    EXPECT_EQ(client.GetResponseText(), "after");
}

// A TLS handshake against a plain TCP server stalls. Abort must end it well before the connect
// limit, with the fixed error text "aborted".
TEST(HttpClientAbortTest, EndsAStalledTlsHandshake) {
    std::atomic<bool> accepted{false};
    TestServer silent([&](Connection& c) {
        accepted = true;
        c.Stall();  // plain TCP: the client's handshake never gets an answer
    });
    HttpClient client;
    ASSERT_TRUE(client.Open("GET", "https://127.0.0.1:" + std::to_string(silent.Port()) + "/"));
    auto start = std::chrono::steady_clock::now();
    std::thread aborter([&] {
        while (!accepted) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        client.Abort();
    });
    EXPECT_FALSE(client.Send({}, false, 2));
    aborter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // connect limit is 25 s
    EXPECT_EQ(client.GetLastSendAttempts(), 1);                // an abort is never retried
    EXPECT_EQ(client.GetLastErrorText(), "aborted");
}

// An Abort with nothing in flight must not stop the next request, and one after a request must not
// clear its response.
TEST(HttpClientAbortTest, WhenIdleItDoesNotHurtLaterRequests) {
    auto server = Fixed(Response(200, "ok"));
    HttpClient client;
    client.Abort();  // nothing open
    EXPECT_EQ(UpdatePassRead(client, server->Base() + "/"), "ok");
    client.Abort();  // after a request
    EXPECT_EQ(client.GetResponseText(), "ok");
    EXPECT_EQ(UpdatePassRead(client, server->Base() + "/"), "ok");
}

// Abort races with 50 update passes one after another. The final read, made after the aborter
// stops, must succeed.
TEST(HttpClientAbortTest, ManyAbortsFromAnotherThreadNeverCrash) {
    auto server = Fixed(Response(200, "ok"));
    HttpClient client;
    std::atomic<bool> done{false};
    std::thread aborter([&] {
        while (!done) {
            client.Abort();
            std::this_thread::sleep_for(1ms);
        }
    });
    int ok = 0;
    for (int i = 0; i < 50; ++i) {
        if (UpdatePassRead(client, server->Base() + "/") == "ok") ++ok;
    }
    done = true;
    aborter.join();
    EXPECT_EQ(UpdatePassRead(client, server->Base() + "/"), "ok");
    (void)ok;  // any mix of finished and aborted requests is fine
}

}  // namespace
}  // namespace corvane::http
