/*
 * Checks the text of single settings fields. Each Check function returns an empty string when the
 * value is acceptable, and otherwise returns a message in Chinese for the user. An empty value
 * passes every check except the main domain's. Domain and host names are cut at dots by EachLabel,
 * and each label is judged by ValidLabel. The interval is read through ReadIntervalMinutes, which
 * also hands back the number it read.
 */
#include "settings/FieldChecks.h"

#include <locale.h>

#include <array>
#include <cstdlib>

#include "text/Bytes.h"

namespace corvane::settings {
namespace {

using text::IsAsciiDigit;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One label of a domain name: letters, digits and inner hyphens, at most 63
// bytes; a byte above ASCII is part of a national name and counts as a letter.
bool ValidLabel(std::string_view label, bool underscoreAllowed) {
    // A label is 1 to 63 bytes long and neither starts nor ends with a hyphen. The underscore is
    // allowed only when the caller asks for it, as host records do.
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
        const bool national = static_cast<unsigned char>(c) >= 0x80;
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '-' && !national &&
            !(underscoreAllowed && c == '_')) {
            return false;
        }
    }
    return true;
}

template <typename F>
bool EachLabel(std::string_view name, F&& valid) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            // The flag is true only for the first label. An empty label, from a leading, trailing
            // or doubled dot, is still passed on, and ValidLabel refuses it.
            if (!valid(name.substr(start, i - start), start == 0)) return false;
            start = i + 1;
        }
    }
    return true;
}

constexpr std::array<std::string_view, 2> kRecordTypes = {"A", "AAAA"};

constexpr std::array<std::string_view, 29> kRegions = {
    "cn-hangzhou",    "cn-shanghai",    "cn-qingdao",     "cn-beijing",     "cn-zhangjiakou",
    "cn-huhehaote",   "cn-wulanchabu",  "cn-shenzhen",    "cn-heyuan",      "cn-guangzhou",
    "cn-chengdu",     "cn-nanjing",     "cn-fuzhou",      "cn-hongkong",    "ap-northeast-1",
    "ap-northeast-2", "ap-southeast-1", "ap-southeast-2", "ap-southeast-3", "ap-southeast-5",
    "ap-southeast-6", "ap-southeast-7", "ap-south-1",     "us-east-1",      "us-west-1",
    "eu-west-1",      "eu-central-1",   "me-east-1",      "me-central-1"};

}  // namespace

std::span<const std::string_view> RecordTypes() { return kRecordTypes; }
std::span<const std::string_view> KnownRegions() { return kRegions; }

std::string CheckDomain(const text::Text& value) {
    if (value.empty()) return "请填写主域名";
    std::string_view name = value;
    // One trailing dot is dropped. So "example.com." passes, while "example.com.." still ends with
    // an empty label and fails.
    if (name.back() == '.') name.remove_suffix(1);
    // At least one dot is required, so a single label such as "localhost" is refused.
    const bool twoLabels = name.find('.') != std::string_view::npos;
    if (!twoLabels || name.size() > 253 ||
        !EachLabel(name, [](std::string_view label, bool) { return ValidLabel(label, false); })) {
        return "不是有效的域名 (例如 example.com)";
    }
    return {};
}

std::string CheckHost(const text::Text& value) {
    if (value.empty() || value == "@") return {};
    const bool valid =
        value.size() <= 253 && EachLabel(value, [](std::string_view label, bool first) {
            // Only the first label may be the wildcard "*". So "*.home" passes, but "a.*" does
            // not.
            return (first && label == "*") || ValidLabel(label, true);
        });
    return valid ? std::string() : "请填写 @ 或有效的主机记录 (例如 www 或 home.office)";
}

std::string CheckRecordType(const text::Text& value) {
    if (value.empty()) return {};
    // DNS types are the same in any case; the API answers in capitals.
    for (const std::string_view type : kRecordTypes) {
        // Types are compared without regard to case, so "aaaa" passes as well as "AAAA".
        if (text::LowerAscii(value) == text::LowerAscii(std::string(type))) return {};
    }
    return "记录类型只能是 A 或 AAAA";
}

std::string CheckIpPage(const text::Text& value) {
    if (value.empty()) return {};
    std::string_view url = value;
    const auto startsWith = [&](std::string_view scheme) {
        if (url.size() < scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            if (text::AsciiLower(url[i]) != scheme[i]) return false;
        }
        return true;
    };
    std::size_t host = 0;
    if (startsWith("http://")) {
        host = 7;
    } else if (startsWith("https://")) {
        host = 8;
    } else {
        return "获取IP的网页须以 http:// 或 https:// 开头";
    }
    const std::size_t hostEnd = url.find_first_of("/?#", host);
    const bool hasHost = (hostEnd == std::string_view::npos ? url.size() : hostEnd) > host;
    bool blank = false;
    // Any byte up to and including the space, control characters too, makes the URL invalid.
    for (const char c : url) blank = blank || static_cast<unsigned char>(c) <= ' ';
    if (!hasHost || blank) return "获取IP的网页不是有效的网址";
    return {};
}

bool ReadIntervalMinutes(std::string_view value, double& minutes) {
    // Digits with at most one decimal point, nothing else: "abc", "5min" and
    // "1e3" are refused rather than read as some other number.
    std::size_t digits = 0;
    std::size_t points = 0;
    for (const char c : value) {
        if (IsAsciiDigit(c)) {
            ++digits;
        } else if (c == '.') {
            ++points;
        } else {
            return false;
        }
    }
    // ".5" and "5." pass. A lone "." has no digit and is refused.
    if (digits == 0 || points > 1) return false;
    // A C numeric locale, made once, so that '.' is the decimal point whatever locale the process
    // has set.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    const std::string number(value);
    minutes = strtod_l(number.c_str(), nullptr, cLocale);
    // The small allowance keeps a value written exactly at the limit from failing through decimal
    // rounding. On this path minutes is set even when false is returned.
    return minutes >= kSmallestIntervalMinutes - 1e-12;
}

std::string CheckInterval(const text::Text& value) {
    if (value.empty()) return {};
    double minutes = 0;
    if (!ReadIntervalMinutes(value, minutes)) return "自动更新时间须是不小于 0.1 的分钟数";
    return {};
}

std::string CheckRegion(const text::Text& value) {
    if (value.empty()) return {};
    // Only the characters are checked. Any ID of lower-case letters, digits and hyphens passes,
    // whether KnownRegions lists it or not.
    for (const char c : value) {
        const bool allowed = (c >= 'a' && c <= 'z') || IsAsciiDigit(c) || c == '-';
        if (!allowed) return "地域须是阿里云的地域 ID (例如 cn-hangzhou)";
    }
    return {};
}

std::string CheckSwitch(const text::Text& value) {
    return value.empty() || value == "1" ? std::string() : "只能是 1 或空";
}

}  // namespace corvane::settings
