#pragma once

// What a resolution setting may hold, checked the same way by the window's
// save and by `--set`. Each check takes the value trimmed as a field is and
// returns why it cannot be stored (UTF-8, in Chinese, short enough to stand
// beside its field), or the empty string when it can. An empty value means
// "not set" and passes every check but the main domain's.

#include <span>
#include <string>
#include <string_view>

#include "text/TextCodec.h"

namespace corvane::settings {

std::string CheckDomain(const text::Text& value);
std::string CheckHost(const text::Text& value);
std::string CheckRecordType(const text::Text& value);
std::string CheckIpPage(const text::Text& value);
std::string CheckInterval(const text::Text& value);
std::string CheckRegion(const text::Text& value);
// "1" or empty, for the settings shown as check boxes.
std::string CheckSwitch(const text::Text& value);

// The record types a record may be given: one per address family.
std::span<const std::string_view> RecordTypes();
// Alibaba Cloud's region ids, offered in the window; others may be typed.
std::span<const std::string_view> KnownRegions();

// The interval's minutes when it is a plain decimal number of at least the
// smallest interval, else nothing.
inline constexpr double kSmallestIntervalMinutes = 0.1;
bool ReadIntervalMinutes(std::string_view value, double& minutes);

}  // namespace corvane::settings
