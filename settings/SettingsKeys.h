#pragma once

// The sections and the key names of the settings file that are not settings
// of the table (SettingsTable.h): the records' own keys and their state.

#include <string_view>
#include <vector>

#include "text/TextCodec.h"

namespace corvane::settings {

// The section of the original settings, which is also the first record.
inline constexpr std::string_view kConfigSection = "Config";

// The address the last successful setting stored, in [Config] and in every
// record section.
inline constexpr std::string_view kAddressKey = "IP";

// The GBK key names of a record and of its state. A further record's section
// names its record with the same three keys as [Config] does.
struct RecordKeyNames {
    text::Text domain;     // 主域名
    text::Text host;       // 二级域名
    text::Text type;       // 记录值
    text::Text ttl;        // TTL (further records)
    text::Text setDomain;  // 已设主域名: what the stored address was set for
    text::Text setHost;    // 已设二级域名
    text::Text setType;    // 已设记录值
    text::Text setTtl;     // 已设TTL (further records)
    text::Text setAt;      // 已设时间: when
};
const RecordKeyNames& RecordKeys();

// A further record's section is this prefix (记录, GBK) and a number.
const text::Text& RecordSectionPrefix();

// Every Chinese key name the program writes (GBK), by which a file saved in
// UTF-8 is told from one in GBK.
const std::vector<text::Text>& ChineseKeyNames();

}  // namespace corvane::settings
