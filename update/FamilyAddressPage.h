#pragma once

// An IP page read over a chosen address family within a chosen time: what a
// reader of several sources needs from the page beyond AddressPage's one
// fetch.

#include <chrono>
#include <optional>

#include "update/IpFamily.h"
#include "update/PassPorts.h"

namespace corvane::update {

struct PageFetch {
    // The family the request connects over; none: whichever the host has.
    std::optional<IpFamily> family;
    // How long the fetch may take as a whole, redirects included.
    std::chrono::milliseconds deadline{60000};
};

class FamilyAddressPage : public AddressPage {
public:
    using AddressPage::Fetch;
    [[nodiscard]] virtual PageAnswer Fetch(const Text& url, const PageFetch& fetch) = 0;
    // Whether the program ended the last fetch (it is closing): a reader
    // then reads no further source.
    [[nodiscard]] virtual bool Aborted() const = 0;
};

}  // namespace corvane::update
