/*
 * Exercises the text helpers that normalise URLs, resolve Location headers, search and parse raw
 * response header blocks, and pick cookies out of Set-Cookie lines. Each test feeds literal blocks
 * or URLs, mostly from a table of cases, and compares each helper's result with a fixed
 * expectation. The one-pass FindHeaderBlockNames is checked against the separate case-insensitive
 * searches, so the two must keep agreeing on every block.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http/HttpText.h"

namespace corvane::http::detail {
namespace {

TEST(HttpTextUrlTest, NormaliseAndForCurl) {
    struct Case {
        std::string given, normalised;
    } cases[] = {
        {"a.b", "http://a.b"},
        {"http://", "http://http://"},  // too short to be a URL with a host
        {"HTTPS://h/", "HTTPS://h/"},
        {"ftp://h/x", "http://ftp://h/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormaliseUrl(c.given), c.normalised) << c.given;
    EXPECT_EQ(UrlForCurl("http://h/a b?c=d"), "http://h/a b?c=d");
    // UrlForCurl leaves the space alone, but converts high bytes to UTF-8 before escaping them:
    // two input bytes come out as three escaped bytes.
    EXPECT_EQ(UrlForCurl("http://h/\xD6\xD0"), "http://h/%E4%B8%AD");  // GBK for U+4E2D
}

// Each case is a rule. An absolute path keeps scheme, host and port; a relative one replaces the
// last path segment, with query and fragment ignored when finding it; a URL without a path counts
// as "/"; an absolute location passes through unchanged; surrounding bytes and spaces are trimmed.
TEST(HttpTextUrlTest, LocationsResolveAgainstTheCurrentUrl) {
    struct Case {
        std::string url, location, absolute;
    } cases[] = {
        {"http://h:8/a/b", "/x", "http://h:8/x"},
        {"http://h:8/a/b", "c", "http://h:8/a/c"},
        {"http://h:8/a/b?u=/v", "c", "http://h:8/a/c"},
        {"http://h:8/a/b#f/g", "c", "http://h:8/a/c"},
        {"http://h:8", "c", "http://h:8/c"},
        {"http://h:8?q=/", "c", "http://h:8/c"},
        {"http://h:8/", "HTTPS://o/", "HTTPS://o/"},
        {"http://h:8/", "\xA1\xA1 /z \xA1\xA1", "http://h:8/z"},
    };
    for (const auto& c : cases) {
        const std::string headers = "HTTP/1.1 302 Found\r\nLocation: " + c.location + "\r\n\r\n";
        EXPECT_EQ(GetLocation(headers, true, kSchemeHttp, "h", 8, c.url), c.absolute)
            << c.url << " " << c.location;
    }
    // The explicit ":443" in the result shows that a default port is still written out.
    EXPECT_EQ(GetLocation("HTTP/1.1 302 x\r\nLocation: /p\r\n\r\n", true, kSchemeHttps, "s", 443,
                          "https://s/"),
              "https://s:443/p");
    // The Location line has no terminating "\r\n", so it is not taken as a header and nothing
    // comes back.
    EXPECT_EQ(GetLocation("HTTP/1.1 302 x\r\nLocation: /p", true, kSchemeHttp, "h", 80, "x"), "")
        << "a line without its end";
}

// Matching ignores only the case of ASCII letters and may start inside a longer name, as
// "X-Location" at 2 shows. The second case's 16 is "a\r\n" (3) plus "LOCATION: x" (11) plus "\r\n"
// (2). An empty needle is found at `from`.
TEST(HttpTextHeadersTest, FindNoCaseFindsTheFirstOccurrence) {
    struct Case {
        std::string hay, needle;
        std::size_t from, at;
    } cases[] = {
        {"a\r\nLOCATION: x\r\nlocation: y", "Location:", 0, 3},
        {"a\r\nLOCATION: x\r\nlocation: y", "Location:", 4, 16},
        {"X-Location: x", "location:", 0, 2},
        {"Location:", "Location:", 0, 0},
        {"Location:", "Location:", 1, std::string::npos},
        {"ocation: x", "Location:", 0, std::string::npos},
        {"Set\rCookie: a", "Set-Cookie:", 0, std::string::npos},  // case only, no other byte
        {"a: b: Set-cookie: c", "SET-COOKIE:", 0, 6},
        {"ab:cd:ef", "cd:", 0, 3},
        {"ab:cd:ef", "b:cd:", 0, 1},  // more than one colon
        {"ab:cd:ef", "B:CD", 0, 1},
        {"ab", "", 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindNoCase(c.hay, c.needle, c.from), c.at) << c.hay << " / " << c.needle;
    }
}

// The blocks include truncated ones, names that are suffixes of longer names, and an empty string.
// For each of them the single scan must give the same position and flags as three separate
// FindNoCase calls.
TEST(HttpTextHeadersTest, BlockNamesAreWhatTheSearchesFind) {
    const std::string blocks[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
        "HTTP/1.1 302 x\r\nlocation: /a\r\nSET-COOKIE: a=1;\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Content-Length: 1\r\nContent-Location: b\r\nX-Set-Cookie: c\r\n",
        "Location:",
        ":Set-Cookie",
        "Set\rCookie: a\r\nContent\rLength: 1\r\nLocatio: n\r\n",
        "",
    };
    for (const auto& b : blocks) {
        const HeaderBlockNames names = FindHeaderBlockNames(b);
        EXPECT_EQ(names.contentLength, FindNoCase(b, "Content-Length:")) << b;
        EXPECT_EQ(names.location, FindNoCase(b, "Location:") != std::string::npos) << b;
        EXPECT_EQ(names.setCookie, FindNoCase(b, "Set-Cookie:") != std::string::npos) << b;
        EXPECT_EQ(ContentLengthAt(b, names.contentLength), ParseContentLength(b)) << b;
    }
    // "Content-Location:" contains "Location:", so the flag reports a substring match, not a whole
    // header name.
    EXPECT_TRUE(FindHeaderBlockNames(blocks[2]).location);
    EXPECT_FALSE(FindHeaderBlockNames(blocks[5]).setCookie);
}

// Spaces after the colon are skipped, but trailing ones stay in the value ("v "). A header that is
// missing reads as "".
TEST(HttpTextHeadersTest, StatusLengthAndLookups) {
    const std::string block = "HTTP/1.1 404 Not Found\r\nCONTENT-length:  12\r\nX-A:  v \r\n\r\n";
    EXPECT_EQ(StatusCode(block), 404);
    EXPECT_EQ(StatusText(block), "Not Found");
    EXPECT_EQ(ParseContentLength(block), 12);
    EXPECT_EQ(GetResponseHeader(block, "x-a"), "v ");
    EXPECT_EQ(GetResponseHeader(block, "missing"), "");
    // Absent or negative gives -1, an overflow clamps to INT32_MAX, and non-digits give 0. No
    // status line or space is needed.
    struct Case {
        std::string block;
        std::int32_t length;
    } lengths[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", INT32_MAX},
        {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", 0},
        // The first occurrence counts, wherever it stands in its line.
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 7\r\nContent-Length: 9\r\n\r\n", 7},
        {"HTTP/1.1 200 OK\r\nA: b:c\r\ncontent-LENGTH:3\r\n\r\n", 3},
        {"Content-Length:5", 5},
        {"ontent-Length: 5\r\n\r\n", -1},
        // Only the letters' case is ignored: a line end is no hyphen.
        {"HTTP/1.1 200 OK\r\nContent\rLength: 4\r\n\r\n", -1},
        {"HTTP/1.1 200 OK\r\nContent_Length: 4\r\n\r\n", -1},
        {"", -1},
    };
    for (const auto& c : lengths) EXPECT_EQ(ParseContentLength(c.block), c.length) << c.block;
    EXPECT_EQ(StatusCode("garbage"), 0);
    EXPECT_EQ(StatusText("HTTP/1.1 200\r\n\r\n"), "");
}

// With false, the value stops at ';', "deleted" reads as empty, " " is kept and an item without
// '=' is skipped. With true, only a remains. GetResponseCookies skips the deleted b but keeps
// noequals, while GetResponseCookie still returns "deleted" raw.
TEST(HttpTextCookiesTest, SetCookieItemsForTheStore) {
    const std::string block =
        "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie:b=deleted;\r\n"
        "Set-Cookie: c= ;\r\nSet-Cookie: noequals;\r\n\r\n";
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(StoredSetCookies(block, false), (Pairs{{"a", "1"}, {"b", ""}, {"c", " "}}));
    EXPECT_EQ(StoredSetCookies(block, true), (Pairs{{"a", "1"}}));
    EXPECT_EQ(GetResponseCookies(block), "a=1; c= ; noequals");
    EXPECT_EQ(GetResponseCookie(block, "a"), "1");
    EXPECT_EQ(GetResponseCookie(block, "b"), "deleted");
    // Items are split on ';' and leading spaces dropped; an item without '=' is skipped, and only
    // the first '=' splits, so c keeps "x=y".
    EXPECT_EQ(CookiePairs(" a=1;b=;novalue; c=x=y"), (Pairs{{"a", "1"}, {"b", ""}, {"c", "x=y"}}));
}

}  // namespace
}  // namespace corvane::http::detail
