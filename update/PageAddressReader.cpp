/*
 * Reads an address of one kind by trying the sources in order. Each page is fetched at most once
 * per reader and its answer is cached by URL. ReadAddress parses each answer until one gives an
 * address.
 */
#include "update/PageAddressReader.h"

#include "update/AddressAnswer.h"

namespace corvane::update {

const PageAnswer& PageAddressReader::Answer(const Text& url) {
    auto found = answers_.find(url);
    if (found == answers_.end()) found = answers_.emplace(url, page_.Fetch(url)).first;
    return found->second;
}

FamilyReading PageAddressReader::Read(AddressKind kind, std::span<const Text> sources) {
    static const Text kNoSource;
    // An empty list becomes the one empty URL, so the reading carries that URL's failure instead
    // of no failure at all.
    if (sources.empty()) sources = std::span<const Text>(&kNoSource, 1);
    FamilyReading reading;
    for (const Text& url : sources) {
        AddressReading read = ReadAddress(Answer(url), kind);
        if (read.address) {
            reading.address = std::move(read.address);
            reading.source = url;
            return reading;
        }
        reading.failures.push_back(std::move(read.reason));
    }
    return reading;
}

}  // namespace corvane::update
