/*
 * Holds the one table of settings: each row gives the id, the GBK key in [Config], two further
 * names, the group, a check and, for some rows, the flag Setting::newKey. Checks return the empty
 * string to accept a value, or the problem in UTF-8. SettingOf builds an index of the rows by id
 * on its first call and stops the program when an id has no row.
 */
#include "settings/SettingsTable.h"

#include <cstdio>
#include <cstdlib>

#include "settings/AddressSource.h"
#include "settings/FieldChecks.h"

namespace corvane::settings {
namespace {

std::string CheckSourceList(const text::Text& value) {
    // The source list's problem text is GBK and is converted so that it reads like the other
    // checks' words.
    return text::GbkToUtf8(ParseSourceList(value).problem);
}

// Where the records' events are posted: nothing, or an http(s) URL with a host.
std::string CheckWebhook(const text::Text& value) {
    if (value.empty()) return {};
    // The lower-case copy serves only the scheme test; the character test below reads the value as
    // given.
    std::string lower = value;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::size_t host = 0;
    if (lower.starts_with("http://")) {
        host = 7;
    } else if (lower.starts_with("https://")) {
        host = 8;
    } else {
        return "not an http:// or https:// URL";
    }
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) return "a URL holds no blanks, control or non-ASCII characters";
    }
    if (host >= value.size() || value[host] == '/' || value[host] == '?' || value[host] == '#')
        return "the URL names no host";
    return {};
}

}  // namespace

const std::vector<Setting>& SettingsTable() {
    using enum SettingId;
    using enum SettingGroup;
    // A static built once: its rows never move, which the pointers kept by SettingOf depend on.
    static const std::vector<Setting> table = {
        {kDomain, text::Utf8ToGbk("主域名"), "主域名", "domain", kResolution, CheckDomain},
        {kRecordType, text::Utf8ToGbk("记录值"), "记录", "type", kResolution, CheckRecordType},
        {kHost, text::Utf8ToGbk("二级域名"), "二级", "host", kResolution, CheckHost},
        {kIpPage, text::Utf8ToGbk("IP网页"), "ip网页", "ip-page", kResolution, CheckIpPage},
        {kRegion, text::Utf8ToGbk("地域"), "地域", "region", kResolution, CheckRegion},
        {kInterval, text::Utf8ToGbk("自动更新时间"), "upt", "interval", kResolution, CheckInterval},
        {kAccessKeyId, "AccessKeyId", "AccessKeyId", "", kKeys, nullptr},
        {kAccessKeySecret, "AccessKeySecret", "AccessKeySecret", "", kKeys, nullptr},
        {kIpv4Sources, "ipv4-sources", "ipv4-sources", "ipv4-sources", kResolution, CheckSourceList,
         true},
        {kIpv6Sources, "ipv6-sources", "ipv6-sources", "ipv6-sources", kResolution, CheckSourceList,
         true},
        // No field in the window yet: --set and the file alone.
        {kWebhook, "webhook", "", "webhook", kResolution, CheckWebhook, true},
        // Window settings: `--set` leaves them to the window, whose save of
        // "登录时启动" also writes the autostart entry.
        {kStartMinimized, "start-minimized", "start-minimized", "", kResolution, CheckSwitch, true},
        {kLoginStart, "login-start", "login-start", "", kResolution, CheckSwitch, true},
    };
    return table;
}

const Setting& SettingOf(SettingId id) {
    // Rows are placed by the enum's value; a later row with the same id would replace an earlier
    // one, and an id without a row aborts on the first call.
    static const std::array<const Setting*, kSettingCount> rows = [] {
        std::array<const Setting*, kSettingCount> byId{};
        for (const Setting& setting : SettingsTable()) {
            byId[static_cast<std::size_t>(setting.id)] = &setting;
        }
        for (const Setting* row : byId) {
            if (row == nullptr) {
                std::fputs("corvane: a setting id has no row in the settings table\n", stderr);
                std::abort();
            }
        }
        return byId;
    }();
    return *rows[static_cast<std::size_t>(id)];
}

}  // namespace corvane::settings
