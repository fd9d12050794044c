// The wide-text conversions, without starting an interpreter.

#include <gtest/gtest.h>

#include "pybridge/WideText.h"
#include "text/TextCodec.h"

namespace corvane::pybridge {
namespace {

using text::Utf8ToGbk;

TEST(WideTextTest, ToWideTextEndsWithOneTerminatorAndEmptyGivesNoBuffer) {
    struct Case {
        const char* utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"", L""},
        {"abc", L"abc"},
        {"域名解析", L"域名解析"},
        {"a中b", L"a中b"},
    };
    for (const Case& c : cases) {
        WideBuffer buffer = ToWideText(Utf8ToGbk(c.utf8));
        if (c.wide.empty()) {
            EXPECT_TRUE(buffer.empty()) << c.utf8;
            continue;
        }
        ASSERT_EQ(buffer.size(), c.wide.size() + 1) << c.utf8;
        EXPECT_EQ(buffer.back(), L'\0');
        EXPECT_EQ(std::wstring(buffer.data()), c.wide);
        EXPECT_EQ(FromWideText(buffer), Utf8ToGbk(c.utf8));
    }
}

TEST(WideTextTest, TextStopsAtItsFirstZeroByte) {
    Text withZero("ab\0cd", 5);
    WideBuffer buffer = ToWideText(withZero);
    ASSERT_EQ(buffer.size(), 3u);
    EXPECT_EQ(std::wstring(buffer.data()), L"ab");
}

TEST(WideTextTest, CharactersOutsideGbkBecomeTheDefaultCharacter) {
    WideBuffer buffer = {L'a', static_cast<wchar_t>(0x1F600), L'中', L'\0'};
    EXPECT_EQ(FromWideText(buffer), Utf8ToGbk("a?中"));
}

TEST(WideTextTest, FromWideTextReadsUpToTheFirstZero) {
    WideBuffer buffer = {L'x', L'y', L'\0', L'z', L'\0'};
    EXPECT_EQ(FromWideText(buffer), "xy");
    EXPECT_EQ(FromWideText(WideBuffer{}), "");
}

// File names reach the runtime as it decodes them itself in UTF-8 mode
// (expected values from Python's bytes.decode("utf-8", "surrogateescape")),
// so they are encoded back to the same bytes; never through GBK, which has
// no "ø".
TEST(WideTextTest, FileSystemTextDecodesAsUtf8WithSurrogateEscapes) {
    struct Case {
        std::string bytes;
        std::wstring wide;
    };
    const Case cases[] = {
        {"", L""},
        {"/srv/bj\xC3\xB8rn", L"/srv/bj\x00F8rn"},
        {"\xE7\xA8\x8B\xE5\xBA\x8F \xC3\xB8", L"\x7A0B\x5E8F \x00F8"},  // 程序 ø
        {"\xF0\x9F\x98\x80", L"\x1F600"},
        {"a\x80"
         "b",
         L"a\xDC80"
         "b"},                                              // a stray continuation byte
        {"\xFF", L"\xDCFF"},                                // never a UTF-8 byte
        {"\xC0\xAF", L"\xDCC0\xDCAF"},                      // an overlong '/'
        {"\xED\xA0\x80", L"\xDCED\xDCA0\xDC80"},            // an encoded surrogate
        {"\xE4\xB8x", L"\xDCE4\xDCB8x"},                    // a cut sequence
        {"\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        WideBuffer buffer = FileSystemTextToWide(c.bytes);
        if (c.wide.empty()) {
            EXPECT_TRUE(buffer.empty());
            continue;
        }
        ASSERT_EQ(buffer.size(), c.wide.size() + 1) << c.bytes;
        EXPECT_EQ(buffer.back(), L'\0');
        EXPECT_EQ(std::wstring(buffer.data()), c.wide) << c.bytes;
    }
}

TEST(WideTextTest, ReadWideTextOfNullIsEmpty) {
    EXPECT_EQ(ReadWideText(nullptr), "");
    EXPECT_EQ(ReadWideText(L"路径"), Utf8ToGbk("路径"));
}

}  // namespace
}  // namespace corvane::pybridge
