#pragma once

// Moving the stored AccessKey pair from one protection key to another, as an
// installation that gets a key of its own does with keys stored under the
// default one.

#include <string>

#include "settings/IniFile.h"
#include "text/TextCodec.h"

namespace corvane::settings {

struct ProtectionKeyChange {
    enum class Outcome {
        kChanged,         // both stored forms are now under the new key
        kNothingStored,   // the file holds neither key: nothing to do
        kNotUnderOldKey,  // a stored form was not made with the old key
        kWriteFailed,     // `reason` says why
    };
    Outcome outcome;
    std::string reason;
};

// Decrypts AccessKeyId and AccessKeySecret of [Config] with `fromKey` and
// stores them encrypted with `toKey`, both in one atomic replace; an empty
// (or missing) one stays as it is. A stored form counts as made with
// `fromKey` only when encrypting what it decrypts to gives it back: a form
// made with another key fails that unless by rare chance, and then nothing
// is written rather than turning the keys into something nobody can read.
ProtectionKeyChange ChangeProtectionKey(const std::string& settingsPath, const text::Text& fromKey,
                                        const text::Text& toKey);

}  // namespace corvane::settings
