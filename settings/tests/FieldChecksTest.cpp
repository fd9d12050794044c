/*
 * Tests the per-setting checks in the settings table and the two resolution-wide helpers built on
 * them. Each check takes a GBK string and returns an empty string to accept it, or a reason to
 * refuse it. The table-driven test converts each UTF-8 input to GBK and matches only a piece of
 * the reason. The second test passes a SettingValues map to RefusedResolutionValues, which lists
 * every refused value. It also passes the map to CheckResolutionValues, which, given a stored map,
 * skips values equal to what is stored and returns one refusal or none.
 */
#include <gtest/gtest.h>

#include <string>

#include "settings/FieldChecks.h"
#include "settings/ResolutionSettings.h"
#include "settings/SettingsTable.h"

using namespace corvane::settings;
namespace text = corvane::text;

namespace {

// One row: the setting, its UTF-8 input, and a piece the refusal reason must contain, or null when
// the check must return an empty string.
struct CheckCase {
    SettingId id;
    const char* input;    // UTF-8
    const char* refusal;  // a piece of the reason; null: accepted
};

// The settings table's check column, as the window's save and `--set` use it.
TEST(FieldChecksTest, EachSettingAcceptsWhatItMayHoldAndSaysWhyElse) {
    using enum SettingId;
    // Hosts accept an empty value and "@" alone but refuse "@" inside a longer name. Record types
    // ignore case ("aaaa" passes), yet "AAA" fails. Intervals take decimals down to 0.1, with or
    // without a leading digit, but no unit or exponent. Regions must be lower-case IDs, though
    // unknown ones pass.
    const CheckCase cases[] = {
        {kDomain, "example.com", nullptr},
        {kDomain, "example.com.", nullptr},
        {kDomain, "sub-1.example.co.uk", nullptr},
        {kDomain, "例子.中国", nullptr},
        {kDomain, "", "请填写主域名"},
        {kDomain, "localhost", "不是有效的域名"},
        {kDomain, "exa mple.com", "不是有效的域名"},
        {kDomain, "-bad.com", "不是有效的域名"},
        {kDomain, "a..com", "不是有效的域名"},
        {kDomain, "http://example.com", "不是有效的域名"},
        {kHost, "@", nullptr},
        {kHost, "www", nullptr},
        {kHost, "home.office", nullptr},
        {kHost, "*", nullptr},
        {kHost, "_acme", nullptr},
        {kHost, "", nullptr},
        {kHost, "www.", "@ 或有效的主机记录"},
        {kHost, "a b", "@ 或有效的主机记录"},
        {kHost, "@.www", "@ 或有效的主机记录"},
        {kHost, "www.*", "@ 或有效的主机记录"},
        {kRecordType, "A", nullptr},
        {kRecordType, "AAAA", nullptr},
        {kRecordType, "CNAME", "A 或 AAAA"},
        {kRecordType, "aaaa", nullptr},
        {kRecordType, "AAA", "A 或 AAAA"},
        {kIpPage, "http://127.0.0.1:8080/ip", nullptr},
        {kIpPage, "HTTPS://ip.example.com", nullptr},
        {kIpPage, "", nullptr},
        {kIpPage, "ip.example.com", "http:// 或 https://"},
        {kIpPage, "ftp://ip.example.com", "http:// 或 https://"},
        {kIpPage, "http://", "不是有效的网址"},
        {kIpPage, "http:///path", "不是有效的网址"},
        {kIpPage, "http://ip.example.com/a b", "不是有效的网址"},
        {kInterval, "10", nullptr},
        {kInterval, "0.1", nullptr},
        {kInterval, "1.5", nullptr},
        {kInterval, ".5", nullptr},
        {kInterval, "", nullptr},
        {kInterval, "abc", "不小于 0.1"},
        {kInterval, "0", "不小于 0.1"},
        {kInterval, "0.09", "不小于 0.1"},
        {kInterval, "-5", "不小于 0.1"},
        {kInterval, "5min", "不小于 0.1"},
        {kInterval, "1e3", "不小于 0.1"},
        {kInterval, "1.2.3", "不小于 0.1"},
        {kRegion, "cn-hangzhou", nullptr},
        {kRegion, "cn-newplace-9", nullptr},  // free entry is kept
        {kRegion, "CN-Hangzhou", "地域 ID"},
        {kRegion, "杭州", "地域 ID"},
        {kStartMinimized, "1", nullptr},
        {kStartMinimized, "", nullptr},
        {kLoginStart, "yes", "1 或空"},
    };
    for (const CheckCase& c : cases) {
        // Every setting named here must have a check; ASSERT stops the loop at the first one
        // without, rather than calling a null function.
        const SettingCheck check = SettingOf(c.id).check;
        ASSERT_NE(check, nullptr);
        // Checks work on GBK text, so the UTF-8 source literal is converted first; ASCII inputs
        // come through unchanged.
        const std::string problem = check(text::Utf8ToGbk(c.input));
        if (c.refusal == nullptr) {
            EXPECT_EQ(problem, "") << c.input;
        } else {
            // Only a piece is matched, so the full reason may carry more text around it.
            EXPECT_NE(problem.find(c.refusal), std::string::npos)
                << c.input << " gave \"" << problem << "\"";
        }
    }
}

TEST(FieldChecksTest, EveryRefusedValueIsNamedAndAStoredTypeIsKept) {
    SettingValues values;
    values[SettingId::kDomain] = "example.com";
    values[SettingId::kRecordType] = "CNAME";
    values[SettingId::kInterval] = " abc\r\n";  // trimmed first, still no number
    values[SettingId::kIpPage] = "ip.example.com";
    // The domain is valid, so three of the four values are refused, in an order that differs from
    // the one they were set in.
    const std::vector<RefusedValue> refused = RefusedResolutionValues(values);
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_EQ(refused[0].id, SettingId::kRecordType);
    EXPECT_EQ(refused[1].id, SettingId::kIpPage);
    EXPECT_EQ(refused[2].id, SettingId::kInterval);
    // The reason starts with the setting's key, converted from GBK to UTF-8: rfind at position 0
    // returns 0 only for a prefix.
    EXPECT_EQ(refused[0].reason.rfind(text::GbkToUtf8(SettingOf(SettingId::kRecordType).key), 0),
              0u);

    // What the file holds already is kept; only what changed is checked.
    SettingValues stored;
    stored[SettingId::kRecordType] = "CNAME";
    stored[SettingId::kInterval] = "abc";
    // RecordType and Interval match what is stored (Interval only once " abc\r\n" is trimmed to
    // "abc"), so IpPage alone is left to refuse.
    const std::optional<RefusedValue> first = CheckResolutionValues(values, &stored);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, SettingId::kIpPage);
    values[SettingId::kIpPage] = "https://ip.example.com/";
    EXPECT_FALSE(CheckResolutionValues(values, &stored));
    // A domain not yet given does not refuse another key, unless asked for.
    values[SettingId::kDomain] = "";
    EXPECT_FALSE(CheckResolutionValues(values, &stored));
    // Naming kDomain in the set makes the empty domain a refusal, with the same message its check
    // gives for empty input.
    const std::vector<RefusedValue> required =
        RefusedResolutionValues(values, &stored, SettingSet{SettingId::kDomain});
    ASSERT_EQ(required.size(), 1u);
    EXPECT_EQ(required[0].problem, "请填写主域名");
}

}  // namespace
