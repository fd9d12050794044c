#pragma once

// Whole-file reads and writes for tests, and the program folder a test runs
// the program's code in.

#include <string>

namespace corvane::testkit {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file's bytes; false when it cannot be written.
bool WriteFile(const std::string& path, const std::string& content);
// True when `path` names something (links are followed).
bool Exists(const std::string& path);

// The built program folder (CORVANE_DIST_DIR, set for every test program).
std::string DistDir();

// Links the built runtime and standard library (and with `packages` the
// built packages folder) into `programFolder`/Profiles, making that folder,
// so the program's code can start its interpreter there. False when a link
// cannot be made.
bool LinkBuiltProfiles(const std::string& programFolder, bool packages = true);

}  // namespace corvane::testkit
