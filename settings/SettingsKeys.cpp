/*
 * Gives the GBK key names of the records and their state, the prefix of further record sections,
 * and the list of Chinese key names. Each is built once in a function-local static on its first
 * call, and later calls return the same reference. RecordKeys takes the domain, host record and
 * type names from the settings table, so a further record uses exactly [Config]'s spelling.
 */
#include "settings/SettingsKeys.h"

#include "settings/SettingsTable.h"

namespace corvane::settings {

const RecordKeyNames& RecordKeys() {
    static const RecordKeyNames names = {
        .domain = SettingOf(SettingId::kDomain).key,
        .host = SettingOf(SettingId::kHost).key,
        .type = SettingOf(SettingId::kRecordType).key,
        .ttl = "TTL",
        .setDomain = text::Utf8ToGbk("已设主域名"),
        .setHost = text::Utf8ToGbk("已设二级域名"),
        .setType = text::Utf8ToGbk("已设记录值"),
        .setTtl = text::Utf8ToGbk("已设TTL"),
        .setAt = text::Utf8ToGbk("已设时间"),
    };
    return names;
}

const text::Text& RecordSectionPrefix() {
    static const text::Text prefix = text::Utf8ToGbk("记录");
    return prefix;
}

const std::vector<text::Text>& ChineseKeyNames() {
    static const std::vector<text::Text> names = [] {
        std::vector<text::Text> list;
        for (const Setting& setting : SettingsTable()) {
            // ASCII text is the same in GBK and UTF-8, so only a key with non-ASCII bytes changes
            // on conversion; "AccessKeyId" and "webhook" are left out.
            if (text::GbkToUtf8(setting.key) != setting.key) list.push_back(setting.key);
        }
        const RecordKeyNames& keys = RecordKeys();
        // The state keys are not settings of the table, so they are added here by hand.
        for (const text::Text* key :
             {&keys.setDomain, &keys.setHost, &keys.setType, &keys.setTtl, &keys.setAt}) {
            list.push_back(*key);
        }
        return list;
    }();
    return names;
}

}  // namespace corvane::settings
