/*
 * Drives HttpClient against local TestServer instances to pin down how requests are opened and
 * sent: URL normalisation, verb and path parsing, connection reuse, retries, redirect following,
 * header setters, options, proxy, credentials and timeouts. Each test opens a request with Open,
 * may adjust headers or options, then calls Send and checks either the client's getters or what
 * the server recorded through Requests(). Most setters and Send need a successful Open first. A
 * failed Open leaves the previous request and its response in place. In cookie mode 1 the client
 * follows redirects itself; in mode 0 libcurl follows them.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "http/HttpClient.h"
#include "tests/support/TestServer.h"

namespace corvane::http {
namespace {

using testing::Connection;
using testing::ReceivedRequest;
using testing::RefusedPort;
using testing::Response;
using testing::TestServer;

// Answers each path with its response; unknown paths get 404.
std::unique_ptr<TestServer> Routes(std::map<std::string, std::string> routes) {
    // The map is captured by value, so the handler keeps its own copy for the server's whole life.
    // find returns npos when there is no '?', and substr(0, npos) keeps the whole target, so
    // "/a?x=1" and "/a" both look up "/a".
    return TestServer::Http([routes](const ReceivedRequest& r, Connection& c) {
        std::string path = r.target.substr(0, r.target.find('?'));
        auto it = routes.find(path);
        c.Write(it != routes.end() ? it->second : Response(404, "none"));
        return true;
    });
}

// Answers with the request target as the body, so GetResponseText shows exactly which path and
// query the client put on the wire.
std::unique_ptr<TestServer> Echo() {
    return TestServer::Http([](const ReceivedRequest& r, Connection& c) {
        c.Write(Response(200, r.target));
        return true;
    });
}

// The reason phrase stays "Found" whatever code is given, and the location is inserted verbatim,
// so callers can pass padded, empty or non-ASCII values.
std::string Redirect(const std::string& location, int code = 302) {
    return "HTTP/1.1 " + std::to_string(code) + " Found\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\n\r\n";
}

// --- Open: URLs, objects, verbs, connections -------------------------------

TEST(HttpClientOpenTest, NormalisesUrls) {
    struct Case {
        std::string given, url;
        int scheme;
    } cases[] = {
        {"127.0.0.1:81/x", "http://127.0.0.1:81/x", kSchemeHttp},
        {"HTTPS://127.0.0.1:1/", "HTTPS://127.0.0.1:1/", kSchemeHttps},
        {"Http://127.0.0.1/", "Http://127.0.0.1/", kSchemeHttp},
        {"a.b", "http://a.b", kSchemeHttp},
        {"https://localhost/q?a=1", "https://localhost/q?a=1", kSchemeHttps},
    };
    for (const auto& c : cases) {
        HttpClient client;
        ASSERT_TRUE(client.Open("GET", c.given)) << c.given;
        EXPECT_EQ(client.GetUrl(), c.url);
        EXPECT_EQ(client.GetScheme(), c.scheme);
    }
    EXPECT_EQ(detail::NormaliseUrl("http://"), "http://http://");
}

TEST(HttpClientOpenTest, BadUrlsLeaveThePreviousRequestAlone) {
    auto server = Echo();
    HttpClient client;
    // The first request is sent so the later checks can show that none of the failed Opens
    // replaced it.
    ASSERT_TRUE(client.Open("GET", server->Base() + "/first"));
    ASSERT_TRUE(client.Send());
    // Each of these fails Open: a port above 65535, a space in the host, an embedded NUL (the
    // explicit length 11 keeps the zero byte in the string) and an unclosed IPv6 bracket.
    for (std::string bad : {std::string("http://127.0.0.1:99999/"), std::string("http://a b/"),
                            std::string("http://x/\0y", 11), std::string("http://[::1/")}) {
        EXPECT_FALSE(client.Open("GET", bad)) << bad;
    }
    EXPECT_FALSE(client.Open("GE T", server->Base() + "/"));  // not a verb
    // URL and response still belong to /first, and the Send below repeats that request, which
    // makes two on the server.
    EXPECT_EQ(client.GetUrl(), server->Base() + "/first");
    EXPECT_EQ(client.GetResponseText(), "/first");
    EXPECT_TRUE(client.Send());  // the previous request, once more
    EXPECT_EQ(server->Requests().size(), 2u);
}

// An empty verb becomes GET and an empty path "/". Verbs are upper-cased and the fragment is
// dropped before sending. Among these cases only POST sets IsPost, and it brings a Content-Type
// header even without a body.
TEST(HttpClientOpenTest, ObjectNamesAndVerbs) {
    auto server = Echo();
    struct Case {
        std::string verb, path, method, target;
        bool isPost;
    } cases[] = {
        {"", "", "GET", "/", false},
        {"get", "/a/b?x=1&y=/2", "GET", "/a/b?x=1&y=/2", false},
        {"post", "/form", "POST", "/form", true},
        {"DELETE", "/thing#frag", "DELETE", "/thing", false},
    };
    for (const auto& c : cases) {
        HttpClient client;
        ASSERT_TRUE(client.Open(c.verb, server->Base() + c.path));
        EXPECT_EQ(client.IsPost(), c.isPost);
        ASSERT_TRUE(client.Send());
        // back() is the request just sent, since each iteration sends exactly one.
        auto r = server->Requests().back();
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.HasHeader("Content-Type"), c.isPost);
    }
}

// With auto headers off, Open does not recompute IsPost, so a GET after a POST still reports it.
// Turning auto headers back on lets the next Open clear it.
TEST(HttpClientOpenTest, IsPostKeptWhileAutoHeadersIsOff) {
    HttpClient client;
    ASSERT_TRUE(client.Open("POST", "http://127.0.0.1/"));
    client.SetAutoHeaders(0);
    ASSERT_TRUE(client.Open("GET", "http://127.0.0.1/"));
    EXPECT_TRUE(client.IsPost());
    client.SetAutoHeaders();
    ASSERT_TRUE(client.Open("GET", "http://127.0.0.1/"));
    EXPECT_FALSE(client.IsPost());
}

// Opening the same host and port keeps the connection handle, and the server sees one TCP
// connection. Switching to b replaces it, so going back to a needs a second connection there.
TEST(HttpClientOpenTest, KeepsOneConnectionPerHostAndPort) {
    auto a = Echo();
    auto b = Echo();
    HttpClient client;
    ASSERT_TRUE(client.Open("GET", a->Base() + "/1"));
    const void* first = client.GetConnectionHandle();
    ASSERT_TRUE(client.Send());
    ASSERT_TRUE(client.Open("GET", a->Base() + "/2"));
    EXPECT_EQ(client.GetConnectionHandle(), first);
    ASSERT_TRUE(client.Send());
    EXPECT_EQ(a->Connections(), 1);

    ASSERT_TRUE(client.Open("GET", b->Base() + "/3"));
    EXPECT_EQ(client.GetConnectedPort(), b->Port());
    EXPECT_EQ(client.GetConnectedHost(), "127.0.0.1");
    ASSERT_TRUE(client.Send());
    ASSERT_TRUE(client.Open("GET", a->Base() + "/4"));
    ASSERT_TRUE(client.Send());
    EXPECT_EQ(a->Connections(), 2);  // replaced, then made anew
    EXPECT_EQ(b->Connections(), 1);
}

TEST(HttpClientOpenTest, ClosedClientRefusesEverything) {
    HttpClient client;
    // Close releases the session handle. Open, Send, SetTimeouts and SetProxy then fail until
    // Reinitialise creates a new session.
    client.Close();
    EXPECT_EQ(client.GetSessionHandle(), nullptr);
    EXPECT_FALSE(client.Open("GET", "http://127.0.0.1/"));
    EXPECT_FALSE(client.Send());
    EXPECT_FALSE(client.SetTimeouts());
    EXPECT_FALSE(client.SetProxy(""));
    client.Reinitialise();
    EXPECT_NE(client.GetSessionHandle(), nullptr);
    EXPECT_TRUE(client.Open("GET", "http://127.0.0.1/"));
}

// --- retries ----------------------------------------------------------------

TEST(HttpClientRetryTest, RefusedConnectionsAreTriedRetriesPlusOneTimes) {
    RefusedPort refused;
    HttpClient client;
    // With retries r, a refused connection is attempted r + 1 times: 0 gives one attempt, 2 gives
    // three. GetLastSendAttempts reports only the latest Send.
    for (int retries : {0, 2}) {
        ASSERT_TRUE(client.Open("GET", "http://127.0.0.1:" + std::to_string(refused.Port())));
        EXPECT_FALSE(client.Send({}, false, retries));
        EXPECT_EQ(client.GetLastSendAttempts(), retries + 1);
    }
}

TEST(HttpClientRetryTest, DroppedConnectionsAreRetried) {
    // The server accepts and reads but never answers, so each attempt fails. Retries 2 therefore
    // means three connections.
    TestServer dropping([](Connection& c) {
        ReceivedRequest r;
        c.ReadRequest(r);  // and close without an answer
    });
    HttpClient client;
    ASSERT_TRUE(client.Open("GET", dropping.Base() + "/"));
    EXPECT_FALSE(client.Send({}, false, 2));
    EXPECT_EQ(dropping.Connections(), 3);

    // The first connection drops, the second answers.
    TestServer flaky([](Connection& c) {
        ReceivedRequest r;
        // Number() == 1 is the first connection, which is dropped. The retry on connection 2 gets
        // "second", so one retry is enough for Send to succeed.
        if (!c.ReadRequest(r) || c.Number() == 1) return;
        c.Write(Response(200, "second"));
    });
    ASSERT_TRUE(client.Open("GET", flaky.Base() + "/"));
    EXPECT_TRUE(client.Send({}, false, 1));
    EXPECT_EQ(client.GetResponseText(), "second");
}

TEST(HttpClientRetryTest, UnresolvableNamesAreTriedOnce) {
    HttpClient client;
    // A label longer than 63 bytes cannot be resolved; no query leaves the machine.
    ASSERT_TRUE(client.Open("GET", "http://" + std::string(64, 'a') + ".invalid/"));
    // Resolution failures are not retried: retries 2 still leaves one attempt.
    EXPECT_FALSE(client.Send({}, false, 2));
    EXPECT_EQ(client.GetLastSendAttempts(), 1);
}

// --- redirects ----------------------------------------------------------------

TEST(HttpClientRedirectTest, FollowsRelativeAndAbsoluteLocations) {
    // The port is appended after the server starts. The handler captures base by reference, so the
    // absolute Location it writes sees the final value.
    std::string base = "http://127.0.0.1:";
    auto routes = TestServer::Http([&](const ReceivedRequest& r, Connection& c) {
        std::string p = r.target;
        // The chain covers an absolute path, a relative name resolved against /dir/ (next?q=1
        // becomes /dir/next?q=1), and an absolute URL padded with spaces that must be trimmed.
        if (p == "/start")
            c.Write(Redirect("/dir/rel"));
        else if (p == "/dir/rel")
            c.Write(Redirect("next?q=1"));
        else if (p == "/dir/next?q=1")
            c.Write(Redirect("  " + base + "/end  "));
        else
            c.Write(Response(200, "at " + p));
        return true;
    });
    base += std::to_string(routes->Port());
    HttpClient client;
    // In mode 1 the client follows the redirects itself. The POST body goes only to /start, and
    // each hop after it is a GET without a body.
    client.SetCookieMode(1);
    ASSERT_TRUE(client.Open("POST", routes->Base() + "/start"));
    ASSERT_TRUE(client.Send("a=1"));
    EXPECT_EQ(client.GetResponseText(), "at /end");
    // After following, GetUrl reports the last URL requested, not the one given to Open.
    EXPECT_EQ(client.GetUrl(), base + "/end");
    EXPECT_EQ(client.GetRedirectCount(), 0);
    auto requests = routes->Requests();
    // Four requests: /start plus three redirect hops.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].body, "a=1");
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET");  // never the first request's body
        EXPECT_EQ(requests[i].body, "");
    }
}

TEST(HttpClientRedirectTest, ChainsOfTwentyAreFollowedNotTwentyOne) {
    // /r/N redirects to /r/N-1; /r/0 answers.
    auto server = TestServer::Http([](const ReceivedRequest& r, Connection& c) {
        // substr(3) skips "/r/" and leaves the number.
        int n = std::stoi(r.target.substr(3));
        c.Write(n == 0 ? Response(200, "done") : Redirect("/r/" + std::to_string(n - 1)));
        return true;
    });
    HttpClient client;
    client.SetCookieMode(1);
    // From /r/20 the client makes 21 requests, 20 redirects plus the final 200. From /r/21 it
    // stops after the same 21 requests, so the redirect to /r/0 is not followed.
    ASSERT_TRUE(client.Open("GET", server->Base() + "/r/20"));
    ASSERT_TRUE(client.Send());
    EXPECT_EQ(client.GetResponseText(), "done");
    EXPECT_EQ(server->Requests().size(), 21u);

    ASSERT_TRUE(client.Open("GET", server->Base() + "/r/21"));
    ASSERT_TRUE(client.Send());
    EXPECT_EQ(client.GetStatusCode(), 302);  // the 21st redirect answer stays
    EXPECT_EQ(client.GetLocation(), "/r/0");
    EXPECT_EQ(client.GetRedirectCount(), 0);
    EXPECT_EQ(server->Requests().size(), 21u + 21u);
}

TEST(HttpClientRedirectTest, LoopsAndGarbageEndTheChain) {
    // /loop redirects to itself and ends at the same 21-request limit with the 302 kept. A
    // Location with an invalid port, or an empty one, is not followed at all. Each of those costs
    // one request while Send still succeeds.
    auto server = Routes({{"/loop", Redirect("/loop")},
                          {"/garbage", Redirect("http://127.0.0.1:99999/x")},
                          {"/empty", Redirect("")}});
    HttpClient client;
    client.SetCookieMode(1);
    ASSERT_TRUE(client.Open("GET", server->Base() + "/loop"));
    EXPECT_TRUE(client.Send());
    EXPECT_EQ(server->Requests().size(), 21u);
    EXPECT_EQ(client.GetStatusCode(), 302);

    for (std::string path : {"/garbage", "/empty"}) {
        std::size_t before = server->Requests().size();
        ASSERT_TRUE(client.Open("GET", server->Base() + path));
        EXPECT_TRUE(client.Send());
        EXPECT_EQ(server->Requests().size(), before + 1) << path;
        EXPECT_EQ(client.GetStatusCode(), 302);
    }
}

TEST(HttpClientRedirectTest, ModeZeroAndNoRedirect) {
    auto server = Routes({{"/a", Redirect("/b")}, {"/b", Response(200, "b")}});
    // SetAutoRedirect(false) stops following in both modes. SetAutoRedirect() turns it back on
    // before the next iteration.
    HttpClient client;  // mode 0: libcurl follows
    ASSERT_TRUE(client.Open("GET", server->Base() + "/a"));
    ASSERT_TRUE(client.Send());
    EXPECT_EQ(client.GetResponseText(), "b");
    EXPECT_EQ(client.GetStatusCode(), 200);

    for (int mode : {0, 1}) {
        client.SetCookieMode(mode);
        client.SetAutoRedirect(false);
        ASSERT_TRUE(client.Open("GET", server->Base() + "/a"));
        ASSERT_TRUE(client.Send());
        EXPECT_EQ(client.GetStatusCode(), 302) << mode;
        client.SetAutoRedirect();
    }
}

TEST(HttpClientRedirectTest, LocationTexts) {
    // GetLocation(true) resolves against the request URL. An absolute path replaces the path, and
    // a relative name replaces the last segment and ignores the query. A URL with no path counts
    // as "/", and an absolute URL is kept with its scheme's case. Surrounding spaces and 0xA1
    // bytes are trimmed.
    struct Case {
        std::string url, location, absolute;
    } cases[] = {
        {"http://127.0.0.1:%P/a/b", "/x", "http://127.0.0.1:%P/x"},
        {"http://127.0.0.1:%P/a/b", "c", "http://127.0.0.1:%P/a/c"},
        {"http://127.0.0.1:%P/a/b?u=/v", "c", "http://127.0.0.1:%P/a/c"},
        {"http://127.0.0.1:%P", "c", "http://127.0.0.1:%P/c"},
        {"http://127.0.0.1:%P/", "HTTPS://h/", "HTTPS://h/"},
        {"http://127.0.0.1:%P/", "\xA1\xA1 /z \xA1\xA1", "http://127.0.0.1:%P/z"},
    };
    for (auto c : cases) {
        // Both "/" and "/a/b" answer with the case's redirect, so every base URL in the table hits
        // a route.
        auto server = Routes({{"/", Redirect(c.location)}, {"/a/b", Redirect(c.location)}});
        // %P stands for the server's port, known only after the server starts.
        auto fill = [&](std::string s) {
            auto p = s.find("%P");
            if (p != std::string::npos) s.replace(p, 2, std::to_string(server->Port()));
            return s;
        };
        HttpClient client;
        client.SetAutoRedirect(false);
        ASSERT_TRUE(client.Open("GET", fill(c.url)));
        ASSERT_TRUE(client.Send());
        EXPECT_EQ(client.GetLocation(true), fill(c.absolute)) << c.url << " " << c.location;
    }
    // The first "Location:" anywhere, also inside a longer name.
    auto server = Routes({{"/",
                           "HTTP/1.1 200 OK\r\nContent-Location: /inner\r\nLocation: /outer\r\n"
                           "Content-Length: 0\r\n\r\n"}});
    HttpClient client;
    ASSERT_TRUE(client.Open("GET", server->Base() + "/"));
    ASSERT_TRUE(client.Send());
    // The match is on the raw header text, so Content-Location comes before the real Location
    // header that follows it.
    EXPECT_EQ(client.GetLocation(), "/inner");
    // A client that has no response gives an empty absolute location.
    EXPECT_EQ(HttpClient().GetLocation(true), "");
}

// In mode 1 the raw headers are searched for the names as substrings. X-Location is followed to
// /b, and X-Set-Cookie puts s=1 in the jar, keeping only the name=value part before the semicolon.
TEST(HttpClientRedirectTest, JarModeFindsNamesInsideLongerNames) {
    auto server = Routes({{"/a",
                           "HTTP/1.1 200 OK\r\nX-Location: /b\r\nX-Set-Cookie: s=1; x\r\n"
                           "Content-Length: 0\r\n\r\n"},
                          {"/b", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    HttpClient client;
    client.SetCookieMode(1);
    ASSERT_TRUE(client.Open("GET", server->Base() + "/a"));
    ASSERT_TRUE(client.Send());
    EXPECT_EQ(client.GetResponseBody(), "ok");
    EXPECT_EQ(client.JarCookies(), "s=1");
}

// --- headers, options, proxy, credentials --------------------------------------

TEST(HttpClientRequestHeadersTest, SettersAndRemoval) {
    auto server = Echo();
    HttpClient client;
    // Header setters need an open request and fail before Open.
    EXPECT_FALSE(client.SetRequestHeader("X-A", "1"));  // no request
    EXPECT_FALSE(client.SetForwardedFor("1.2.3.4"));
    ASSERT_TRUE(client.Open("GET", server->Base() + "/h"));
    EXPECT_TRUE(client.SetAccept("text/plain"));  // kept over the default
    // With no argument, SetReferer sends the request URL as Referer.
    EXPECT_TRUE(client.SetReferer());
    EXPECT_TRUE(client.SetUserAgent("agent/1"));
    EXPECT_TRUE(client.SetAjaxHeader());
    // The one address goes out in four headers, checked in the loop below.
    EXPECT_TRUE(client.SetForwardedFor("192.0.2.9"));
    EXPECT_TRUE(client.SetRequestHeader("X-Gone", "1"));
    EXPECT_TRUE(client.RemoveRequestHeader("X-Gone"));
    EXPECT_FALSE(client.RemoveRequestHeader("X-Never"));
    // An empty name, or any value with CR or LF, is refused, so no extra header line reaches the
    // server. The HasHeader("Injected") check below confirms it.
    EXPECT_FALSE(client.SetRequestHeader("", "v"));
    EXPECT_FALSE(client.SetRequestHeader("X-Bad", "a\r\nInjected: 1"));
    EXPECT_FALSE(client.SetRequestHeader("X-Bad", "a\nInjected: 1"));
    EXPECT_FALSE(client.SetForwardedFor("1\r\nInjected: 1"));
    ASSERT_TRUE(client.Send());
    auto r = server->Requests().back();
    EXPECT_EQ(r.Header("Accept"), "text/plain");
    EXPECT_EQ(r.Header("Referer"), server->Base() + "/h");
    EXPECT_EQ(r.Header("User-Agent"), "agent/1");
    EXPECT_EQ(r.Header("x-requested-with"), "XMLHttpRequest");
    for (const char* name : {"X-Forwarded-For", "CLIENT_IP", "VIA", "REMOTE_ADDR"}) {
        EXPECT_EQ(r.Header(name), "192.0.2.9") << name;
    }
    EXPECT_FALSE(r.HasHeader("X-Gone"));
    EXPECT_FALSE(r.HasHeader("Injected"));

    // Without the default headers, a removed header is not sent at all.
    client.SetAutoHeaders(0);
    ASSERT_TRUE(client.Open("GET", server->Base() + "/h"));
    ASSERT_TRUE(client.Send());
    r = server->Requests().back();
    EXPECT_FALSE(r.HasHeader("Accept"));
    EXPECT_FALSE(r.HasHeader("Cache-Control"));
}

// SendBytes sends the whole buffer, NUL included. Any body adds the form-urlencoded Content-Type,
// even for PUT.
TEST(HttpClientRequestHeadersTest, BodyBringsContentType) {
    auto server = Echo();
    HttpClient client;
    ASSERT_TRUE(client.Open("PUT", server->Base() + "/p"));
    ASSERT_TRUE(client.SendBytes(std::string("a\0b", 3)));
    auto r = server->Requests().back();
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.body, std::string("a\0b", 3));
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    ASSERT_TRUE(client.Open("POST", server->Base() + "/p"));
    ASSERT_TRUE(client.Send(std::string("ab\0cd", 5)));  // a text ends at its zero
    EXPECT_EQ(server->Requests().back().body, "ab");
}

// Verbs containing a space, CR/LF or '@' make Open fail. Accepted verbs are upper-cased on the
// wire.
TEST(HttpClientRequestHeadersTest, VerbsAreUpperCasedTokens) {
    auto server = Echo();
    HttpClient client;
    struct Case {
        std::string verb, onTheWire;  // empty: refused
    } cases[] = {
        {"GET", "GET"}, {"", "GET"},         {"get", "GET"}, {"Delete", "DELETE"},
        {"GE T", ""},   {"GET\r\nX: y", ""}, {"G@T", ""},
    };
    for (const auto& c : cases) {
        const bool opened = client.Open(c.verb, server->Base() + "/v");
        ASSERT_EQ(opened, !c.onTheWire.empty()) << c.verb;
        if (!opened) continue;
        ASSERT_TRUE(client.Send()) << c.verb;
        EXPECT_EQ(server->Requests().back().method, c.onTheWire) << c.verb;
    }
}

// Session options reject negative numbers and a redirect maximum of 1000. Unknown option numbers
// fail, the connection kind is refused, and request-kind options need an open request.
TEST(HttpClientOptionsTest, NumbersAndKinds) {
    HttpClient client;
    struct Case {
        int kind, option;
        std::int64_t value;
        bool ok;
    } cases[] = {
        {kOptionKindSession, kOptionResolveTimeout, 5000, true},
        {kOptionKindSession, kOptionReceiveTimeout, 0, true},
        {kOptionKindSession, kOptionMaxAutomaticRedirects, 3, true},
        {kOptionKindSession, kOptionMaxAutomaticRedirects, 1000, false},
        {kOptionKindSession, kOptionSendTimeout, -5, false},
        {kOptionKindSession, 12345, 1, false},
        {kOptionKindConnection, kOptionConnectTimeout, 1, false},
        {kOptionKindRequest, kOptionDisableFeature, kDisableCookies, false},  // no request
        {7, kOptionConnectTimeout, 100, true},  // any other kind is the session
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client.SetOption(c.kind, c.option, c.value), c.ok) << c.kind << "/" << c.option;
    }
    ASSERT_TRUE(client.Open("GET", "http://127.0.0.1/"));
    EXPECT_TRUE(client.SetOption(kOptionKindRequest, kOptionDisableFeature,
                                 kDisableCookies | kDisableRedirects));
    // The OR of the two known disable flags is accepted, while 4 is refused.
    EXPECT_FALSE(client.SetOption(kOptionKindRequest, kOptionDisableFeature, 4));
    EXPECT_TRUE(client.SetOption(kOptionKindRequest, kOptionProxyUsername, Text("u")));
    // UserAgent is accepted only as a session option, and a value with CR/LF is refused there too.
    EXPECT_FALSE(client.SetOption(kOptionKindRequest, kOptionUserAgent, Text("x")));
    EXPECT_FALSE(client.SetOption(kOptionKindSession, kOptionUserAgent, Text("a\r\nb")));

    auto server = Echo();
    EXPECT_TRUE(client.SetOption(kOptionKindSession, kOptionUserAgent, Text("opt-agent")));
    ASSERT_TRUE(client.Open("GET", server->Base() + "/"));
    ASSERT_TRUE(client.Send());
    EXPECT_EQ(server->Requests().back().Header("User-Agent"), "opt-agent");

    auto redirects =
        Routes({{"/a", Redirect("/b")}, {"/b", Redirect("/c")}, {"/c", Response(200, "c")}});
    // With a maximum of one automatic redirect the chain stops at /b: two requests, and /b's 302
    // stays as the response.
    client.SetOption(kOptionKindSession, kOptionMaxAutomaticRedirects, 1);
    ASSERT_TRUE(client.Open("GET", redirects->Base() + "/a"));
    ASSERT_TRUE(client.Send());  // the last redirect answer stays
    EXPECT_EQ(client.GetStatusCode(), 302);
    EXPECT_EQ(redirects->Requests().size(), 2u);
}

TEST(HttpClientOptionsTest, ProxyAndCredentials) {
    // The test server plays the proxy: it sees the absolute target.
    auto proxy = Echo();
    HttpClient client;
    // SetProxy works before Open, while SetCredentials needs an open request and refuses a fourth
    // argument of 4.
    EXPECT_FALSE(client.SetCredentials("u", "p"));  // no request
    ASSERT_TRUE(client.SetProxy("127.0.0.1:" + std::to_string(proxy->Port()), "pu", "pp"));
    ASSERT_TRUE(client.Open("GET", "http://192.0.2.1:8080/via"));
    ASSERT_TRUE(client.SetCredentials("user", "secret"));
    EXPECT_FALSE(client.SetCredentials("user", "secret", kAuthTargetServer, 4));
    ASSERT_TRUE(client.Send());
    auto r = proxy->Requests().back();
    // Through the proxy the absolute URL is the request target, and both the proxy and the server
    // credentials go out as Basic headers.
    EXPECT_EQ(r.target, "http://192.0.2.1:8080/via");
    EXPECT_EQ(r.Header("Proxy-Authorization"), "Basic cHU6cHA=");    // pu:pp
    EXPECT_EQ(r.Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");  // user:secret

    // An empty proxy string turns proxying off: the next request goes direct with a path-only
    // target and no Proxy-Authorization.
    ASSERT_TRUE(client.SetProxy(""));
    auto direct = Echo();
    ASSERT_TRUE(client.Open("GET", direct->Base() + "/direct"));
    ASSERT_TRUE(client.Send());
    EXPECT_EQ(direct->Requests().back().target, "/direct");
    EXPECT_FALSE(direct->Requests().back().HasHeader("Proxy-Authorization"));
}

TEST(HttpClientTimeoutsTest, StallsEndAtTheReceiveLimit) {
    TestServer silent([](Connection& c) { c.Stall(); });
    TestServer halfBody([](Connection& c) {
        ReceivedRequest r;
        if (!c.ReadRequest(r)) return;
        c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        c.Stall();
    });
    HttpClient client;
    // With the fourth limit set lowest, the stalled servers end Send with a timed-out error. A
    // timeout is not retried, so retries 2 still gives one attempt.
    ASSERT_TRUE(client.SetTimeouts(2000, 2000, 2000, 1000));
    ASSERT_TRUE(client.Open("GET", silent.Base() + "/"));
    EXPECT_FALSE(client.Send({}, false, 2));
    EXPECT_EQ(client.GetLastSendAttempts(), 1);
    EXPECT_NE(client.GetLastErrorText().find("timed out"), std::string::npos);

    ASSERT_TRUE(client.Open("GET", halfBody.Base() + "/"));
    // Send fails, yet the announced length of 100 and the seven bytes that came stay readable.
    EXPECT_FALSE(client.Send());  // the headers arrived, the body did not
    EXPECT_NE(client.GetLastErrorText().find("timed out"), std::string::npos);
    EXPECT_EQ(client.GetContentLength(), 100);
    EXPECT_EQ(client.GetResponseText(), "partial");
    // A negative limit is refused.
    EXPECT_FALSE(client.SetTimeouts(-2, 1, 1, 1));
}

}  // namespace
}  // namespace corvane::http
