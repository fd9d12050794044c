/*
 * Reads and writes whole files in binary mode, checks whether a path names something, and fills a
 * program folder's Profiles with symlinks into the built folder that CORVANE_DIST_DIR names.
 */
#include "tests/support/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace corvane::testkit {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves the stream at end at once, so the result is empty.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes, so a failed write or flush shows in the stream state returned below.
    out.close();
    return static_cast<bool>(out);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string DistDir() {
    const char* dist = std::getenv("CORVANE_DIST_DIR");
    return dist != nullptr ? dist : "";
}

bool LinkBuiltProfiles(const std::string& programFolder, bool packages) {
    const std::string dist = DistDir();
    if (dist.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(programFolder + "/Profiles", ec);
    if (ec) return false;
    for (const char* sub : {"dll", "lib", "packages"}) {
        if (!packages && std::string(sub) == "packages") continue;
        const std::string target = dist + "/Profiles/" + sub;
        const std::string link = programFolder + "/Profiles/" + sub;
        // An existing entry makes symlink fail, so a second call on the same folder returns false;
        // links made before a failure stay.
        if (::symlink(target.c_str(), link.c_str()) != 0) return false;
    }
    return true;
}

}  // namespace corvane::testkit
