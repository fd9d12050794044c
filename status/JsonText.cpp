/*
 * Writes text as a JSON string literal. Quotes, backslashes and control bytes are escaped; bytes
 * from 0x20 up pass through unchanged, so UTF-8 sequences stay whole.
 */
#include "status/JsonText.h"

#include <cstdio>

namespace corvane::status {

void AppendJsonText(std::string& out, std::string_view utf8) {
    // Output cannot tell an empty string from a missing value.
    if (utf8.empty()) {
        out += "null";
        return;
    }
    out += '"';
    for (const char c : utf8) {
        // Plain char may be signed, and UTF-8 lead bytes would then test below 0x20.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace corvane::status
