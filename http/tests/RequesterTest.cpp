/*
 * Drives Requester against a local TestServer whose paths each answer in one fixed way, plus a
 * RefusedPort where nothing listens. The tests check that each failure yields its ErrorKind and
 * text, and that a failed request does not spoil the next one on the same Requester. They also
 * check that verb, headers, body, body bound, address family and cookie mode are applied per
 * request, and that Abort ends the request in flight and every later one. Compile-time asserts fix
 * which constructors exist, so an HTTP status error can only be built through FailedStatus.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "http/HttpClient.h"
#include "http/Requester.h"
#include "tests/support/TestServer.h"

namespace corvane::http {
namespace {

using testing::Connection;
using testing::ReceivedRequest;
using testing::RefusedPort;
using testing::Response;
using testing::TestServer;
using namespace std::chrono_literals;

// An HTTP status error always carries a status that is not a success: no
// constructor takes a bare number, and a transport error has no way to say
// "HTTP status".
static_assert(!std::is_constructible_v<FailedStatus, int>);
// Without an int constructor, a kHttpStatus error can only be built from a FailedStatus, which has
// already checked the number.
static_assert(!std::is_constructible_v<RequestError, int>);
static_assert(!std::is_constructible_v<RequestError, ErrorKind, Text>);
// A result holds either a response or an error, never a bare number.
static_assert(!std::is_constructible_v<RequestResult, int>);

// Of accepts 100 through 999 minus 200 through 299. So 99 and 1000 fall outside three digits, and
// 204 counts as success.
TEST(FailedStatusTest, OnlyThreeDigitStatusesThatAreNoSuccess) {
    for (const int status : {0, -1, 99, 200, 204, 299, 1000}) {
        EXPECT_EQ(FailedStatus::Of(status), std::nullopt) << status;
    }
    for (const int status : {100, 199, 300, 404, 500, 999}) {
        const auto failed = FailedStatus::Of(status);
        ASSERT_TRUE(failed) << status;
        const RequestError error(*failed);
        EXPECT_EQ(error.Kind(), ErrorKind::kHttpStatus);
        EXPECT_EQ(error.Status(), status);
        EXPECT_EQ(error.What(), "HTTP " + std::to_string(status));
    }
    // An error made from a transport failure reports no status.
    EXPECT_EQ(RequestError(TransportFailure::kTls, "x").Status(), std::nullopt);
}

// Every path is one way of answering.
std::unique_ptr<TestServer> Page(bool tls = false) {
    // /cut promises 13 bytes but sends an 11-byte body, which leaves the 2 bytes that the
    // cut-short case expects. /stall and /cut return false after their partial answer, and /hop
    // sends a redirect with a cookie for the jar test.
    return TestServer::Http(
        [](const ReceivedRequest& r, Connection& c) {
            const std::string& p = r.target;
            if (p == "/ok") {
                c.Write(Response(200, "203.0.113.9\n"));
            } else if (p == "/echo") {
                c.Write(Response(201, r.method + " " + r.Header("Content-Type") + " " + r.body));
            } else if (p == "/500") {
                c.Write(Response(500, "broken"));
            } else if (p == "/big") {
                c.Write(Response(200, std::string(4096, 'x')));
            } else if (p == "/stall") {
                c.Stall();
                return false;
            } else if (p == "/cut") {
                c.Write("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n203.0.113.2");
                return false;
            } else if (p == "/hop") {
                c.Write(Response(302, "", "Location: /ok\r\nSet-Cookie: hop=1; Path=/\r\n"));
            } else {
                c.Write(Response(404, "none"));
            }
            return true;
        },
        tls);
}

// maxBody 1024 makes the 4096-byte /big page too long, and port 70000 lies beyond the 16-bit
// range, so the URL is rejected. The client refuses the TLS server's certificate. Texts that come
// from libcurl are matched only as substrings.
TEST(RequesterTest, EachFailureHasItsKindAndTheClientsWords) {
    auto page = Page();
    auto tlsPage = Page(/*tls=*/true);
    const RefusedPort refused;
    struct Case {
        const char* name;
        std::string url;
        std::size_t maxBody;
        ErrorKind kind;
        std::string what;  // the text, or a part of libcurl's own
        bool whole;        // `what` is the whole text
    } cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(refused.Port()) + "/", 1024,
         ErrorKind::kRefused, "connect", false},
        {"not resolved", "http://nowhere.invalid/", 1024, ErrorKind::kNameNotResolved,
         "resolve host", false},
        {"timed out", page->Base() + "/stall", 1024, ErrorKind::kTimedOut,
         "no answer within 300 ms", true},
        {"too long", page->Base() + "/big", 1024, ErrorKind::kTooLong, "answer too long", true},
        {"tls", tlsPage->Base() + "/ok", 1024, ErrorKind::kTls, "certificate", false},
        {"status", page->Base() + "/500", 1024, ErrorKind::kHttpStatus, "HTTP 500", true},
        {"cut short", page->Base() + "/cut", 1024, ErrorKind::kCutShort,
         "transfer closed with 2 bytes remaining", false},
        {"bad url", "http://127.0.0.1:70000/", 1024, ErrorKind::kBadUrl, "cannot open the address",
         true},
    };
    // Reusing one Requester across the cases also shows that no case's state reaches the next.
    Requester requests;  // one for all, as the program keeps one
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        request.url = c.url;
        // Only the stalled page meets the deadline; the others fail on their
        // own well within a loaded machine's time.
        request.deadline = c.kind == ErrorKind::kTimedOut ? 300ms : 20s;
        request.maxBodyBytes = c.maxBody;
        const RequestResult result = requests.Perform(request);
        ASSERT_FALSE(result.Ok());
        const RequestError& error = result.Error();
        EXPECT_EQ(error.Kind(), c.kind);
        // Only kHttpStatus carries a status number.
        EXPECT_EQ(error.Status().has_value(), c.kind == ErrorKind::kHttpStatus);
        if (c.whole) {
            EXPECT_EQ(error.What(), c.what);
        } else {
            EXPECT_NE(error.What().find(c.what), std::string::npos) << error.What();
        }
        // A failure leaves nothing behind: the next request is whole.
        request.url = page->Base() + "/ok";
        const RequestResult next = requests.Perform(request);
        ASSERT_TRUE(next.Ok()) << next.Error().What();
        EXPECT_EQ(next.Value().body, "203.0.113.9\n");
    }
}

TEST(RequesterTest, ARequestCarriesItsVerbHeadersAndBody) {
    auto page = Page();
    Requester requests;
    Request request;
    request.verb = "POST";
    request.url = page->Base() + "/echo";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"event": "changed"})";
    const RequestResult result = requests.Perform(request);
    ASSERT_TRUE(result.Ok()) << result.Error().What();
    EXPECT_EQ(result.Value().status, 201);
    EXPECT_EQ(result.Value().body, R"(POST application/json {"event": "changed"})");
}

// The 16-byte bound fails on the 4096-byte page, and the next default request succeeds, so bounds
// do not stick. The server listens only on IPv4, so the IPv6 request fails while the plain one
// after it works again.
TEST(RequesterTest, EachRequestSetsItsOwnBoundsFamilyAndCookies) {
    auto page = Page();  // on 127.0.0.1 only
    HttpClient client;
    Requester requests(client);
    Request small;
    small.url = page->Base() + "/big";
    small.maxBodyBytes = 16;
    ASSERT_EQ(requests.Perform(small).Error().Kind(), ErrorKind::kTooLong);
    Request plain;  // the defaults again: 64 KiB, either family
    plain.url = page->Base() + "/big";
    EXPECT_TRUE(requests.Perform(plain).Ok());

    Request v6 = plain;
    v6.family = AddressFamily::kIPv6;
    EXPECT_FALSE(requests.Perform(v6).Ok());
    EXPECT_TRUE(requests.Perform(plain).Ok());

    // The jar: the client follows the hop itself and keeps its cookie.
    Request hop;
    hop.url = page->Base() + "/hop";
    hop.cookies = Cookies::kJar;
    const RequestResult followed = requests.Perform(hop);
    ASSERT_TRUE(followed.Ok()) << followed.Error().What();
    EXPECT_EQ(followed.Value().body, "203.0.113.9\n");
    // The Requester sets the shared client's cookie mode on each request: 1 for the jar here and 0
    // for the session below.
    EXPECT_EQ(client.GetCookieMode(), 1);
    const auto asked = page->Requests();
    // The last request seen must be the followed /ok, and it must carry the cookie that /hop set.
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked.back().target, "/ok");
    EXPECT_EQ(asked.back().Header("Cookie"), "hop=1");
    hop.cookies = Cookies::kSession;
    ASSERT_TRUE(requests.Perform(hop).Ok());
    EXPECT_EQ(client.GetCookieMode(), 0);
}

// A second thread aborts while the stalled request is in flight. Perform must return kAborted long
// before its 10 s deadline, and afterwards the Requester refuses work without sending anything.
TEST(RequesterTest, AnAbortEndsTheRequestInFlightAndEveryLaterOne) {
    auto page = Page();
    Requester requests;
    Request stall;
    stall.url = page->Base() + "/stall";
    stall.deadline = 10s;
    std::thread closing([&] {
        while (page->Requests().empty()) std::this_thread::sleep_for(5ms);
        requests.Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    const RequestResult result = requests.Perform(stall);
    closing.join();
    // 5 s is half the deadline, so passing means the abort ended the wait, not the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_FALSE(result.Ok());
    EXPECT_EQ(result.Error().Kind(), ErrorKind::kAborted);
    EXPECT_EQ(result.Error().What(), "aborted");
    EXPECT_TRUE(requests.WasAborted());

    // The next one is never sent.
    Request ok;
    ok.url = page->Base() + "/ok";
    const RequestResult later = requests.Perform(ok);
    ASSERT_FALSE(later.Ok());
    EXPECT_EQ(later.Error().Kind(), ErrorKind::kAborted);
    // Still one request: the later Perform never reached the server.
    EXPECT_EQ(page->Requests().size(), 1u);
}

}  // namespace
}  // namespace corvane::http
