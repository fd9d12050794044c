/*
 * Writes and places the XDG autostart desktop entry for this program. LoginStartEntryPath picks
 * the file under the user's config folder and LoginStartEntry builds the entry's text.
 * SetStartAtLogin writes or removes the file and returns a reason on failure, or empty text on
 * success.
 */
#include "app/window/LoginStart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "files/AtomicFile.h"

namespace corvane::app {
namespace {

// Desktop entry values escape these (the Exec key's own quoting aside).
std::string QuotedProgram(const std::string& program) {
    // Each listed character is written with two backslashes before it. The entry's string escaping
    // turns them into one, which then quotes the character inside Exec's double quotes, so
    // /opt/a$b is written as "/opt/a\\$b".
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string LoginStartEntryPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    // Only an absolute path is taken; a relative or empty XDG_CONFIG_HOME falls back to HOME.
    if (config != nullptr && config[0] == '/') {
        folder = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        folder = std::string(home) + "/.config";
    } else {
        return {};
    }
    return folder + "/autostart/corvane.desktop";
}

std::string LoginStartEntry(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Corvane\n"
           "Comment[zh_CN]=登录时启动 Corvane\n"
           "Exec=" +
           QuotedProgram(program) +
           "\n"
           "Icon=" +
           std::filesystem::path(program).replace_filename("corvane.svg").string() +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string SetStartAtLogin(bool on) {
    const std::string path = LoginStartEntryPath();
    if (path.empty()) return "登录时启动: 找不到用户的配置文件夹 (HOME 未设置)";
    if (!on) {
        std::error_code error;
        // A file that is already absent gives no error, so turning the setting off twice succeeds.
        std::filesystem::remove(path, error);
        if (error) return "登录时启动: 无法删除 " + path + " -> " + error.message();
        return {};
    }
    std::error_code error;
    // The link /proc/self/exe gives the absolute path of the running program.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) return "登录时启动: 找不到本程序的路径 -> " + error.message();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) return "登录时启动: 无法建立 " + path + " -> " + error.message();
    const files::WriteResult written = files::ReplaceFile(path, LoginStartEntry(program), 0644);
    if (!written) return "登录时启动: 无法写入 " + path + " -> " + written.reason;
    return {};
}

}  // namespace corvane::app
