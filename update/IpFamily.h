#pragma once

// The two address families a record's address comes in.

#include <string_view>

namespace corvane::update {

enum class IpFamily { kIPv4, kIPv6 };

constexpr std::string_view FamilyName(IpFamily family) {
    return family == IpFamily::kIPv4 ? "IPv4" : "IPv6";
}

}  // namespace corvane::update
