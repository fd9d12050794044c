#pragma once

// Conversions between the program's GBK texts (code page 936) and the other
// encodings met at its edges: UTF-8 (files, HTTP bodies, the key cipher),
// UTF-16 (kept for parity with the design's wide APIs) and wchar_t (the
// Python runtime's wide strings, UTF-32 on Linux).
//
// Every function is total: an input byte that cannot be decoded and a
// character that the target cannot hold each become the default character
// '?'. The empty input gives the empty output.

#include <string>
#include <string_view>

namespace corvane::text {

// A program text: GBK bytes.
using Text = std::string;

Text Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);

std::u16string GbkToUtf16(std::string_view gbk);
Text Utf16ToGbk(std::u16string_view utf16);

std::wstring GbkToWide(std::string_view gbk);
Text WideToGbk(std::wstring_view wide);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// A text from the operating system (a file name, an environment value: UTF-8
// on this platform) as a program text; bytes that are not UTF-8 are kept as
// they are.
Text SystemTextToText(std::string_view systemText);

// True when every byte sequence of `utf8` is well-formed UTF-8.
[[nodiscard]] bool IsValidUtf8(std::string_view utf8);

// True when `gbk` decodes as GBK without a single undecodable byte.
[[nodiscard]] bool IsValidGbk(std::string_view gbk);

}  // namespace corvane::text
