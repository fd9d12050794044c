#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "update/InterfaceAddress.h"
#include "update/PassPorts.h"

namespace corvane::update {

// Well-known pages that answer the address they see, bare, over the one
// family their name serves; a family with no source at all reads these.
inline constexpr std::array<std::string_view, 3> kDefaultIPv4Pages = {
    "https://api.ipify.org/", "https://ipv4.icanhazip.com/", "https://v4.ident.me/"};
inline constexpr std::array<std::string_view, 3> kDefaultIPv6Pages = {
    "https://api6.ipify.org/", "https://ipv6.icanhazip.com/", "https://v6.ident.me/"};

// How long a family's reading may take: all its sources together, and each
// page that is not the family's last source (so that a dead first page
// leaves time for the others).
struct SourceBounds {
    std::chrono::milliseconds family{60000};
    std::chrono::milliseconds pageBeforeLast{10000};
};

using InterfaceReader = std::function<InterfaceReading(const std::string& name, IpFamily family)>;

// Reads an address of a kind from its sources in order, until one gives an
// address that may be published:
// - a source "interface:NAME" is read from the kernel (private IPv4
//   addresses count, PublicAddress.h);
// - any other source is an IP page, fetched over the kind's family only (a
//   page named by an address, over that address's family) and read as
//   ReadAddress reads it; its address must be public.
// Each failed source leaves "<source>: <reason>" in the failures; when none
// gives an address, a last entry says so. A fetch the program aborts ends
// the reading there. Pages left when the family's time is up are not tried,
// each with its entry. Empty texts in the list name no source; a list
// without any source reads the default pages.
//
// ReadFromPage reads the first record's page as one source the same way,
// but from the page's one answer of this reader (see AddressReader).
//
// kRecordText (a record of another type) reads its one page, the first
// source, as ever: its trimmed answer, within the whole bound, from the
// page's one answer, and on failure the reason alone.
class SourceAddressReader : public AddressReader {
public:
    explicit SourceAddressReader(AddressPage& page, SourceBounds bounds = {},
                                 InterfaceReader interfaces = ReadInterfaceAddress)
        : page_(page), bounds_(bounds), interfaces_(std::move(interfaces)) {}

    [[nodiscard]] FamilyReading Read(AddressKind kind, std::span<const Text> sources) override;
    [[nodiscard]] FamilyReading ReadFromPage(AddressKind kind, const Text& page) override;

private:
    // A fetch of `url`; the first answer of each page is kept for
    // PageAnswerOf (a failure only from a fetch over either family).
    PageAnswer Fetch(const Text& url, const PageFetch& fetch);
    // The kept answer of `url`, else one fetch over either family.
    PageAnswer PageAnswerOf(const Text& url);
    FamilyReading ReadText(const Text& page);
    FamilyReading ReadFamily(IpFamily family, std::span<const Text> sources, bool fromPage);

    AddressPage& page_;
    SourceBounds bounds_;
    InterfaceReader interfaces_;
    std::map<Text, PageAnswer> answers_;
};

}  // namespace corvane::update
