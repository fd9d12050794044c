#include "update/SourceAddressReader.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <vector>

#include "update/AddressAnswer.h"
#include "update/AddressSource.h"
#include "update/PublicAddress.h"

namespace corvane::update {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A bound as a reason tells it: "60 s", or "1500 ms" when not whole seconds.
Text BoundText(milliseconds bound) {
    return bound.count() % 1000 == 0 ? std::to_string(bound.count() / 1000) + " s"
                                     : std::to_string(bound.count()) + " ms";
}

// Why a page named by an address of the other family is not fetched: no
// request to it can go over `family` (libcurl would only say it cannot
// connect).
std::optional<Text> OtherFamilysLiteral(const Text& url, IpFamily family) {
    const auto host = HostOf(url);
    if (!host) return std::nullopt;
    in_addr v4;
    in6_addr v6;
    const bool isV4 = inet_pton(AF_INET, host->c_str(), &v4) == 1;
    const bool isV6 = inet_pton(AF_INET6, host->c_str(), &v6) == 1;
    if ((family == IpFamily::kIPv4 && isV6) || (family == IpFamily::kIPv6 && isV4)) {
        return "the page's host is an " +
               Text(FamilyName(isV4 ? IpFamily::kIPv4 : IpFamily::kIPv6)) +
               " address, not reachable over " + Text(FamilyName(family));
    }
    return std::nullopt;
}

std::vector<Text> DefaultPages(IpFamily family) {
    const auto& pages = family == IpFamily::kIPv4 ? kDefaultIPv4Pages : kDefaultIPv6Pages;
    return {pages.begin(), pages.end()};
}

}  // namespace

FamilyReading SourceAddressReader::Read(AddressKind kind, std::span<const Text> sources) {
    switch (kind) {
        case AddressKind::kIPv4:
            return ReadFamily(IpFamily::kIPv4, sources);
        case AddressKind::kIPv6:
            return ReadFamily(IpFamily::kIPv6, sources);
        case AddressKind::kRecordText:
            break;
    }
    return ReadText(sources);
}

FamilyReading SourceAddressReader::ReadText(std::span<const Text> sources) {
    FamilyReading reading;
    const Text page = sources.empty() ? Text() : sources.front();
    const PageAnswer answer = page_.Fetch(page, PageFetch{std::nullopt, bounds_.family});
    // Neither "A" nor "AAAA": the answer's one trimmed line.
    AddressReading read = ReadAddress(answer, Text());
    if (read.address) {
        reading.address = std::move(read.address);
        reading.source = SourceForLog(page);
    } else {
        reading.failures.push_back(std::move(read.reason));
    }
    return reading;
}

FamilyReading SourceAddressReader::ReadFamily(IpFamily family, std::span<const Text> sources) {
    // An empty text names no source (an IP page not set): it is left out.
    std::vector<Text> named;
    for (const Text& source : sources) {
        if (!source.empty()) named.push_back(source);
    }
    if (named.empty()) named = DefaultPages(family);
    sources = named;
    const Text recordType = family == IpFamily::kIPv4 ? "A" : "AAAA";
    const Text familyName(FamilyName(family));
    const auto end = Clock::now() + bounds_.family;

    FamilyReading reading;
    auto fail = [&reading](const Text& source, const Text& reason) {
        reading.failures.push_back(SourceForLog(source) + ": " + reason);
    };
    bool aborted = false;
    for (std::size_t i = 0; i < sources.size() && !aborted; ++i) {
        const Text& source = sources[i];
        std::optional<Text> address;
        AddressOrigin origin = AddressOrigin::kPage;
        if (const auto name = InterfaceOf(source)) {
            origin = AddressOrigin::kInterface;
            InterfaceReading read = interfaces_(*name, family);
            if (!read.address) {
                fail(source, read.reason);
                continue;
            }
            address = std::move(read.address);
        } else {
            const auto left = std::chrono::ceil<milliseconds>(end - Clock::now());
            if (left <= milliseconds(0)) {
                fail(source, "not tried: the " + familyName + " sources' " +
                                 BoundText(bounds_.family) + " were up");
                continue;
            }
            if (const auto other = OtherFamilysLiteral(source, family)) {
                fail(source, *other);
                continue;
            }
            const bool last = i + 1 == sources.size();
            const milliseconds bound = last ? left : std::min(left, bounds_.pageBeforeLast);
            const PageAnswer answer = page_.Fetch(source, PageFetch{family, bound});
            AddressReading read = ReadAddress(answer, recordType);
            if (!read.address) {
                fail(source, read.reason);
                aborted = page_.Aborted();
                continue;
            }
            address = std::move(read.address);
        }
        if (!MayPublish(*address, origin)) {
            fail(source, NotPublicReason(*address));
            continue;
        }
        reading.address = std::move(address);
        reading.source = SourceForLog(source);
        return reading;
    }
    reading.failures.push_back("no " + familyName + " source gave an address");
    return reading;
}

}  // namespace corvane::update
