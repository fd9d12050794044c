#pragma once

// Byte-level helpers over program texts (GBK) and protocol texts (ASCII).
// Every test here looks at ASCII bytes only: a GBK trail byte may look like
// an ASCII letter (0x40-0xFE), so case-blind comparisons of texts that may
// hold Chinese characters use EqualsNoCaseGbk, which steps over whole
// characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::text {

// A blank: space or tab.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A blank or a line end (CR, LF).
constexpr bool IsBlankOrLineEnd(char c) { return IsBlank(c) || c == '\r' || c == '\n'; }

// What the C locale's isspace takes: blanks, line ends, VT and FF.
constexpr bool IsAsciiSpace(char c) { return IsBlankOrLineEnd(c) || c == '\v' || c == '\f'; }

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// `s` without leading and trailing blanks.
constexpr std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

constexpr char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// `s` with every ASCII capital letter in lower case; other bytes unchanged.
inline std::string LowerAscii(std::string s) {
    for (char& c : s) c = AsciiLower(c);
    return s;
}

// Comparisons that ignore the case of ASCII letters byte by byte: for ASCII
// texts (header names, schemes, record types).
constexpr bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiLower(s[i]) != AsciiLower(prefix[i])) return false;
    }
    return true;
}
constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

// The first byte of a two-byte GBK character.
constexpr bool IsGbkLead(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x81 && u <= 0xFE;
}

// For GBK texts: ASCII letters match without regard to case; the two bytes of
// a GBK character match only exactly.
constexpr bool EqualsNoCaseGbk(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (IsGbkLead(a[i]) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            ++i;
        } else if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// %XX: the value of one hex digit (either case), -1 for any other byte.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Appends '%' and the byte's two upper-case hex digits.
inline void AppendPercentEncoded(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
}

// The byte "%XX" at s[i] stands for, or -1 when s[i] does not start one.
constexpr int PercentEncodedAt(std::string_view s, std::size_t i) {
    if (i + 2 >= s.size() || s[i] != '%') return -1;
    const int high = HexDigitValue(s[i + 1]);
    const int low = HexDigitValue(s[i + 2]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace corvane::text
