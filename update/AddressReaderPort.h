#pragma once

// How a pass reads the address a record takes, whatever its sources are: one
// port, so that the pass does not change with the reader behind it. (Moves
// into PassPorts.h beside the pass's other ports.)

#include <optional>
#include <span>
#include <vector>

#include "update/PassPorts.h"

namespace corvane::update {

// What address a record takes: an IPv4 or IPv6 address, or (the first
// record with any other type, as today) the page's one trimmed line.
enum class AddressKind { kIPv4, kIPv6, kRecordText };

struct FamilyReading {
    std::optional<Text> address;  // the address read, if any
    Text source;                  // where it came from (URL or interface:NAME)
    std::vector<Text> failures;   // one reason per failed source, as logged
                                  // after "× 获取IP失败 -> " (GBK)
};

class AddressReader {
public:
    virtual ~AddressReader() = default;
    // Tries `sources` in order until one gives an address of `kind`.
    [[nodiscard]] virtual FamilyReading Read(AddressKind kind, std::span<const Text> sources) = 0;
};

}  // namespace corvane::update
