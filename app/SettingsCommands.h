#pragma once

// The settings commands: storing settings from a terminal or a script, for
// machines without a display. Messages go to standard error (failures) and
// standard output (the rest) as UTF-8; neither key is ever printed.
//
// `running`: the front of the Corvane running meanwhile, nullopt when none
// runs; the commands say what the change does to it. A window keeps the
// settings it loaded into its fields until a restart; without a window every
// pass reads the settings file, so the change counts from its next pass.

#include <optional>
#include <string>
#include <vector>

#include "app/FrontKind.h"
#include "text/TextCodec.h"

namespace corvane::app {

// `corvane --set-keys`: reads the AccessKey ID then the secret from `inputFd`,
// one per line (on a terminal it prompts on stderr and does not echo the
// secret), and stores them exactly as the key page's Save does (each trimmed,
// then encrypted, both in one atomic write). Prints neither key. Returns the
// exit status: 0 stored, 1 failed (a message on stderr: missing or empty
// input, a failed write). With a Corvane running, also says on stdout when
// it takes the new keys.
[[nodiscard]] int RunSetKeysCommand(const std::string& settingsPath,
                                    const text::Text& protectionKey, int inputFd,
                                    std::optional<FrontKind> running);

// `corvane --set KEY=VALUE ...` with KEY a setting's command-line name in the
// settings table (domain, type, host, ip-page, region, interval,
// ipv4-sources, ipv6-sources). Values are UTF-8, stored as GBK, trimmed as
// the fields are. All given keys are stored in one atomic write together
// with the others as stored now, exactly what `按钮5` stores with those
// fields unchanged. Returns 0 stored, 1 refused (a value its setting's check
// refuses, with the reason) or the write failed, 2 a usage error (unknown or
// repeated key, missing '=', no assignment, a value GBK cannot hold): then
// nothing is written. With a Corvane running, says on stdout when it takes
// the new settings.
[[nodiscard]] int RunSetCommand(const std::string& settingsPath,
                                const std::vector<std::string>& assignments,
                                std::optional<FrontKind> running);

// `corvane --add-record domain=D host=H type=T [ttl=N]`: adds a further
// record in one atomic write. Returns 0 added, 1 refused with the reason on
// stderr (the same record exists, an unknown type, a bad name or TTL, a
// failed write), 2 a usage error (unknown, repeated or missing key, missing
// '=', a value GBK cannot hold). A running Corvane takes the record from its
// next pass on, whatever its front, and the command says so.
[[nodiscard]] int RunAddRecordCommand(const std::string& settingsPath,
                                      const std::vector<std::string>& assignments,
                                      std::optional<FrontKind> running);

// `corvane --remove-record domain=D host=H type=T`: removes the further
// record of that name (without regard to case) in one atomic write. Returns
// 0 removed, 1 no such further record (the first record is edited with
// --set, never removed) or a failed write, 2 a usage error.
[[nodiscard]] int RunRemoveRecordCommand(const std::string& settingsPath,
                                         const std::vector<std::string>& assignments,
                                         std::optional<FrontKind> running);

// `corvane --records`: one line per record on stdout (the first record when
// it has a main domain, then the further ones): type, host.domain, the
// address last set for it and when ("-" when not known), in columns. A
// skipped section is named on stderr with why. Returns 0, or 1 when the file
// cannot be read (too large).
[[nodiscard]] int RunRecordsCommand(const std::string& settingsPath);

}  // namespace corvane::app
