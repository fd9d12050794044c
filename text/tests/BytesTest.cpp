// The shared byte helpers, where they differ from a naive byte loop: GBK
// trail bytes that look like ASCII letters, and malformed %XX.

#include <gtest/gtest.h>

#include <string>

#include "text/Bytes.h"

namespace corvane::text {
namespace {

TEST(BytesTest, GbkNamesMatchAsciiLettersWithoutCaseAndWholeCharactersExactly) {
    struct Case {
        const char* name;
        std::string_view a, b;
        bool equal;
    };
    // "\xB5\x61" and "\xB5\x41" are two different GBK characters whose trail
    // bytes are 'a' and 'A'.
    const Case cases[] = {
        {"ASCII case", "Config", "cONFIG", true},
        {"same GBK", "\xD3\xF2\xC3\xFB", "\xD3\xF2\xC3\xFB", true},
        {"trail byte case", "\xB5\x61", "\xB5\x41", false},
        {"lead byte last", "ab\x81", "AB\x81", true},
        {"lengths differ", "Config", "Configs", false},
        {"not a letter", "[", "{", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualsNoCaseGbk(c.a, c.b), c.equal) << c.name;
    }
    // A byte-blind comparison takes the trail bytes for letters.
    EXPECT_TRUE(EqualsNoCase("\xB5\x61", "\xB5\x41"));
}

TEST(BytesTest, PercentEncodingRoundTripsEveryByteAndRejectsBrokenEscapes) {
    for (int byte = 0; byte < 256; ++byte) {
        std::string encoded;
        AppendPercentEncoded(encoded, static_cast<unsigned char>(byte));
        ASSERT_EQ(encoded.size(), 3u);
        EXPECT_EQ(PercentEncodedAt(encoded, 0), byte) << encoded;
    }
    EXPECT_EQ(PercentEncodedAt("%2f", 0), 0x2F);
    EXPECT_EQ(PercentEncodedAt("x%41", 1), 0x41);
    for (std::string_view broken : {"%4", "%G1", "%1G", "41", "%"}) {
        EXPECT_EQ(PercentEncodedAt(broken, 0), -1) << broken;
    }
}

TEST(BytesTest, TrimTakesOnlySpacesAndTabs) {
    EXPECT_EQ(TrimBlanks(" \t a b \t"), "a b");
    EXPECT_EQ(TrimBlanks("\r\nx\n"), "\r\nx\n");
    EXPECT_EQ(TrimBlanks(" \t "), "");
    // GBK full-width space (A1 A1) is no blank.
    EXPECT_EQ(TrimBlanks("\xA1\xA1x"), "\xA1\xA1x");
}

}  // namespace
}  // namespace corvane::text
