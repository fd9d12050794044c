#include "update/AddressAnswer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <string_view>

#include "text/Bytes.h"

namespace corvane::update {
namespace {

// One line of printable text: no control characters anywhere. Bytes from
// 0x80 up belong to GBK characters and are printable.
bool IsPrintableLine(const Text& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// Character classes of the answer's characters (code points, not GBK bytes).
// Only ASCII characters count: a Chinese character, a full-width colon or a
// GBK character whose trail byte happens to be a hex letter is none of these.
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsHexLetter(wchar_t c) { return (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }
bool IsWordChar(wchar_t c) { return IsDigit(c) || IsLetter(c); }

bool IsAddressChar(wchar_t c, AddressKind family) {
    if (IsDigit(c) || c == L'.') return true;
    return family == AddressKind::kIPv6 && (c == L':' || IsHexLetter(c));
}

bool StartsWithLabelColon(std::string_view run) {
    return run.starts_with(':') && !run.starts_with("::");
}

bool Parses(const std::string& candidate, AddressKind family) {
    if (family == AddressKind::kIPv4) {
        in_addr address;
        return inet_pton(AF_INET, candidate.c_str(), &address) == 1;
    }
    in6_addr address;
    return inet_pton(AF_INET6, candidate.c_str(), &address) == 1;
}

// The address that one whole run of address characters holds, if any. The
// run is never split: "1.2.3.4.5" holds no address, nor does any part of it.
// Only punctuation at its ends is left out: dots ("... is 203.0.113.7.") and
// a single colon ("ip:2001:db8::1"). A run touching an ASCII letter or digit
// is part of a word ("v1.2.3.4", "a::after" in a style sheet), except after a
// label's colon.
std::optional<Text> AddressInRun(std::string_view run, bool afterWord, bool beforeWord,
                                 AddressKind family) {
    if (beforeWord || (afterWord && !StartsWithLabelColon(run))) return std::nullopt;
    while (run.starts_with('.')) run.remove_prefix(1);
    while (run.ends_with('.')) run.remove_suffix(1);
    if (StartsWithLabelColon(run)) run.remove_prefix(1);
    if (run.ends_with(':') && !run.ends_with("::")) run.remove_suffix(1);
    // Colons alone ("Home :: Status") parse as "::" but are punctuation.
    if (run.find_first_not_of(':') == std::string_view::npos) return std::nullopt;
    Text candidate(run);
    if (!Parses(candidate, family)) return std::nullopt;
    return candidate;
}

std::optional<Text> FirstAddress(const Text& gbk, AddressKind family) {
    const std::wstring chars = text::GbkToWide(gbk);
    std::size_t i = 0;
    while (i < chars.size()) {
        if (!IsAddressChar(chars[i], family)) {
            ++i;
            continue;
        }
        const std::size_t begin = i;
        std::string run;  // ASCII only, so its GBK bytes are its characters
        for (; i < chars.size() && IsAddressChar(chars[i], family); ++i)
            run.push_back(static_cast<char>(chars[i]));
        const bool afterWord = begin > 0 && IsWordChar(chars[begin - 1]);
        const bool beforeWord = i < chars.size() && IsWordChar(chars[i]);
        if (auto address = AddressInRun(run, afterWord, beforeWord, family)) return address;
    }
    return std::nullopt;
}

}  // namespace

Text TrimAddress(const Text& body) {
    std::size_t begin = 0;
    std::size_t end = body.size();
    while (begin < end && text::IsBlankOrLineEnd(body[begin])) ++begin;
    while (end > begin && text::IsBlankOrLineEnd(body[end - 1])) --end;
    return body.substr(begin, end - begin);
}

AddressKind KindOfRecordType(const Text& recordType) {
    const Text type = text::LowerAscii(TrimAddress(recordType));
    if (type == "a") return AddressKind::kIPv4;
    if (type == "aaaa") return AddressKind::kIPv6;
    return AddressKind::kRecordText;
}

AddressReading ReadAddress(const PageAnswer& answer, const Text& recordType) {
    return ReadAddress(answer, KindOfRecordType(recordType));
}

AddressReading ReadAddress(const PageAnswer& answer, AddressKind family) {
    using enum SourceFailureKind;
    if (!answer.received) {
        if (answer.failure.empty()) return {std::nullopt, "no answer", kNoAddressInAnswer};
        return {std::nullopt, answer.failure, answer.failureKind};
    }
    if (answer.status < 200 || answer.status > 299)
        return {std::nullopt, "HTTP " + std::to_string(answer.status), kPageStatus};
    Text address = TrimAddress(answer.body);
    if (address.empty()) return {std::nullopt, "empty answer", kNoAddressInAnswer};

    if (family != AddressKind::kRecordText) {
        // A body with a NUL in it is not a text answer, whatever it shows.
        if (address.find('\0') != Text::npos)
            return {std::nullopt, "answer holds a NUL byte", kNoAddressInAnswer};
        if (auto found = FirstAddress(address, family)) return {std::move(found), {}};
        return {std::nullopt,
                family == AddressKind::kIPv4 ? "no IPv4 address in the answer"
                                             : "no IPv6 address in the answer",
                kNoAddressInAnswer};
    }

    // Other record types (CNAME, TXT, ...) take the answer as it is.
    if (address.size() > kMaxAddressBytes) {
        return {std::nullopt, "answer too long (" + std::to_string(address.size()) + " bytes)",
                kTooLong};
    }
    if (!IsPrintableLine(address))
        return {std::nullopt, "answer is not one line of text", kNoAddressInAnswer};
    return {std::move(address), {}};
}

}  // namespace corvane::update
