#pragma once

#include <map>
#include <span>

#include "update/PassPorts.h"

namespace corvane::update {

// Reads addresses from IP pages: each source is a page's URL, fetched once
// for the reader's life however many kinds of address are read from it (one
// reader serves one pass, so A and AAAA records cost one fetch of the page
// between them); the kind's address is taken from the answer as
// ReadAddress does. Without a source the reader tries the empty URL, which
// fails as "no IP page is set".
class PageAddressReader : public AddressReader {
public:
    explicit PageAddressReader(AddressPage& page) : page_(page) {}
    [[nodiscard]] FamilyReading Read(AddressKind kind, std::span<const Text> sources) override;

private:
    const PageAnswer& Answer(const Text& url);

    AddressPage& page_;
    std::map<Text, PageAnswer> answers_;
};

}  // namespace corvane::update
