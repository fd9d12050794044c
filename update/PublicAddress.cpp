#include "update/PublicAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>

namespace corvane::update {
namespace {

// Whether the address's first `bits` bits are those of `prefix`.
bool InPrefix(std::uint32_t address, std::uint32_t prefix, int bits) {
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (address & mask) == (prefix & mask);
}

bool MayPublishIpv4(std::uint32_t a, AddressOrigin origin) {
    const bool never = a == 0 ||                       // unspecified
                       InPrefix(a, 0x7F000000, 8) ||   // loopback
                       InPrefix(a, 0xA9FE0000, 16) ||  // link-local
                       InPrefix(a, 0xE0000000, 4) ||   // multicast
                       a == 0xFFFFFFFF;                // broadcast
    if (never) return false;
    if (origin == AddressOrigin::kInterface) return true;
    return !(InPrefix(a, 0x0A000000, 8) ||   // private
             InPrefix(a, 0xAC100000, 12) ||  // private
             InPrefix(a, 0xC0A80000, 16) ||  // private
             InPrefix(a, 0x64400000, 10));   // shared address space (carrier NAT)
}

bool MayPublishIpv6(const in6_addr& address, AddressOrigin origin) {
    const std::uint8_t* b = address.s6_addr;
    // ::/96 holds the unspecified address, loopback and the IPv4-compatible
    // addresses; ::ffff:0:0/96 the IPv4-mapped ones.
    const bool zeroTo80 = std::all_of(b, b + 10, [](std::uint8_t x) { return x == 0; });
    if (zeroTo80 && ((b[10] == 0 && b[11] == 0) || (b[10] == 0xFF && b[11] == 0xFF))) return false;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local fe80::/10
    if (b[0] == 0xFF) return false;                           // multicast
    if (origin == AddressOrigin::kInterface) return true;
    return (b[0] & 0xFE) != 0xFC;  // unique-local fc00::/7
}

}  // namespace

bool MayPublish(const Text& address, AddressOrigin origin) {
    if (address.find('\0') != Text::npos) return false;
    in_addr v4;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return MayPublishIpv4(ntohl(v4.s_addr), origin);
    in6_addr v6;
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return MayPublishIpv6(v6, origin);
    return false;
}

Text NotPublicReason(const Text& address) { return address + " is not a public address"; }

}  // namespace corvane::update
