#include "update/AddressAnswer.h"

#include <algorithm>

namespace corvane::update {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One line of printable text: no control characters anywhere. Bytes from
// 0x80 up belong to GBK characters and are printable.
bool IsPrintableLine(const Text& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

}  // namespace

Text TrimAddress(const Text& body) {
    std::size_t begin = 0;
    std::size_t end = body.size();
    while (begin < end && IsBlank(body[begin])) ++begin;
    while (end > begin && IsBlank(body[end - 1])) --end;
    return body.substr(begin, end - begin);
}

AddressReading ReadAddress(const PageAnswer& answer) {
    if (!answer.received)
        return {std::nullopt, answer.failure.empty() ? "no answer" : answer.failure};
    if (answer.status < 200 || answer.status > 299)
        return {std::nullopt, "HTTP " + std::to_string(answer.status)};
    Text address = TrimAddress(answer.body);
    if (address.empty()) return {std::nullopt, "empty answer"};
    if (address.size() > kMaxAddressBytes)
        return {std::nullopt, "answer too long (" + std::to_string(address.size()) + " bytes)"};
    if (!IsPrintableLine(address)) return {std::nullopt, "answer is not one line of text"};
    return {std::move(address), {}};
}

}  // namespace corvane::update
