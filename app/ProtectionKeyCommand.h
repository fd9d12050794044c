#pragma once

// `corvane --change-protection-key`: moves the stored AccessKey pair to a new
// protection key, as an installation that gets a key of its own does with
// keys stored under the default one.

#include <string>

#include "app/ProtectionKeySource.h"

namespace corvane::app {

// Reads the new key from `inputFd` with the rules of a key file (never from a
// terminal: the key must also go where Corvane reads it from, so it comes
// from that file), re-encrypts the stored pair from `current` to it in one
// atomic replace and says so on stdout. Returns 0 done (or nothing stored),
// 1 failed (a message on stderr: no new key, a pair not made with the current
// key, a failed write): the file is then as it was. Neither key is printed.
[[nodiscard]] int RunChangeProtectionKeyCommand(const std::string& settingsPath,
                                                const ProtectionKeyChoice& current, int inputFd,
                                                bool instanceRunning);

}  // namespace corvane::app
