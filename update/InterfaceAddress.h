#pragma once

// The address of a network interface for one family, as the kernel holds it
// (rtnetlink), for an "interface:NAME" source.
//
// IPv4: the interface's first global-scope address. IPv6: a stable global
// address: temporary (privacy) addresses change daily, deprecated ones
// (preferred lifetime 0) are on their way out, tentative ones or those whose
// duplicate address detection failed are not the machine's yet, link-local
// and unique-local ones are not reachable from the world. Of the rest, a
// permanent (statically configured) address comes first, then the one with
// the longest preferred lifetime; the kernel's order settles ties.
// Addresses that are never published (PublicAddress.h) never count.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "text/TextCodec.h"
#include "update/IpFamily.h"

namespace corvane::update {

using text::Text;

// One address of an interface as the kernel reports it.
struct KernelAddress {
    static constexpr std::uint32_t kForever = 0xFFFFFFFF;
    Text address;
    bool globalScope = true;
    // IPv6 address states (never set for IPv4).
    bool temporary = false;
    bool tentative = false;
    bool dadFailed = false;
    bool deprecated = false;
    bool permanent = false;
    std::uint32_t preferredSeconds = kForever;  // what is left of it
};

// The addresses of the family that the interface holds, in the kernel's
// order, or why they cannot be read.
struct InterfaceAddresses {
    std::vector<KernelAddress> addresses;
    Text failure;  // "no such interface", ...; empty when read
};
InterfaceAddresses ListInterfaceAddresses(const std::string& name, IpFamily family);

// The address the rule above picks among `addresses`, if any.
std::optional<Text> ChooseInterfaceAddress(std::span<const KernelAddress> addresses,
                                           IpFamily family);

struct InterfaceReading {
    std::optional<Text> address;
    Text reason;  // why there is none
};
InterfaceReading ReadInterfaceAddress(const std::string& name, IpFamily family);

}  // namespace corvane::update
