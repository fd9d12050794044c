#pragma once

// The section and the key names of the settings file, as GBK texts.

#include <array>
#include <string_view>

#include "text/TextCodec.h"

namespace corvane::settings {

// The only section.
inline constexpr std::string_view kConfigSection = "Config";

// The six keys of the resolution page, in the order they are loaded and
// saved: 主域名, 记录值, 二级域名, IP网页, 地域, 自动更新时间.
inline constexpr std::size_t kResolutionKeyCount = 6;
const std::array<text::Text, kResolutionKeyCount>& ResolutionKeyNames();

inline constexpr std::string_view kAccessKeyIdKey = "AccessKeyId";
inline constexpr std::string_view kAccessKeySecretKey = "AccessKeySecret";
// The address the last pass stored.
inline constexpr std::string_view kAddressKey = "IP";

}  // namespace corvane::settings
