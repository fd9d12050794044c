#pragma once

// The program's folder and what lies below it. Everything the program reads
// or writes beside itself is found from the folder of its executable, never
// from the working directory:
//
//   R/corvane                        the program
//   R/Profiles/velmora.ini           the settings file
//   R/Profiles/dll/<runtime library> the Python runtime and its compiled modules
//   R/Profiles/lib                   the Python standard library
//   R/Profiles/packages[/Velmora]    the installed packages and the program's own
//
// Paths are file-system bytes, never GBK.

#include <string>
#include <string_view>

namespace corvane::files {

// The folder of the running executable (from /proc/self/exe), without a
// trailing '/' unless it is "/"; "." when it cannot be told.
std::string ProgramFolder();

// Makes ProgramFolder() the working directory; false when it cannot.
[[nodiscard]] bool EnterProgramFolder();

// R/Profiles for a program folder R ("/" gives "/Profiles").
std::string ProfilesFolderIn(const std::string& programFolder);

// R/Profiles/velmora.ini.
std::string SettingsPathIn(const std::string& programFolder);

// Names the folder of the settings file (and of whatever state lies beside
// it), for an installation whose program folder its user may not change:
// the service keeps the program root's and its settings in a folder of its
// own. A full path; unset or empty: R/Profiles.
inline constexpr char kSettingsFolderVariable[] = "CORVANE_SETTINGS_DIR";

// $CORVANE_SETTINGS_DIR when set and not empty, else R/Profiles. Empty when
// the variable names no full path (the program refuses to start then).
std::string SettingsFolder(const std::string& programFolder);

// SettingsFolder(R) + "/velmora.ini"; empty when that folder is.
std::string SettingsPath(const std::string& programFolder);

// R/Profiles/dll/<libraryName>.
std::string RuntimeLibraryPathIn(const std::string& programFolder, std::string_view libraryName);

// The interpreter's search path for a program folder R: R/Profiles,
// R/Profiles/dll, R/Profiles/lib, R/Profiles/packages,
// R/Profiles/packages/Velmora, each followed by ':' (so the last entry is
// empty and stands for the working directory, the program's folder).
std::string StartupSearchPath(const std::string& programFolder);

}  // namespace corvane::files
