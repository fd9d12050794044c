/*
 * Checks how HttpClient stores response bodies and headers, using one-shot servers that write
 * fixed bytes. Fetch runs the usual mode-1 GET into a Fetched record. Tests then compare the
 * buffered body, the announced Content-Length (-1 when there is none), the receive buffer's
 * capacity and the raw header text. Broken or cut-off responses must make Send fail with an error
 * text, keep what really arrived, and leave the client usable for the next request.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/HttpClient.h"
#include "tests/support/TestServer.h"

namespace corvane::http {
namespace {

using testing::Connection;
using testing::ReceivedRequest;
using testing::Response;
using testing::TestServer;

// Reads one request, writes the bytes, closes.
std::unique_ptr<TestServer> Once(std::string bytes) {
    return std::make_unique<TestServer>([bytes](Connection& c) {
        ReceivedRequest r;
        // When reading the request fails, nothing is written.
        if (c.ReadRequest(r)) c.Write(bytes);
    });
}

// Each chunk is preceded by its size in hex. For example, 100000 bytes in 4096-byte chunks gives
// 24 chunks with size line "1000", then one of 1696 bytes with size line "6a0", then the zero-size
// terminator.
std::string Chunked(const std::string& body, std::size_t chunk) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[32];
    for (std::size_t i = 0; i < body.size(); i += chunk) {
        std::size_t n = std::min(chunk, body.size() - i);
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        out += size + body.substr(i, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    // Letters step by 7 modulo 26, so bytes 0..3 are a, h, o, v. A shifted or reordered byte
    // changes the comparison.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

// The client lives next to the result so tests can query it after Fetch.
struct Fetched {
    bool sent;
    Bytes body;
    HttpClient client;
};

void Fetch(Fetched& f, const std::string& url) {
    f.client.SetCookieMode(1);
    // ASSERT_TRUE here returns from Fetch only, not from the calling test.
    ASSERT_TRUE(f.client.Open("GET", url));
    f.sent = f.client.Send();
    f.body = f.client.GetResponseBody();
}

TEST(HttpClientBodyTest, AnnouncedAndChunkedBodies) {
    const std::string big = Pattern(3 * 1048576);
    struct Case {
        std::string name, response;
        std::size_t bodySize;
        std::int32_t contentLength;
    } cases[] = {
        {"announced", Response(200, "hello"), 5, 5},
        {"chunked", Chunked(Pattern(100000), 4096), 100000, -1},
        {"3 MiB announced", Response(200, big), big.size(), static_cast<std::int32_t>(big.size())},
        {"3 MiB chunked", Chunked(big, 65536), big.size(), -1},
        {"length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, 0},
        {"lower-case header", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nhi", 2, 2},
    };
    for (const auto& c : cases) {
        auto server = Once(c.response);
        Fetched f;
        Fetch(f, server->Base() + "/");
        EXPECT_TRUE(f.sent) << c.name;
        // Chunked bodies report a content length of -1.
        EXPECT_EQ(f.client.GetContentLength(), c.contentLength) << c.name;
        ASSERT_EQ(f.body.size(), c.bodySize) << c.name;
        // The tail comparison only holds for announced lengths, because Chunked's output ends with
        // chunk framing rather than the body.
        EXPECT_TRUE(f.body == c.response.substr(c.response.size() - c.bodySize) ||
                    c.contentLength < 0)
            << c.name;
        // A second read answers the same bytes.
        EXPECT_EQ(f.client.GetResponseBody(), f.body) << c.name;
        // GetBodyLength matches the number of bytes received.
        EXPECT_EQ(f.client.GetBodyLength(), c.bodySize) << c.name;
    }
}

TEST(HttpClientBodyTest, BufferGrowsInTheDocumentedSteps) {
    const std::string big = Pattern(3 * 1048576);
    {
        // Announced: 1 MiB first, then needed + 1 MiB, exactly the length at the end.
        auto server = Once(Response(200, big));
        Fetched f;
        Fetch(f, server->Base() + "/");
        EXPECT_EQ(f.body, big);
        EXPECT_EQ(f.client.GetReceiveBufferCapacity(), big.size());
    }
    {
        // Announced up to 1 MiB: one allocation of exactly that size.
        auto server = Once(Response(200, Pattern(500000)));
        Fetched f;
        Fetch(f, server->Base() + "/");
        EXPECT_EQ(f.client.GetReceiveBufferCapacity(), 500000u);
    }
    {
        // No length: each growth gives 10240 bytes beyond what is needed.
        auto server = Once(Chunked(big, 65536));
        Fetched f;
        Fetch(f, server->Base() + "/");
        EXPECT_EQ(f.body, big);
        std::size_t cap = f.client.GetReceiveBufferCapacity();
        EXPECT_GT(cap, big.size());
        // So the capacity exceeds the 3 MiB body by at most kInitialBufferSize.
        EXPECT_LE(cap, big.size() + kInitialBufferSize);
    }
}

TEST(HttpClientBodyTest, LengthsThatLie) {
    struct Case {
        std::string name, response;
        bool sent;
        std::string body;
        std::int32_t contentLength;
    } cases[] = {
        // Bytes beyond the announced length are not part of this response.
        {"more than announced", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", true,
         "hello", 5},
        // A body cut short is not an answer; what came stays readable.
        {"less than announced", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort", false,
         "short", 50},
        // libcurl refuses such a response outright.
        {"not a number", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\nConnection: close\r\n\r\nbody",
         false, "", 0},
        {"no length, closed", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close", true,
         "until close", -1},
    };
    for (const auto& c : cases) {
        auto server = Once(c.response);
        Fetched f;
        Fetch(f, server->Base() + "/");
        EXPECT_EQ(f.sent, c.sent) << c.name;
        EXPECT_EQ(f.body, c.body) << c.name;
        // GetContentLength reports the announced value even when Send failed.
        EXPECT_EQ(f.client.GetContentLength(), c.contentLength) << c.name;
    }
}

TEST(HttpClientBodyTest, ExtraBytesDoNotLeakIntoTheNextResponse) {
    // The /over answer holds 2 body bytes and then a whole fake response. The client must drop the
    // surplus rather than give it as the answer to /next on the reused connection.
    auto server = TestServer::Http([](const ReceivedRequest& r, Connection& c) {
        if (r.target == "/over") {
            c.Write(
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n"
                "Content-Length: 4\r\n\r\nfake");
        } else {
            c.Write(Response(200, "real"));
        }
        return true;
    });
    HttpClient client;
    ASSERT_TRUE(client.Open("GET", server->Base() + "/over"));
    ASSERT_TRUE(client.Send());
    EXPECT_EQ(client.GetResponseText(), "ok");
    ASSERT_TRUE(client.Open("GET", server->Base() + "/next"));
    ASSERT_TRUE(client.Send());
    EXPECT_EQ(client.GetResponseText(), "real");
}

TEST(HttpClientResponseHeadersTest, RawHeadersAndLookups) {
    auto server = Once(
        "HTTP/1.1 201 Made It\nX-Lf: only\r\nX-Spaced:    v  \r\nX-Empty:\r\nContent-Length: "
        "0\r\n\r\n");
    HttpClient client;
    ASSERT_TRUE(client.Open("GET", server->Base() + "/"));
    ASSERT_TRUE(client.Send());
    // A status line ending in a bare LF comes back with CRLF.
    EXPECT_EQ(client.GetResponseHeaders(),
              "HTTP/1.1 201 Made It\r\nX-Lf: only\r\nX-Spaced:    v  \r\nX-Empty:\r\n"
              "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(client.GetStatusCode(), 201);
    EXPECT_EQ(client.GetStatusText(), "Made It");
    // Lookups ignore case and skip the space after the colon but keep trailing spaces. Only whole
    // header names match, so a name that spans lines finds nothing.
    EXPECT_EQ(client.GetResponseHeader("x-lf"), "only");
    EXPECT_EQ(client.GetResponseHeader("X-Spaced"), "v  ");
    EXPECT_EQ(client.GetResponseHeader("X-Empty"), "");
    EXPECT_EQ(client.GetResponseHeader("HTTP/1.1 201 Made It\r\nX-Lf"), "");
    EXPECT_EQ(client.GetResponseHeader("Missing"), "");

    // Open resets the response.
    ASSERT_TRUE(client.Open("GET", server->Base() + "/"));
    EXPECT_EQ(client.GetResponseHeaders(), "");
    EXPECT_EQ(client.GetContentLength(), 0);
    EXPECT_EQ(client.GetStatusCode(), 0);
    EXPECT_EQ(client.GetResponseBody(), "");
}

TEST(HttpClientMisbehavingTest, BrokenHeaderBlocksFailCleanly) {
    struct Case {
        std::string name, response;
    } cases[] = {
        {"NUL in a header",
         std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 1\r\n\r\nx", 46)},
        {"no final CRLF", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n"},
        {"cut status line", "HTTP/1.1 20"},
        {"megabyte header", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(2 * 1048576, 'b') +
                                "\r\nContent-Length: 1\r\n\r\nx"},
        {"garbage", "\x01\x02 not http at all\r\n\r\n"},
    };
    for (const auto& c : cases) {
        auto server = Once(c.response);
        Fetched f;
        Fetch(f, server->Base() + "/");
        // No response is made up from them: Send fails, with a reason, and
        // the client is fine for the next request.
        EXPECT_FALSE(f.sent) << c.name;
        EXPECT_EQ(f.body, "") << c.name;
        EXPECT_EQ(f.client.GetStatusCode(), 0) << c.name;
        EXPECT_NE(f.client.GetLastErrorText(), "") << c.name;
        // The same Fetched, and so the same client, then fetches a good response.
        auto good = Once(Response(200, "fine"));
        Fetch(f, good->Base() + "/");
        EXPECT_EQ(f.client.GetResponseText(), "fine") << c.name;
    }
}

TEST(HttpClientMisbehavingTest, DroppedMidBodyKeepsWhatArrived) {
    // 30000 of the 100000 announced bytes arrive before the close: Send fails, but the partial
    // body and the announced length remain.
    auto server = Once("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + Pattern(30000));
    Fetched f;
    Fetch(f, server->Base() + "/");
    EXPECT_FALSE(f.sent);
    EXPECT_NE(f.client.GetLastErrorText(), "");
    EXPECT_EQ(f.body, Pattern(30000));
    EXPECT_EQ(f.client.GetContentLength(), 100000);
}

}  // namespace
}  // namespace corvane::http
