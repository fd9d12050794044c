#pragma once

#include <optional>
#include <string>

#include "update/PassPorts.h"

namespace corvane::update {

// The longest answer taken whole as a record value (record types other than
// A and AAAA): longer bodies are error pages.
inline constexpr std::size_t kMaxAddressBytes = 255;

// Spaces, tabs, CR and LF around `body` removed.
Text TrimAddress(const Text& body);

// The address in an IP page's answer, or the short reason why the answer is
// not one (the status, the client's error, an empty or unusable body).
struct AddressReading {
    std::optional<Text> address;
    Text reason;
    SourceFailureKind failure = SourceFailureKind::kOther;  // the kind of `reason`
};

// Reads the address for a record of type `recordType` (compared without
// regard to ASCII case, blanks around it ignored):
// - "A": the first IPv4 address in the answer, found among its characters
//   (not its GBK bytes), so the page may answer a sentence or a page around
//   it; "no IPv4 address in the answer" when there is none.
// - "AAAA": the same for the first IPv6 address; "no IPv6 address in the
//   answer" when there is none.
// - any other type: the whole answer, trimmed, when it is one line of text.
// An answer holding a NUL byte is never read as an address.
AddressReading ReadAddress(const PageAnswer& answer, const Text& recordType);
// The same for the kind of address a record takes.
AddressReading ReadAddress(const PageAnswer& answer, AddressKind kind);

// The kind of address a record of `recordType` takes: A an IPv4 address,
// AAAA an IPv6 address (without regard to case, blanks around ignored), any
// other type the answer's one line.
AddressKind KindOfRecordType(const Text& recordType);

}  // namespace corvane::update
