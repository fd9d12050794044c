#pragma once

// Saving the resolution page: the six keys of section "Config" in one write.

#include <array>
#include <string>

#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"
#include "text/TextCodec.h"

namespace corvane::settings {

// The six values in the order of ResolutionKeyNames().
using ResolutionValues = std::array<text::Text, kResolutionKeyCount>;

// The six values as stored now; a missing key (or file) gives the empty text.
ResolutionValues ReadResolutionValues(const std::string& settingsPath);

// Trims each value as a single-line field is trimmed (TrimFieldText; the
// values are trimmed in place, so the caller can show what was saved) and
// writes the six keys in one atomic replace. On failure the file is left as
// it was.
WriteResult StoreResolutionValues(const std::string& settingsPath, ResolutionValues& values);

}  // namespace corvane::settings
