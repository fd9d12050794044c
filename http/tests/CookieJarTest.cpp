/*
 * Tests CookieJar's text form: the raw jar always starts with "; " and each item ends in "; ",
 * Assign replaces the whole jar, Get matches names exactly, Add and Remove report whether anything
 * changed, Merge applies a header block's Set-Cookie lines, and no operation may take the jar past
 * kMaxSize.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/CookieJar.h"

namespace corvane::http {
namespace {

TEST(CookieJarTest, StartsEmptyAndIsSetWhole) {
    CookieJar jar;
    EXPECT_EQ(jar.Raw(), "; ");
    EXPECT_EQ(jar.Cookies(), "");
    struct Case {
        std::string given, jar;
    } cases[] = {
        {"sid=abc", "; sid=abc; "},
        {"; a=1; b=2; ", "; a=1; b=2; "},
        {"a=1;", "; a=1; "},
        {"a=1 ", "; a=1 ; "},
    };
    // Every case assigns into the same jar, so each result also shows that Assign replaces the old
    // items rather than adding to them; "a=1 " keeps its trailing space.
    for (const auto& c : cases) {
        jar.Assign(c.given);
        EXPECT_EQ(jar.Raw(), c.jar) << c.given;
    }
    jar.Assign("a=1; b=2");
    EXPECT_EQ(jar.Cookies(), "a=1; b=2");
    // A second call gives the same text, so reading the cookies leaves the jar unchanged.
    EXPECT_EQ(jar.Cookies(), "a=1; b=2");
    jar.Clear();
    EXPECT_EQ(jar.Raw(), "; ");
}

TEST(CookieJarTest, Get) {
    CookieJar jar;
    jar.Assign("sid=abc; s=1; empty=; last=z");
    struct Case {
        std::string name;
        bool withName;
        std::string expected;
    } cases[] = {
        {"sid", false, "abc"},  {"sid", true, "sid=abc"}, {"s", false, "1"},
        {"empty", false, ""},   {"last", true, "last=z"}, {"", false, ""},
        {"missing", false, ""}, {"si", false, ""},
    };
    // "si" finds nothing although "sid" and "s" are present: only a whole name matches, never a
    // prefix.
    for (const auto& c : cases) {
        EXPECT_EQ(jar.Get(c.name, c.withName), c.expected) << c.name;
    }
}

TEST(CookieJarTest, AddAndRemove) {
    CookieJar jar;
    EXPECT_TRUE(jar.Add("a=1; b=2;c=3"));
    EXPECT_EQ(jar.Raw(), "; a=1; b=2; c=3; ");
    // "novalue" has no "=" and is skipped, b is replaced where it stands, and d is appended at the
    // end.
    EXPECT_TRUE(jar.Add("b=20; novalue; d=4"));
    EXPECT_EQ(jar.Raw(), "; a=1; b=20; c=3; d=4; ");
    EXPECT_FALSE(jar.Add("a=1"));  // no change
    EXPECT_FALSE(jar.Add("novalue"));

    // Remove goes by names only; anything after an "=" is ignored.
    EXPECT_TRUE(jar.Remove("b; d=whatever"));
    EXPECT_EQ(jar.Raw(), "; a=1; c=3; ");
    EXPECT_FALSE(jar.Remove("zz"));
    EXPECT_FALSE(jar.Remove(""));
}

TEST(CookieJarTest, NeverGrowsBeyondItsBound) {
    const std::string big(CookieJar::kMaxSize, 'v');
    CookieJar jar;
    jar.Assign("a=1");
    jar.Assign("x=" + big);  // refused whole
    EXPECT_EQ(jar.Raw(), "; a=1; ");
    EXPECT_FALSE(jar.Add("x=" + big));
    jar.Merge("HTTP/1.1 200 OK\r\nSet-Cookie: x=" + big + ";\r\n\r\n", false);
    EXPECT_EQ(jar.Raw(), "; a=1; ");
    // A replacement that would not fit leaves the old value in place.
    EXPECT_FALSE(jar.Add("a=" + big));
    EXPECT_EQ(jar.Get("a", false), "1");
    // Exactly at the bound is still taken.
    const std::string fits(CookieJar::kMaxSize - std::string("; a=1; x=; ").size(), 'v');
    EXPECT_TRUE(jar.Add("x=" + fits));
    EXPECT_EQ(jar.Raw().size(), CookieJar::kMaxSize);
    EXPECT_FALSE(jar.Add("y=1"));
}

TEST(CookieJarTest, MergesSetCookieItems) {
    CookieJar jar;
    jar.Assign("keep=1; gone=2; empty=3");
    const std::string headers =
        "HTTP/1.1 200 OK\r\nSet-Cookie: new=n; path=/\r\nSet-Cookie: gone=deleted;\r\n"
        "Set-Cookie: empty=;\r\nSet-Cookie: keep=k;\r\n\r\n";
    // Merging with true leaves "gone" and "empty" as they were; with false, "gone=deleted" drops
    // gone and "empty=" stores an empty value. In both, attributes such as path are not kept.
    CookieJar kept = jar;
    kept.Merge(headers, true);
    EXPECT_EQ(kept.Raw(), "; keep=k; gone=2; empty=3; new=n; ");
    jar.Merge(headers, false);
    EXPECT_EQ(jar.Raw(), "; keep=k; empty=; new=n; ");
}

}  // namespace
}  // namespace corvane::http
