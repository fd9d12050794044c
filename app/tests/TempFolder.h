#pragma once

// A private folder below /tmp for one test, removed with everything in it.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::app::testing {

class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/corvane-app-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
    }
    ~TempFolder() {
        if (!path_.empty()) {
            const std::string cmd = "chmod -R u+rwx '" + path_ + "'; rm -rf '" + path_ + "'";
            [[maybe_unused]] const int rc = std::system(cmd.c_str());
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Links the built runtime, standard library and packages into
// `programFolder`/Profiles (which must exist), so the program's code can start
// its interpreter there. False when a link cannot be made.
inline bool LinkBuiltProfiles(const std::string& programFolder) {
    const char* dist = std::getenv("CORVANE_DIST_DIR");
    if (dist == nullptr) return false;
    for (const char* sub : {"dll", "lib", "packages"}) {
        const std::string target = std::string(dist) + "/Profiles/" + sub;
        const std::string link = programFolder + "/Profiles/" + sub;
        if (::symlink(target.c_str(), link.c_str()) != 0) return false;
    }
    return true;
}

}  // namespace corvane::app::testing
