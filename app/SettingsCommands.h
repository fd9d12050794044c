#pragma once

// The settings commands: storing settings from a terminal or a script, for
// machines without a display. Messages go to standard error (failures) and
// standard output (the rest) as UTF-8; neither key is ever printed.

#include <string>
#include <vector>

#include "text/TextCodec.h"

namespace corvane::app {

// `corvane --set-keys`: reads the AccessKey ID then the secret from `inputFd`,
// one per line (on a terminal it prompts on stderr and does not echo the
// secret), and stores them exactly as the key page's Save does (each trimmed,
// then encrypted, both in one atomic write). Prints neither key. Returns the
// exit status: 0 stored, 1 failed (a message on stderr: missing or empty
// input, a failed write). When `instanceRunning`, also says on stdout that
// the running Corvane keeps what it loaded and a restart applies the new keys.
[[nodiscard]] int RunSetKeysCommand(const std::string& settingsPath,
                                    const text::Text& protectionKey, int inputFd,
                                    bool instanceRunning);

// `corvane --set KEY=VALUE ...` with KEY one of domain, type, host, ip-page,
// region, interval (主域名, 记录值, 二级域名, IP网页, 地域, 自动更新时间).
// Values are UTF-8, stored as GBK, trimmed as the fields are. All given keys
// are stored in one atomic write together with the other four as stored now,
// exactly what `按钮5` stores with those fields unchanged. Returns 0 stored,
// 1 the write failed, 2 a usage error (unknown or repeated key, missing '=',
// no assignment, a value GBK cannot hold): then nothing is written. When
// `instanceRunning`, says on stdout that a restart applies the new settings.
[[nodiscard]] int RunSetCommand(const std::string& settingsPath,
                                const std::vector<std::string>& assignments, bool instanceRunning);

}  // namespace corvane::app
