#pragma once

#include <optional>
#include <string>

#include "update/PassPorts.h"

namespace corvane::update {

// The longest answer taken as an address: longer bodies are error pages.
inline constexpr std::size_t kMaxAddressBytes = 255;

// Spaces, tabs, CR and LF around `body` removed.
Text TrimAddress(const Text& body);

// The address in an IP page's answer, or the short reason why the answer is
// not one (the status, the client's error, an empty or unusable body).
struct AddressReading {
    std::optional<Text> address;
    Text reason;
};
AddressReading ReadAddress(const PageAnswer& answer);

}  // namespace corvane::update
