/*
 * Reads one kind of address by trying its sources in order until one yields a publishable address.
 * Interface sources go through the injected reader and page sources through the AddressPage, and
 * MayPublish checks each result. Read fetches pages under one deadline for the family, and each
 * page before the last is capped by pageBeforeLast. ReadFromPage and record-text reads take a
 * page's kept answer from answers_, which persists across calls, so a page read for several kinds
 * is fetched once. Each failed source adds an entry, and a reading that finds nothing ends with a
 * kAllFailed summary.
 */
#include "update/SourceAddressReader.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <vector>

#include "settings/AddressSource.h"
#include "update/AddressAnswer.h"
#include "update/PublicAddress.h"

namespace corvane::update {
namespace {

using settings::HostOf;
using settings::InterfaceOf;
using settings::SourceForLog;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A bound as a reason tells it: "60 s", or "1500 ms" when not whole seconds.
Text BoundText(milliseconds bound) {
    // 60000 ms divides evenly and gives "60 s"; 1500 ms leaves 500 and gives "1500 ms".
    return bound.count() % 1000 == 0 ? std::to_string(bound.count() / 1000) + " s"
                                     : std::to_string(bound.count()) + " ms";
}

// The family a page of `family`'s sources is fetched over: `family`, unless
// the page is named by an address of the other family, which no request
// over `family` reaches (a router's page at its IPv4 address may tell the
// IPv6 address too). Its answer must then hold an address of `family`.
IpFamily PageFamily(const Text& url, IpFamily family) {
    const auto host = HostOf(url);
    if (!host) return family;
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, host->c_str(), &v4) == 1) return IpFamily::kIPv4;
    if (inet_pton(AF_INET6, host->c_str(), &v6) == 1) return IpFamily::kIPv6;
    return family;
}

std::vector<Text> DefaultPages(IpFamily family) {
    const auto& pages = family == IpFamily::kIPv4 ? kDefaultIPv4Pages : kDefaultIPv6Pages;
    return {pages.begin(), pages.end()};
}

}  // namespace

FamilyReading SourceAddressReader::Read(AddressKind kind, std::span<const Text> sources) {
    switch (kind) {
        case AddressKind::kIPv4:
            return ReadFamily(IpFamily::kIPv4, sources, false);
        case AddressKind::kIPv6:
            return ReadFamily(IpFamily::kIPv6, sources, false);
        case AddressKind::kRecordText:
            break;
    }
    // Only the first source counts here; with no sources an empty page text is read.
    return ReadText(sources.empty() ? Text() : sources.front());
}

FamilyReading SourceAddressReader::ReadFromPage(AddressKind kind, const Text& page) {
    // A one-element span over the caller's text, used only within this call.
    const std::span<const Text> sources(&page, 1);
    switch (kind) {
        case AddressKind::kIPv4:
            return ReadFamily(IpFamily::kIPv4, sources, true);
        case AddressKind::kIPv6:
            return ReadFamily(IpFamily::kIPv6, sources, true);
        case AddressKind::kRecordText:
            break;
    }
    return ReadText(page);
}

PageAnswer SourceAddressReader::Fetch(const Text& url, const PageFetch& fetch) {
    PageAnswer answer = page_.Fetch(url, fetch);
    // A fetch over one family that failed says nothing about the other.
    if (answer.received || !fetch.family) answers_.emplace(url, answer);
    return answer;
}

PageAnswer SourceAddressReader::PageAnswerOf(const Text& url) {
    if (const auto kept = answers_.find(url); kept != answers_.end()) return kept->second;
    // With no family given, the fetch may take the whole family bound.
    return Fetch(url, PageFetch{std::nullopt, bounds_.family});
}

FamilyReading SourceAddressReader::ReadText(const Text& page) {
    FamilyReading reading;
    // Neither "A" nor "AAAA": the answer's one trimmed line.
    AddressReading read = ReadAddress(PageAnswerOf(page), Text());
    if (read.address) {
        reading.address = std::move(read.address);
        reading.source = SourceForLog(page);
    } else {
        reading.failures.push_back({read.failure, std::move(read.reason)});
    }
    return reading;
}

FamilyReading SourceAddressReader::ReadFamily(IpFamily family, std::span<const Text> sources,
                                              bool fromPage) {
    // An empty text names no source (an IP page not set): it is left out.
    std::vector<Text> named;
    for (const Text& source : sources) {
        if (!source.empty()) named.push_back(source);
    }
    if (named.empty()) {
        named = DefaultPages(family);
        // Default pages are fetched fresh under the deadline, because they are not the first
        // record's kept page.
        fromPage = false;
    }
    // From here the span views `named`, which lives until the function returns.
    sources = named;
    const Text recordType = family == IpFamily::kIPv4 ? "A" : "AAAA";
    const Text familyName(FamilyName(family));
    // One deadline shared by every page source of this reading; interface reads do not consume it.
    const auto end = Clock::now() + bounds_.family;

    FamilyReading reading;
    auto fail = [&reading](const Text& source, SourceFailureKind kind, const Text& reason) {
        reading.failures.push_back({kind, SourceForLog(source) + ": " + reason});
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
                fail(source, SourceFailureKind::kInterface, read.reason);
                continue;
            }
            address = std::move(read.address);
        } else {
            PageAnswer answer;
            if (fromPage) {
                answer = PageAnswerOf(source);
            } else {
                // Rounding up keeps a page with under 1 ms left still tried: 0.3 ms becomes 1 ms.
                const auto left = std::chrono::ceil<milliseconds>(end - Clock::now());
                if (left <= milliseconds(0)) {
                    fail(source, SourceFailureKind::kNotTried,
                         "not tried: the " + familyName + " sources' " + BoundText(bounds_.family) +
                             " were up");
                    continue;
                }
                const bool last = i + 1 == sources.size();
                // With the 60 s and 10 s defaults and three pages, the first page gets min(60000,
                // 10000) = 10000 ms, and the last page gets whatever remains.
                const milliseconds bound = last ? left : std::min(left, bounds_.pageBeforeLast);
                answer = Fetch(source, PageFetch{PageFamily(source, family), bound});
            }
            AddressReading read = ReadAddress(answer, recordType);
            if (!read.address) {
                fail(source, read.failure, read.reason);
                // An abort ends the loop, yet the kAllFailed summary below is still added.
                aborted = page_.Aborted();
                continue;
            }
            address = std::move(read.address);
        }
        // Interface addresses may be private; page answers may not.
        if (!MayPublish(*address, origin)) {
            fail(source, SourceFailureKind::kNotPublic, NotPublicReason(*address));
            continue;
        }
        reading.address = std::move(address);
        // Returns at the first publishable address, and failures of earlier sources stay in the
        // reading.
        reading.source = SourceForLog(source);
        return reading;
    }
    reading.failures.push_back(
        {SourceFailureKind::kAllFailed, "no " + familyName + " source gave an address"});
    return reading;
}

}  // namespace corvane::update
