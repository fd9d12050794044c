#include "settings/FieldText.h"

#include <algorithm>

#include "text/Bytes.h"

namespace corvane::settings {

text::Text TrimFieldText(const text::Text& fieldText) {
    text::Text value = fieldText;
    std::erase_if(value, [](char c) { return c == '\r' || c == '\n'; });
    // Blanks are ASCII, so no GBK trail byte is taken for one.
    return text::Text(text::TrimBlanks(value));
}

}  // namespace corvane::settings
