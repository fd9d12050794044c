/*
 * Tests how HttpClient handles cookies in its three cookie modes, using TestServer instances. In
 * mode 1 the client keeps a string jar: Set-Cookie lines from each answer are merged into it, and
 * it goes back out as the Cookie header. In mode 0 cookies are left to libcurl's session. In mode
 * 2 the client reads and writes a CookieStore file that outlives the client. Each test sets the
 * mode and then pairs Open with Send, and the server's Requests() list shows which Cookie header
 * actually went out.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "http/CookieStore.h"
#include "http/HttpClient.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestServer.h"

namespace corvane::http {
namespace {

using testing::Connection;
using testing::ReceivedRequest;
using testing::Response;
using testing::TestServer;
using testkit::TempFolder;

// --- the client's jar calls ----------------------------------------------------
// (The jar's own operations are CookieJar's; see CookieJarTest.)

TEST(HttpClientJarTest, TheClientsCallsReachItsJar) {
    HttpClient client;
    // An empty jar is "; ", not "": every entry sits between "; " separators, so after the next
    // line "a=1; b=2" is stored as "; a=1; b=2; ".
    EXPECT_EQ(client.GetCookieJar(), "; ");
    EXPECT_EQ(client.JarCookies("a=1; b=2"), "a=1; b=2");  // answers what it was given
    EXPECT_EQ(client.GetCookieJar(), "; a=1; b=2; ");
    // The length counts the separators too: for "; a=1; b=2; " it is 12, not the 8 of the cookies
    // alone.
    EXPECT_EQ(client.GetCookieJarLength(), client.GetCookieJar().size());
    EXPECT_EQ(client.JarCookies(""), "a=1; b=2");  // empty: only reads
    EXPECT_EQ(client.GetJarCookie("b", true), "b=2");
    EXPECT_TRUE(client.AddJarCookies("c=3"));
    EXPECT_TRUE(client.DeleteJarCookies("a"));
    EXPECT_EQ(client.JarCookies(), "b=2; c=3");
    // ResetOptions also clears the jar, back to the bare "; ".
    client.ResetOptions();
    EXPECT_EQ(client.GetCookieJar(), "; ");
}

// --- libcurl's session cookies -------------------------------------------------

// In mode 0 the session's cookies ride along on every request, also after
// requests that configure the connection handle afresh (a body, another
// verb, credentials) and on a new connection.
TEST(HttpClientSessionCookieTest, CookiesRideAlongAfterTheHandleIsConfiguredAfresh) {
    // Only "/set" sets a cookie, so any sid seen on a later request must come from the client's
    // session and not from a fresh Set-Cookie.
    auto answer = [](const ReceivedRequest& r, Connection& c) {
        c.Write(Response(200, "ok", r.target == "/set" ? "Set-Cookie: sid=abc; path=/\r\n" : ""));
        return true;
    };
    auto server = TestServer::Http(answer);
    // The cookie has path=/ and no domain, so it must also reach this second server, which has the
    // same host and a different port.
    auto other = TestServer::Http(answer);  // the same host on another port
    HttpClient client;                      // mode 0
    ASSERT_TRUE(client.Open("GET", server->Base() + "/set"));
    ASSERT_TRUE(client.Send());
    struct Step {
        const char* verb;
        const char* body;
    };
    // Each step changes the verb or body, which reconfigures the connection handle; the cookie
    // must survive every one of these changes.
    for (const Step& step : {Step{"POST", "a=1"}, Step{"PUT", "b"}, Step{"DELETE", ""},
                             Step{"GET", ""}, Step{"POST", ""}, Step{"GET", ""}}) {
        SCOPED_TRACE(std::string(step.verb) + " " + step.body);
        ASSERT_TRUE(client.Open(step.verb, server->Base() + "/x"));
        ASSERT_TRUE(client.Send(step.body));
        const ReceivedRequest r = server->Requests().back();
        EXPECT_EQ(r.HasHeader("Cookie") ? r.Header("Cookie") : "<none>", "sid=abc");
    }
    ASSERT_TRUE(client.Open("POST", other->Base() + "/x"));  // a new connection
    ASSERT_TRUE(client.Send("c"));
    EXPECT_EQ(other->Requests().back().Header("Cookie"), "sid=abc");
}

// --- Set-Cookie merging through real responses ----------------------------------

// Each request's path selects the header lines of the answer.
class SetCookieServer {
public:
    // The map moves into the handler. Paths not in the map get a plain 200 with no extra header
    // lines.
    explicit SetCookieServer(std::map<std::string, std::string> headersByPath)
        : server_(TestServer::Http(
              [h = std::move(headersByPath)](const ReceivedRequest& r, Connection& c) {
                  auto it = h.find(r.target);
                  c.Write(Response(200, "ok", it == h.end() ? "" : it->second));
                  return true;
              })) {}

    // GET path in cookie mode 1; answers the Cookie header that was sent.
    std::string Get(HttpClient& client, const std::string& path, bool keepExisting = false) {
        // Each call forces mode 1, so every Get goes through the client's own jar. keepExisting is
        // passed straight to Send as its second argument.
        client.SetCookieMode(1);
        EXPECT_TRUE(client.Open("GET", server_->Base() + path));
        EXPECT_TRUE(client.Send({}, keepExisting));
        auto r = server_->Requests().back();
        return r.HasHeader("Cookie") ? r.Header("Cookie") : "<none>";
    }

private:
    std::unique_ptr<TestServer> server_;
};

TEST(HttpClientSetCookieTest, JarFollowsTheResponses) {
    SetCookieServer server({
        {"/set", "Set-Cookie: sid=abc; path=/\r\n"},
        {"/change", "Set-Cookie: sid=xyz; path=/\r\n"},
        {"/empty", "Set-Cookie: sid=; path=/\r\n"},
        {"/delete", "Set-Cookie: sid=deleted; path=/\r\n"},
        {"/DELETE", "Set-Cookie: sid=DELETED; path=/\r\n"},
        {"/two", "Set-Cookie: a=1; path=/\r\nset-cookie:  b=2; HttpOnly\r\n"},
        {"/bare", "Set-Cookie: bare\r\n"},
    });
    HttpClient client;
    // The first request carries no cookie. Afterwards the jar holds "; sid=abc; ", which is 11
    // bytes, as the next line checks.
    EXPECT_EQ(server.Get(client, "/set"), "<none>");
    EXPECT_EQ(client.GetCookieJar(), "; sid=abc; ");
    EXPECT_EQ(client.GetCookieJarLength(), 11u);
    // The request carries the old value, and the jar takes the new one from the answer.
    EXPECT_EQ(server.Get(client, "/change"), "sid=abc");
    EXPECT_EQ(client.GetCookieJar(), "; sid=xyz; ");

    // With keepExisting, an empty value leaves the stored sid unchanged. Without keepExisting, the
    // next call stores sid with an empty value.
    server.Get(client, "/empty", /*keepExisting=*/true);
    EXPECT_EQ(client.GetCookieJar(), "; sid=xyz; ");
    server.Get(client, "/empty");
    EXPECT_EQ(client.GetCookieJar(), "; sid=; ");

    server.Get(client, "/set");
    // With keepExisting, a "deleted" value leaves the stored cookie in place. Without
    // keepExisting, as in the next call and at the end of the test, the marker removes the entry
    // in either letter case.
    server.Get(client, "/delete", /*keepExisting=*/true);
    EXPECT_EQ(client.GetCookieJar(), "; sid=abc; ");
    server.Get(client, "/DELETE");
    EXPECT_EQ(client.GetCookieJar(), "; ");
    server.Get(client, "/delete");  // marker for a cookie the jar lacks
    EXPECT_EQ(client.GetCookieJar(), "; ");

    server.Get(client, "/two");
    EXPECT_EQ(client.GetCookieJar(), "; a=1; b=2; ");
    EXPECT_EQ(client.GetResponseCookies(), "a=1; b=2");
    EXPECT_EQ(client.GetResponseCookie("a"), "1");
    // The jar still gained b=2 above; only this lookup of the answer's cookie misses it.
    EXPECT_EQ(client.GetResponseCookie("b"), "");  // two spaces after the colon
    EXPECT_EQ(server.Get(client, "/set"), "a=1; b=2");
    EXPECT_EQ(client.GetCookieJar(), "; a=1; b=2; sid=abc; ");
    server.Get(client, "/delete");
    EXPECT_EQ(client.GetCookieJar(), "; a=1; b=2; ");  // closes up in the middle too
}

TEST(HttpClientSetCookieTest, ItemsWithoutSemicolonReachAcrossLines) {
    SetCookieServer server({
        {"/across", "Set-Cookie: sid=abc\r\nX-Other: v; more\r\n"},
        {"/none", "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n"},
    });
    HttpClient client;
    // Before this call the jar is "; ", because "/none" adds nothing.
    server.Get(client, "/none");  // no ";" follows: nothing is taken
    EXPECT_EQ(client.GetCookieJar(), "; ");
    server.Get(client, "/across");
    // An item ends only at a ";", so the value of sid runs across the CRLF into the X-Other line
    // and stops at its "; ".
    EXPECT_EQ(client.GetCookieJar(), "; sid=abc\r\nX-Other: v; ");
    // The stored CRLF is dropped when the Cookie header is sent, so the server sees one line and
    // no new header.
    EXPECT_EQ(server.Get(client, "/none"), "sid=abcX-Other: v");  // one line, no new header
}

TEST(HttpClientSetCookieTest, ResponseCookieLookups) {
    SetCookieServer server(std::map<std::string, std::string>{
        {"/", "Set-Cookie:tight=1;\r\nSet-Cookie: gone=deleted;\r\n"}});
    HttpClient client;
    server.Get(client, "/");
    // "Set-Cookie:tight=1;" has no space after the colon and is still found.
    EXPECT_EQ(client.GetResponseCookie("tight"), "1");
    // The lookup returns the marker value "deleted" as it stands, yet the next check shows that
    // GetResponseCookies leaves that cookie out.
    EXPECT_EQ(client.GetResponseCookie("gone"), "deleted");
    EXPECT_EQ(client.GetResponseCookie("absent"), "");
    EXPECT_EQ(client.GetResponseCookies(), "tight=1");
    // A client that never sent anything has no answer cookies at all.
    EXPECT_EQ(HttpClient().GetResponseCookies(), "");
}

TEST(HttpClientSetCookieTest, ModeZeroLeavesCookiesToLibcurl) {
    auto server = TestServer::Http([](const ReceivedRequest& r, Connection& c) {
        c.Write(Response(200, "ok", r.target == "/set" ? "Set-Cookie: m0=v; Path=/\r\n" : ""));
        return true;
    });
    HttpClient client;
    ASSERT_TRUE(client.Open("GET", server->Base() + "/set"));
    ASSERT_TRUE(client.Send());
    ASSERT_TRUE(client.Open("GET", server->Base() + "/next"));
    ASSERT_TRUE(client.Send());
    // libcurl's own cookie handling sent m0 back, while the client's jar stayed empty.
    EXPECT_EQ(server->Requests().back().Header("Cookie"), "m0=v");
    EXPECT_EQ(client.GetCookieJar(), "; ");  // the jar is for mode 1

    // An explicit Cookie header switches libcurl's cookies off for the request.
    ASSERT_TRUE(client.Open("GET", server->Base() + "/next"));
    ASSERT_TRUE(client.SetCookies("mine=1"));
    ASSERT_TRUE(client.Send());
    EXPECT_EQ(server->Requests().back().Header("Cookie"), "mine=1");
}

TEST(HttpClientSetCookieTest, ModeTwoUsesThePersistentStore) {
    TempFolder folder("cookies");
    ASSERT_FALSE(folder.Path().empty());
    // The path is two levels below the folder, and "store" does not exist yet.
    const std::filesystem::path file = folder / "store/cookies";  // the store makes its folder
    auto server = TestServer::Http([](const ReceivedRequest& r, Connection& c) {
        std::string h;
        if (r.target == "/set") h = "Set-Cookie: s2=one; path=/\r\nSet-Cookie: t=x\r\n y;\r\n";
        if (r.target == "/del") h = "Set-Cookie: s2=deleted;\r\n";
        c.Write(Response(200, "ok", h));
        return true;
    });
    {
        HttpClient client;
        client.UseCookieStoreFile(file);
        client.SetCookieMode(2);
        ASSERT_TRUE(client.Open("GET", server->Base() + "/set"));
        ASSERT_TRUE(client.Send());
        // The store is still empty on the first request, so no Cookie header goes out.
        EXPECT_FALSE(server->Requests().back().HasHeader("Cookie"));
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The store file is created readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        HttpClient client;  // a new client, the same store
        client.UseCookieStoreFile(file);
        client.SetCookieMode(2);
        ASSERT_TRUE(client.Open("GET", server->Base() + "/again"));
        ASSERT_TRUE(client.Send());
        // The value that reaches across a line end goes out on one line.
        auto r = server->Requests().back();
        // The value that was folded across a line in "/set" is sent with its CRLF removed, as "t=x
        // y".
        EXPECT_EQ(r.Header("Cookie"), "s2=one; t=x y");
        EXPECT_FALSE(r.HasHeader(" y"));
        // A string with at least one name=value item is accepted and keeps only that item: "junk"
        // is refused alone, and the store later holds extra=2 without it.
        EXPECT_TRUE(client.SetSystemCookies("extra=2; junk"));
        EXPECT_FALSE(client.SetSystemCookies("junk"));
        EXPECT_FALSE(client.SetSystemCookies(""));
        ASSERT_TRUE(client.Open("GET", server->Base() + "/del"));
        ASSERT_TRUE(client.Send());
        // After "/del", s2 is gone. t keeps its raw line break inside the store, and extra=2
        // remains.
        EXPECT_EQ(CookieStore(file).GetCookies(server->Base() + "/"), "t=x\r\n y; extra=2");
    }
    // The store gives nothing for another host, and SetCookie refuses a target that is not a URL.
    EXPECT_EQ(CookieStore(file).GetCookies("http://other.example/"), "");
    EXPECT_FALSE(CookieStore(file).SetCookie("not a url", "a", "b"));
}

}  // namespace
}  // namespace corvane::http
