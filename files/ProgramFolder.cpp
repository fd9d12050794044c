/*
 * Builds every path the program uses from the folder of its running executable, read from
 * /proc/self/exe, or from a settings folder named in the environment. Each layout path goes
 * through ProfilesFolderIn or Below, so a root program folder never yields a doubled slash.
 * SettingsFolder and SettingsPath return an empty string for a relative environment value, which
 * the caller has to check.
 */
#include "files/ProgramFolder.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace corvane::files {
namespace {

// Dropping a "/" folder keeps one slash: ("/", "/Profiles") gives "/Profiles", while
// ("/opt/corvane", "/Profiles") gives "/opt/corvane/Profiles".
std::string Below(const std::string& folder, std::string_view rest) {
    return (folder == "/" ? std::string() : folder) + std::string(rest);
}

}  // namespace

std::string ProgramFolder() {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return ".";
    const std::string exe(buf, static_cast<std::size_t>(n));
    // For "/opt/corvane/corvane" the last slash is at 12, giving "/opt/corvane"; an executable
    // directly in the root, "/corvane", has it at 0 and gives "/".
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return exe.substr(0, slash);
}

bool EnterProgramFolder() {
    const std::string folder = ProgramFolder();
    return !folder.empty() && ::chdir(folder.c_str()) == 0;
}

std::string ProfilesFolderIn(const std::string& programFolder) {
    return Below(programFolder, "/Profiles");
}

std::string SettingsPathIn(const std::string& programFolder) {
    return ProfilesFolderIn(programFolder) + "/velmora.ini";
}

std::string SettingsFolder(const std::string& programFolder) {
    const char* named = std::getenv(kSettingsFolderVariable);
    if (named == nullptr || *named == 0) return ProfilesFolderIn(programFolder);
    // The program works in its own folder: a relative name would quietly
    // mean a folder below it.
    if (*named != '/') return {};
    // Trailing slashes are cut while more than one character remains: "/var/lib/corvane//" becomes
    // "/var/lib/corvane", and "/" stays "/".
    std::string folder(named);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string SettingsPath(const std::string& programFolder) {
    const std::string folder = SettingsFolder(programFolder);
    if (folder.empty()) return {};
    return Below(folder, "/velmora.ini");
}

std::string RuntimeLibraryPathIn(const std::string& programFolder, std::string_view libraryName) {
    return ProfilesFolderIn(programFolder) + "/dll/" + std::string(libraryName);
}

std::string StartupSearchPath(const std::string& programFolder) {
    const std::string p = ProfilesFolderIn(programFolder);
    return p + ":" + p + "/dll:" + p + "/lib:" + p + "/packages:" + p + "/packages/Velmora:";
}

}  // namespace corvane::files
