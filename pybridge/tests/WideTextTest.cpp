// Conversions and search-path helpers, and the lazy binding, without starting
// an interpreter.

#include <gtest/gtest.h>

#include "pybridge/PythonHost.h"
#include "pybridge/SearchPath.h"
#include "pybridge/WideText.h"
#include "text/TextCodec.h"

namespace corvane::pybridge {
namespace {

using text::Utf8ToGbk;

TEST(PyWideText, ToWideTextEndsWithOneTerminatorAndEmptyGivesNoBuffer) {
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

TEST(PyWideText, TextStopsAtItsFirstZeroByte) {
    Text withZero("ab\0cd", 5);
    WideBuffer buffer = ToWideText(withZero);
    ASSERT_EQ(buffer.size(), 3u);
    EXPECT_EQ(std::wstring(buffer.data()), L"ab");
}

TEST(PyWideText, CharactersOutsideGbkBecomeTheDefaultCharacter) {
    WideBuffer buffer = {L'a', static_cast<wchar_t>(0x1F600), L'中', L'\0'};
    EXPECT_EQ(FromWideText(buffer), Utf8ToGbk("a?中"));
}

TEST(PyWideText, FromWideTextReadsUpToTheFirstZero) {
    WideBuffer buffer = {L'x', L'y', L'\0', L'z', L'\0'};
    EXPECT_EQ(FromWideText(buffer), "xy");
    EXPECT_EQ(FromWideText(WideBuffer{}), "");
}

// File names reach the runtime as it decodes them itself in UTF-8 mode
// (expected values from Python's bytes.decode("utf-8", "surrogateescape")),
// so they are encoded back to the same bytes; never through GBK, which has
// no "ø".
TEST(PyWideText, FileSystemTextDecodesAsUtf8WithSurrogateEscapes) {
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

TEST(PyWideText, ReadWideTextOfNullIsEmpty) {
    EXPECT_EQ(ReadWideText(nullptr), "");
    EXPECT_EQ(ReadWideText(L"路径"), Utf8ToGbk("路径"));
}

TEST(PySearchPath, StartupPathHasFiveEntriesEachFollowedByAColon) {
    Text folder = Utf8ToGbk("/opt/程序");
    EXPECT_EQ(StartupSearchPath(folder),
              Utf8ToGbk("/opt/程序/Profiles:/opt/程序/Profiles/dll:/opt/程序/Profiles/lib:"
                        "/opt/程序/Profiles/packages:/opt/程序/Profiles/packages/Velmora:"));
}

TEST(PySearchPath, ProgramFolderIsAddedUnlessPresentFollowedByAColon) {
    struct Case {
        const char* name;
        Text path;
        Text folder;
        Text expected;
    };
    // "\xB5\x2F" is one GBK character whose trail byte is '/': a match that
    // starts on a trail byte is not a match.
    const Case cases[] = {
        {"present", "/usr/lib:/app:/x", "/app", "/usr/lib:/app:/x"},
        {"present first", "/app:/x", "/app", "/app:/x"},
        {"last entry without colon", "/x:/app", "/app", "/x:/app:/app"},
        {"absent", "/x:/y", "/app", "/x:/y:/app"},
        {"prefix of a longer entry", "/apple:/x", "/app", "/apple:/x:/app"},
        {"case differs", "/APP:/x", "/app", "/APP:/x:/app"},
        {"trail byte", "/a\xB5/app:", "/app", "/a\xB5/app::/app"},
        {"empty default", "", "/app", ":/app"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddProgramFolder(c.path, c.folder), c.expected) << c.name;
    }
}

TEST(PyBinding, NothingIsLoadedBeforeTheFirstRuntimeCall) {
    SetRuntimeLibraryPath("/nonexistent/never-opened.so");
    {
        PythonHost host;  // creating and destroying an unstarted host loads nothing
        EXPECT_FALSE(PythonHost::IsRunning());
    }
    // Without a started interpreter every operation fails before the runtime.
    Py_Object object;
    Py_Unicode str;
    EXPECT_FALSE(str.FromText("abc"));
    EXPECT_TRUE(object.GetAttrString("x").Empty());
    EXPECT_EQ(CallEntryPoint(Py_Module(), {"a"}), "");
    EXPECT_TRUE(ImportModule("json").Empty());
    EXPECT_FALSE(ReportPythonError());
    {
        PythonGuard guard;
        EXPECT_FALSE(guard.Usable());
    }
    EXPECT_FALSE(RuntimeLibraryLoaded());
    EXPECT_EQ(RuntimeCallCount(), 0u);
}

}  // namespace
}  // namespace corvane::pybridge
