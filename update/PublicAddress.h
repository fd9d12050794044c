#pragma once

// Whether an address may be set as a record's value. Some addresses never
// name this machine to the world: the unspecified address, loopback,
// link-local, multicast, the IPv4 broadcast address and IPv6 addresses that
// carry an IPv4 address (mapped ::ffff:0:0/96, compatible ::/96). An IP page
// answering a private IPv4 address (10/8, 172.16/12, 192.168/16, the shared
// 100.64/10) or a unique-local IPv6 one (fc00::/7) sees the machine from
// inside a network, so such an answer is refused too; an interface the user
// names may hold one on purpose (a record for the local network).
// Everything else may be published, documentation ranges included.

#include "text/TextCodec.h"

namespace corvane::update {

using text::Text;

enum class AddressOrigin { kPage, kInterface };

// False also for a text that is not an IPv4 or IPv6 address.
[[nodiscard]] bool MayPublish(const Text& address, AddressOrigin origin);

// The failure reason for an address MayPublish refuses.
Text NotPublicReason(const Text& address);

}  // namespace corvane::update
