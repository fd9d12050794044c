#include "settings/SettingsKeys.h"

namespace corvane::settings {

const std::array<text::Text, kResolutionKeyCount>& ResolutionKeyNames() {
    static const std::array<text::Text, kResolutionKeyCount> names = {
        text::Utf8ToGbk("主域名"), text::Utf8ToGbk("记录值"), text::Utf8ToGbk("二级域名"),
        text::Utf8ToGbk("IP网页"), text::Utf8ToGbk("地域"),   text::Utf8ToGbk("自动更新时间"),
    };
    return names;
}

}  // namespace corvane::settings
