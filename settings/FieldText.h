#pragma once

// The text a single-line field saves.

#include "text/TextCodec.h"

namespace corvane::settings {

// The field text as saved: every line end (CR, LF) removed, wherever it
// stands (a pasted value often ends in one), then the blanks (spaces, tabs)
// around it.
text::Text TrimFieldText(const text::Text& fieldText);

}  // namespace corvane::settings
