#pragma once

// `--status` and `--status --json`: the status the running instance wrote
// after its last pass (or the last one written, when none runs).

#include <string>

namespace corvane::app {

// Prints the status kept beside `settingsPath` on standard output: 0, or 1
// with the reason on standard error when there is none to print (never
// written, unreadable, or damaged).
// `running`: whether an instance holds the lock now.
int RunStatusCommand(const std::string& settingsPath, bool json, bool running);

}  // namespace corvane::app
