#include "settings/FieldText.h"

#include <algorithm>

namespace corvane::settings {

text::Text TrimFieldText(const text::Text& fieldText) {
    text::Text value = fieldText;
    std::erase_if(value, [](char c) { return c == '\r' || c == '\n'; });
    // Blanks are ASCII, so no GBK trail byte is taken for one.
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    const auto first = std::find_if_not(value.begin(), value.end(), isBlank);
    const auto last = std::find_if_not(value.rbegin(), value.rend(), isBlank).base();
    return first < last ? text::Text(first, last) : text::Text();
}

}  // namespace corvane::settings
