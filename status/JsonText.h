#pragma once

// JSON string values, as the status output and the webhook's body write them.

#include <string>
#include <string_view>

namespace corvane::status {

// Appends `utf8` as a JSON string, escaped; an empty text is written as null
// (both outputs say "nothing" that way).
void AppendJsonText(std::string& out, std::string_view utf8);

}  // namespace corvane::status
