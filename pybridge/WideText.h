#pragma once

// The two text forms that cross into the runtime as wide strings: program
// texts (GBK) and file names (file-system bytes).

#include <string_view>
#include <vector>

#include "text/TextCodec.h"

namespace corvane::pybridge {

using text::Text;

// The runtime's wide strings, zero-terminated; the empty text has no buffer.
using WideBuffer = std::vector<wchar_t>;

WideBuffer ToWideText(const Text& text);
Text FromWideText(const WideBuffer& buffer);
Text ReadWideText(const wchar_t* address);

// File-system bytes as the runtime's wide string, the way the runtime itself
// decodes file names in UTF-8 mode: UTF-8, and each byte that does not start
// a well-formed sequence as the lone surrogate U+DC00 + byte, so the runtime
// encodes every name back to the very same bytes. Zero-terminated; the
// empty input gives no buffer.
WideBuffer FileSystemTextToWide(std::string_view bytes);

}  // namespace corvane::pybridge
