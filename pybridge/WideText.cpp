/*
 * Moves text between program texts (GBK) and the runtime's zero-terminated wide buffers, and turns
 * file-system bytes into the wide form that UTF-8 mode uses. ToWideText gives an empty buffer for
 * empty text, so its callers pass L"" or nullptr themselves. FromWideText reads up to the first
 * zero or to the buffer's end. ReadWideText reads a pointer the runtime owns. FileSystemTextToWide
 * calls Utf8SequenceAt at each position and emits one character per well-formed sequence, or
 * U+DC00 + byte for a byte that starts none.
 */
#include "pybridge/WideText.h"

namespace corvane::pybridge {

WideBuffer ToWideText(const Text& text) {
    std::string_view view(text.c_str());  // up to the first zero byte
    if (view.empty()) return {};
    std::wstring wide = text::GbkToWide(view);
    WideBuffer buffer(wide.begin(), wide.end());
    buffer.push_back(L'\0');
    return buffer;
}

Text FromWideText(const WideBuffer& buffer) {
    std::size_t n = 0;
    while (n < buffer.size() && buffer[n] != L'\0') ++n;
    return text::WideToGbk(std::wstring_view(buffer.data(), n));
}

Text ReadWideText(const wchar_t* address) {
    if (!address) return {};
    return text::WideToGbk(std::wstring_view(address));
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s` (no overlong
// forms, no surrogates, nothing above U+10FFFF), 0 when there is none.
std::size_t Utf8SequenceAt(std::string_view s, char32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        code = b0;
        return 1;
    }
    std::size_t length;
    // The narrower second-byte range rejects overlong forms (E0, F0), surrogates (ED) and values
    // above U+10FFFF (F4). For example, E0 80 80 is refused because 0x80 < 0xA0.
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    // Keeps the lead byte's payload bits: for length 2, 0x7F >> 2 = 0x1F (five bits); for 3, 0x0F;
    // for 4, 0x07.
    char32_t c = b0 & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    code = c;
    return length;
}

}  // namespace

WideBuffer FileSystemTextToWide(std::string_view bytes) {
    WideBuffer wide;
    if (bytes.empty()) return wide;
    // Each input byte yields at most one wide character, plus one for the terminator.
    wide.reserve(bytes.size() + 1);
    while (!bytes.empty()) {
        char32_t code = 0;
        std::size_t n = Utf8SequenceAt(bytes, code);
        if (n == 0) {
            // A lone byte such as 0xFF becomes U+DCFF. The runtime maps it back to the same byte.
            code = 0xDC00 + static_cast<unsigned char>(bytes.front());
            n = 1;
        }
        wide.push_back(static_cast<wchar_t>(code));
        bytes.remove_prefix(n);
    }
    wide.push_back(L'\0');
    return wide;
}

}  // namespace corvane::pybridge
