#include <gtest/gtest.h>

#include <string>

#include "text/TextCodec.h"

using namespace corvane::text;

namespace {

// "中文" in GBK and UTF-8.
const std::string kGbkChinese = "\xD6\xD0\xCE\xC4";
const std::string kUtf8Chinese = "\xE4\xB8\xAD\xE6\x96\x87";

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::string gbk;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class TextCodecUtf8ToGbkTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(TextCodecUtf8ToGbkTest, Converts) { EXPECT_EQ(Utf8ToGbk(GetParam().utf8), GetParam().gbk); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TextCodecUtf8ToGbkTest,
    ::testing::Values(Utf8Case{"empty", "", ""}, Utf8Case{"ascii", "1.2.3.4\r\n", "1.2.3.4\r\n"},
                      Utf8Case{"chinese", kUtf8Chinese, kGbkChinese},
                      // U+00D7 (the report's cross) exists in GBK as A1C1.
                      Utf8Case{"multiplication sign", "\xC3\x97 x", "\xA1\xC1 x"},
                      // An emoji has no GBK form: one default character.
                      Utf8Case{"outside gbk", "a\xF0\x9F\x98\x80z", "a?z"},
                      // Each undecodable byte becomes one default character.
                      Utf8Case{"invalid bytes", "a\xFF\xFEz", "a??z"},
                      Utf8Case{"truncated sequence", "ab\xE4\xB8", "ab??"},
                      Utf8Case{"inner nul kept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (c == ' ') c = '_';
        return n;
    });

TEST(TextCodecTest, GbkRoundTripsThroughEveryWideForm) {
    const std::string text = "abc " + kGbkChinese + " \xA1\xC1";
    EXPECT_EQ(GbkToUtf8(text), "abc " + kUtf8Chinese + " \xC3\x97");
    EXPECT_EQ(Utf8ToGbk(GbkToUtf8(text)), text);
    EXPECT_EQ(Utf16ToGbk(GbkToUtf16(text)), text);
    EXPECT_EQ(WideToGbk(GbkToWide(text)), text);
    EXPECT_EQ(GbkToWide(kGbkChinese), std::wstring(L"\u4E2D\u6587"));
    EXPECT_EQ(GbkToUtf16(kGbkChinese), std::u16string(u"\u4E2D\u6587"));
}

TEST(TextCodecTest, InvalidGbkBecomesDefaultCharacters) {
    // 0xFF is never a GBK lead byte; a lone lead byte at the end is cut off.
    EXPECT_EQ(GbkToUtf8("a\xFF"
                        "b"),
              "a?b");
    EXPECT_EQ(GbkToUtf8("ab\xD6"), "ab?");
    EXPECT_FALSE(IsValidGbk("ab\xD6"));
    EXPECT_TRUE(IsValidGbk(kGbkChinese));
}

TEST(TextCodecTest, WideCharactersOutsideGbkBecomeDefaultCharacter) {
    EXPECT_EQ(WideToGbk(L"x\U0001F600y"), "x?y");
    EXPECT_EQ(Utf16ToGbk(u"x\U0001F600y"), "x?y");
    // A lone surrogate is no character at all.
    std::u16string lone = u"a";
    lone.push_back(char16_t(0xD800));
    EXPECT_EQ(Utf16ToGbk(lone), "a?");
}

TEST(TextCodecTest, Utf8Validity) {
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8(kUtf8Chinese));
    EXPECT_FALSE(IsValidUtf8("\xC0\x80"));
    EXPECT_FALSE(IsValidUtf8("\xE4\xB8"));
}

TEST(TextCodecTest, LargeTextConvertsWhole) {
    std::string big;
    for (int i = 0; i < 200000; ++i) big += kGbkChinese;
    std::string utf8 = GbkToUtf8(big);
    EXPECT_EQ(utf8.size(), big.size() / 4 * 6);
    EXPECT_EQ(Utf8ToGbk(utf8), big);
}

}  // namespace

// ASCII takes a short way past iconv; the first code unit above it must not.
TEST(TextCodecTest, AsciiIsTheSameInEveryFormAndNothingAboveItIs) {
    std::string ascii;
    for (int c = 0; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
    const std::u16string ascii16(ascii.begin(), ascii.end());
    const std::wstring asciiWide(ascii.begin(), ascii.end());
    EXPECT_EQ(Utf8ToGbk(ascii), ascii);
    EXPECT_EQ(GbkToUtf8(ascii), ascii);
    EXPECT_EQ(GbkToUtf16(ascii), ascii16);
    EXPECT_EQ(Utf16ToGbk(ascii16), ascii);
    EXPECT_EQ(GbkToWide(ascii), asciiWide);
    EXPECT_EQ(WideToGbk(asciiWide), ascii);
    EXPECT_EQ(Utf8ToUtf16(ascii), ascii16);
    EXPECT_EQ(Utf16ToUtf8(ascii16), ascii);
    EXPECT_TRUE(IsValidUtf8(ascii));
    EXPECT_TRUE(IsValidGbk(ascii));

    // U+0080 has no GBK form; a lone 0x80 byte is no UTF-8.
    EXPECT_EQ(Utf16ToGbk(u"a\u0080"), "a?");
    EXPECT_EQ(WideToGbk(L"a\u0080"), "a?");
    EXPECT_EQ(Utf8ToGbk("a\x80"), "a?");
    EXPECT_EQ(Utf8ToUtf16("a\x80"), u"a?");
    EXPECT_FALSE(IsValidUtf8("a\x80"));
    EXPECT_EQ(Utf16ToUtf8(u"a\u0080"), "a\xC2\x80");
    EXPECT_NE(GbkToUtf16("a\x80"), u"a\u0080");
    EXPECT_NE(GbkToUtf8("a\x80"), "a\x80");
}
