#pragma once

// Where the protection key of the stored key pair comes from. A key in a
// file (or a systemd credential, which is a file too) stays out of the
// process's environment, which its user's other processes may read.
//
// In this order, the first one present wins:
//   1. the file named by CORVANE_PROTECTION_KEY_FILE (when that is set and
//      not empty);
//   2. the open file descriptor numbered by CORVANE_PROTECTION_KEY_FD (3 or
//      above), read to its end and closed: root can hand a key file only it
//      may read to a command run as the service's user
//      (`runuser ... 3</etc/corvane/protection-key`);
//   3. the credential file $CREDENTIALS_DIRECTORY/corvane-protection-key
//      (when the directory is set and the file exists);
//   4. CORVANE_PROTECTION_KEY (when set and not empty);
//   5. "q4".
// A file's content is the key, without one trailing line end ("\n" or
// "\r\n"). A named file or descriptor that cannot be read, or whose key is
// empty, is an error, not a reason to fall back to a later source: keys
// saved under the wrong key could not be read again. Keys are taken as UTF-8
// when they are valid UTF-8, else as GBK bytes.

#include <string>

#include "text/TextCodec.h"

namespace corvane::app {

struct [[nodiscard]] ProtectionKeyChoice {
    text::Text key;      // empty when `error` is set
    std::string source;  // where the key came from, for messages (never the key)
    std::string error;   // one line: why no key could be taken
    explicit operator bool() const { return error.empty(); }
};

ProtectionKeyChoice ReadProtectionKey();

// A key from the open descriptor `fd`, read to its end (not closed), with the
// rules of a key file; `source` names it in messages.
ProtectionKeyChoice ReadProtectionKeyFrom(int fd, std::string source);

}  // namespace corvane::app
