#pragma once

// A private folder for one test below the system's temporary folder, removed
// with everything in it when the test ends, also where a test took away its
// own permissions.
//
// With CORVANE_TEST_KEEP_TEMP_FOLDERS set (to anything but empty) the folders
// stay until whoever set it removes the temporary folder (TMPDIR) they are
// in: the sanitizer run does, because a library the process loaded from a
// test's folder (the runtime linked in under Profiles/dll) must still be
// there at exit, when LeakSanitizer reads its symbols to name its frames.

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::testkit {

class TempFolder {
public:
    // `tag` names the folder (corvane-<tag>-XXXXXX) so that a leftover shows
    // which tests made it.
    explicit TempFolder(std::string_view tag = "test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Leaves the folder itself, empty and writable.
    void Empty() const;

private:
    std::string path_;
};

// Removes `path` and all below it, whatever permissions a test left on it;
// never follows a link out of it. False when something is left.
bool RemoveTree(const std::filesystem::path& path);

}  // namespace corvane::testkit
