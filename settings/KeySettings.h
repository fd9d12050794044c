#pragma once

// Saving the key page: the AccessKey pair goes into the settings file only in
// its stored (encrypted) form.

#include <string>

#include "settings/IniFile.h"
#include "settings/KeyProtection.h"
#include "text/TextCodec.h"

namespace corvane::settings {

// What the two key fields show after a save, and how the write went.
struct StoredKeyPair {
    text::Text id;
    text::Text secret;
    WriteResult write;
};

// Trims both field texts as a single-line field is trimmed (TrimFieldText),
// encrypts them with the protection key (but see KeyFieldsShown below), writes them as
// AccessKeyId and AccessKeySecret of section "Config" in one atomic replace,
// and reads both back: the result is what the fields then show. When the
// write fails (missing folder, read-only file), the file is left as it was
// and the result holds the two field texts unchanged and the reason.
// A field that still shows the stored form it was given (`shown`) is
// written as that stored form, not encrypted a second time: only a retyped
// field is encrypted.
struct KeyFieldsShown {
    bool idStored = false;
    bool secretStored = false;
};
StoredKeyPair SaveKeySettings(const std::string& settingsPath, const text::Text& idField,
                              const text::Text& secretField, const text::Text& protectionKey,
                              KeyFieldsShown shown = {});

}  // namespace corvane::settings
