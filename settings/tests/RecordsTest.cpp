/*
 * Tests how records are read from a GBK settings document. The first record comes from the single
 * main section. Further records come from sections named by a prefix and a number. Unusable
 * sections are collected with a reason, and the rest of the list is still built. Each test writes
 * UTF-8 text, turns it into GBK with Gbk and parses it through IniDocument and ParseRecordList, so
 * expected fields are compared as GBK. Other tests cover the standalone helpers: section
 * numbering, checking a value before it is added, the local timestamp, full names and TTL text.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "settings/IniDocument.h"
#include "settings/Records.h"
#include "text/TextCodec.h"

using namespace corvane::settings;
using corvane::text::GbkToUtf8;
using corvane::text::Text;

namespace {

// Settings hold GBK, so UTF-8 literals must pass through here before they compare equal to parsed
// fields.
Text Gbk(const std::string& utf8) { return corvane::text::Utf8ToGbk(utf8); }
// Follows the whole reading path: UTF-8 literal to GBK, then IniDocument, then ParseRecordList.
RecordList Parse(const std::string& utf8) { return ParseRecordList(IniDocument(Gbk(utf8))); }

// A file the original program wrote: one section, its nine keys.
const char* kOriginal =
    "[Config]\r\n主域名=example.com\r\n记录值=A\r\n二级域名=home\r\n"
    "IP网页=http://127.0.0.1:1/ip\r\n地域=cn-hangzhou\r\n自动更新时间=10\r\n"
    "AccessKeyId=c3RvcmVkLWlk\r\nAccessKeySecret=c3ZfspUkYLLyY4JjlS==\r\nIP=203.0.113.7\r\n";

// Only the IP key carries state here, so the record has an address but no setFor and an empty
// setAt.
TEST(RecordsTest, AFileOfTheOriginalIsTheFirstRecordWithAnAddressSetForWhatItNames) {
    const RecordList list = Parse(kOriginal);
    EXPECT_EQ(list.first.section, "Config");
    // A missing TTL key reads as nullopt, not as a number.
    EXPECT_EQ(list.first.value, (RecordValue{"example.com", "home", "A", std::nullopt}));
    EXPECT_EQ(list.first.state.address, "203.0.113.7");
    EXPECT_EQ(list.first.state.setFor, std::nullopt);
    EXPECT_EQ(list.first.state.setAt, "");
    EXPECT_TRUE(list.further.empty());
    EXPECT_TRUE(list.skipped.empty());
}

// The set keys appended right after the main section's IP belong to the first record; each later
// section carries its own.
TEST(RecordsTest, StatesAreReadBesideEachRecord) {
    const RecordList list =
        Parse(std::string(kOriginal) +
              "已设主域名=Example.com\r\n已设二级域名=home\r\n已设记录值=a\r\n"
              "已设时间=2026-12-17T16:11:37+08:00\r\n"
              "[记录2]\r\n主域名=example.com\r\n二级域名=@\r\n记录值=aaaa\r\nTTL=600\r\n"
              "IP=2001:db8::1\r\n已设主域名=example.com\r\n已设二级域名=@\r\n已设记录值=AAAA\r\n"
              "已设TTL=600\r\n已设时间=2026-12-17T16:11:38+08:00\r\n"
              "[记录7]\r\n主域名=example.org\r\n二级域名=www\r\n记录值=A\r\n"
              "[记录9]\r\n主域名=example.org\r\n二级域名=old\r\n记录值=A\r\nIP=1.2.3.4\r\n已设TTL="
              "ten\r\n");
    ASSERT_TRUE(list.first.state.setFor);
    // The stored domain differs in case and the stored type is lowercase a, yet SameIdentity still
    // matches, so identity ignores ASCII case in these fields.
    EXPECT_TRUE(SameIdentity(*list.first.state.setFor, list.first.value));
    EXPECT_EQ(list.first.state.setAt, "2026-12-17T16:11:37+08:00");

    // The sections numbered 7 and 9 are usable even though one has no state and the other has an
    // unreadable state TTL, so state problems do not skip a record.
    ASSERT_EQ(list.further.size(), 3u);
    const StoredRecord& aaaa = list.further[0];
    // Section names are kept as GBK bytes, hence the Gbk on the expected side.
    EXPECT_EQ(aaaa.section, Gbk("记录2"));
    // The type written aaaa comes back as AAAA, and TTL=600 comes back as the number 600.
    EXPECT_EQ(aaaa.value, (RecordValue{"example.com", "@", "AAAA", 600}));
    EXPECT_EQ(aaaa.state.address, "2001:db8::1");
    EXPECT_EQ(aaaa.state.setFor, (RecordValue{"example.com", "@", "AAAA", 600}));
    // Never set: an empty state that names no record.
    const StoredRecord& fresh = list.further[1];
    EXPECT_EQ(fresh.state.address, "");
    // A further record without set keys still gets a setFor with every field empty, unlike the
    // first record, whose setFor stays absent.
    EXPECT_EQ(fresh.state.setFor, (RecordValue{"", "", "", std::nullopt}));
    // A state's TTL that cannot be read is set for no TTL anyone configures.
    EXPECT_EQ(list.further[2].state.setFor->ttl, -1);
}

// Each case puts [记录2] between a valid [记录3] and [记录4]. A skipped case must leave exactly those
// two, in file order, and a usable case keeps all three.
TEST(RecordsTest, SectionsThatCannotBeUsedAreSkippedWithTheirReasonAndTheOthersStay) {
    struct Case {
        const char* section;  // the keys of [记录2]
        std::string reason;   // empty: usable
    };
    // TTL is refused for 0, a negative, a unit suffix and a value past int range. An empty TTL
    // counts as no TTL. WWW with type a duplicates [记录3]'s www A: the section lower in the file is
    // the one skipped, not the one with the lower number.
    const Case cases[] = {
        {"二级域名=www\r\n记录值=A\r\n", "no main domain (主域名)"},
        {"主域名= \r\n二级域名=www\r\n记录值=A\r\n", "no main domain (主域名)"},
        {"主域名=example.com\r\n记录值=A\r\n",
         "no host record (二级域名; @ for the domain itself)"},
        {"主域名=example.com\r\n二级域名=www\r\n", "no record type (记录值: A or AAAA)"},
        {"主域名=example.com\r\n二级域名=www\r\n记录值=CNAME\r\n",
         "unknown record type \"CNAME\" (A or AAAA)"},
        {"主域名=example.com\r\n二级域名=www\r\n记录值=A\r\nTTL=0\r\n",
         "TTL \"0\" is not a positive number"},
        {"主域名=example.com\r\n二级域名=www\r\n记录值=A\r\nTTL=-600\r\n",
         "TTL \"-600\" is not a positive number"},
        {"主域名=example.com\r\n二级域名=www\r\n记录值=A\r\nTTL=10m\r\n",
         "TTL \"10m\" is not a positive number"},
        {"主域名=example.com\r\n二级域名=www\r\n记录值=A\r\nTTL=99999999999\r\n",
         "TTL \"99999999999\" is not a positive number"},
        {"主域名=example.com\r\n二级域名=WWW\r\n记录值=a\r\n", "the same record as [记录3]"},
        {"主域名=example.com\r\n二级域名=ok\r\n记录值=A\r\nTTL=\r\n", ""},
        {"主域名=example.com\r\n二级域名=www\r\n记录值=aaaa\r\nTTL=86400\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        // The section under test comes after [记录3], which it may duplicate.
        const RecordList list =
            Parse(std::string(kOriginal) +
                  "[记录3]\r\n主域名=example.com\r\n二级域名=www\r\n记录值=A\r\n"
                  "[记录2]\r\n" +
                  c.section + "[记录4]\r\n主域名=example.net\r\n二级域名=@\r\n记录值=A\r\n");
        // No skipped section disturbs the first record.
        EXPECT_EQ(list.first.state.address, "203.0.113.7");
        std::vector<Text> usable;
        for (const StoredRecord& record : list.further) usable.push_back(record.section);
        if (c.reason.empty()) {
            EXPECT_TRUE(list.skipped.empty());
            EXPECT_EQ(usable.size(), 3u);
        } else {
            ASSERT_EQ(list.skipped.size(), 1u);
            EXPECT_EQ(list.skipped[0].section, Gbk("记录2"));
            EXPECT_EQ(list.skipped[0].reason, c.reason);
            EXPECT_EQ(usable, (std::vector<Text>{Gbk("记录3"), Gbk("记录4")}));
        }
    }
}

// Digits must follow the prefix directly, and leading zeros are allowed (007 gives 7). No digits,
// a sign, trailing characters, another name or a ten-digit number all give nullopt.
TEST(RecordsTest, OnlySectionsNamedRecordAndANumberAreRecords) {
    struct Case {
        const char* name;
        std::optional<long> number;
    };
    const Case cases[] = {{"记录2", 2},
                          {"记录10", 10},
                          {"记录007", 7},
                          {"记录", std::nullopt},
                          {"记录x", std::nullopt},
                          {"记录-1", std::nullopt},
                          {"记录2a", std::nullopt},
                          {"Config", std::nullopt},
                          {"记录1234567890", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(RecordSectionNumber(Gbk(c.name)), c.number) << c.name;
    // The reverse direction writes the number without padding.
    EXPECT_EQ(RecordSectionName(12), Gbk("记录12"));
}

TEST(RecordsTest, WhatCanBeAddedAsAFurtherRecord) {
    struct Case {
        RecordValue value;
        std::string problem;  // empty: can be added
    };
    // Adding is checked more strictly than parsing. A domain must be a name with no blank, no
    // empty label, no leading dot and no wildcard. A host may use * and _ but not = or @ inside a
    // longer name. GBK non-ASCII names pass. An empty type is reported as unknown, in quotes.
    const Case cases[] = {
        {{"example.com", "home", "A", std::nullopt}, ""},
        {{"example.com", "@", "aaaa", 600}, ""},
        {{"example.com", "*.dev", "A", std::nullopt}, ""},
        {{"example.com", "_acme-challenge", "A", std::nullopt}, ""},
        {{Gbk("例子.中国"), Gbk("家"), "A", std::nullopt}, ""},
        {{"", "home", "A", std::nullopt}, "no domain"},
        {{"example .com", "home", "A", std::nullopt},
         "the domain \"example .com\" is not a domain name"},
        {{"example..com", "home", "A", std::nullopt},
         "the domain \"example..com\" is not a domain name"},
        {{".example.com", "home", "A", std::nullopt},
         "the domain \".example.com\" is not a domain name"},
        {{"*.example.com", "home", "A", std::nullopt},
         "the domain \"*.example.com\" is not a domain name"},
        {{"example.com", "", "A", std::nullopt}, "no host record (@ for the domain itself)"},
        {{"example.com", "a=b", "A", std::nullopt},
         "the host record \"a=b\" is not a name (@ for the domain itself)"},
        {{"example.com", "@.www", "A", std::nullopt},
         "the host record \"@.www\" is not a name (@ for the domain itself)"},
        {{"example.com", "home", "CNAME", std::nullopt},
         "unknown record type \"CNAME\" (A or AAAA)"},
        {{"example.com", "home", "", std::nullopt}, "unknown record type \"\" (A or AAAA)"},
        {{"example.com", "home", "A", 0}, "the TTL is not a positive number"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordValueProblem(c.value), c.problem)
            << GbkToUtf8(c.value.domain) << " " << GbkToUtf8(c.value.host);
    }
}

// Whether `text` has `shape`: a digit for each 'd', a sign for each 's',
// every other character as it stands.
bool HasShape(std::string_view text, std::string_view shape) {
    // Lengths must match first, so a stamp with extra characters or a longer offset fails.
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // 'd' and 's' are pattern letters, so a shape cannot require those two letters literally.
        const bool fits = shape[i] == 'd'   ? c >= '0' && c <= '9'
                          : shape[i] == 's' ? c == '+' || c == '-'
                                            : c == shape[i];
        if (!fits) return false;
    }
    return true;
}

TEST(RecordsTest, TheTimeOfAStateIsLocalTimeWithItsOffset) {
    // The machine's own zone is unknown, so the current time is checked only for its shape.
    const std::string stamp = SetTimeText(std::time(nullptr));
    EXPECT_TRUE(HasShape(stamp, "dddd-dd-ddTdd:dd:ddsdd:dd")) << stamp;
    // A zone east of UTC, whatever the machine's: TZ decides.
    const char* saved = std::getenv("TZ");
    // TZ is copied first because the pointer getenv returned may not survive setenv.
    const std::string kept = saved ? saved : "";
    // POSIX TZ CST-8 means eight hours east of UTC; tzset makes the local-time conversion in
    // SetTimeText use it.
    setenv("TZ", "CST-8", 1);
    tzset();
    EXPECT_EQ(SetTimeText(1797495097), "2026-12-17T16:11:37+08:00");
    // EXPECT above, not ASSERT, keeps this restore running on failure, so the changed zone never
    // reaches later tests.
    if (saved) {
        setenv("TZ", kept.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(RecordsTest, FullNamesAndTtls) {
    // @ stands for the domain itself; any other host is joined to the domain with a dot.
    EXPECT_EQ(FullName({"example.com", "@", "A", {}}), "example.com");
    EXPECT_EQ(FullName({"example.com", "www", "A", {}}), "www.example.com");
    std::optional<int> ttl;
    // Empty text parses successfully as no TTL.
    EXPECT_TRUE(ParseTtl("", ttl));
    EXPECT_EQ(ttl, std::nullopt);
    EXPECT_TRUE(ParseTtl("2147483647", ttl));
    EXPECT_EQ(ttl, 2147483647);
    // 2147483647 is INT_MAX: one more is refused, and so is a leading plus sign.
    EXPECT_FALSE(ParseTtl("2147483648", ttl));
    EXPECT_FALSE(ParseTtl("+5", ttl));
    EXPECT_EQ(TtlText(600), "600");
    EXPECT_EQ(TtlText(std::nullopt), "");
}

}  // namespace
