#pragma once

// Saving the key page: the AccessKey pair goes into the settings file only in
// its stored (encrypted) form.

#include <string>

#include "settings/KeyProtection.h"
#include "text/TextCodec.h"

namespace corvane::settings {

// What the two key fields show after a save.
struct StoredKeyPair {
    text::Text id;
    text::Text secret;
};

// Encrypts both field texts with the protection key, whatever they hold (a
// field that already shows a stored form is encrypted again), writes them as
// AccessKeyId and AccessKeySecret of section "Config", and reads both back:
// the result is what the fields then show. When either write fails (missing
// folder, read-only file), the fields keep their texts: the result is the two
// field texts unchanged, and the file holds whatever the writes left in it.
StoredKeyPair SaveKeySettings(const std::string& settingsPath, const text::Text& idField,
                              const text::Text& secretField, const text::Text& protectionKey);

}  // namespace corvane::settings
