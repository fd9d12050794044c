/*
 * Makes a uniquely named folder with mkdtemp and removes it on destruction unless
 * CORVANE_TEST_KEEP_TEMP_FOLDERS is non-empty. Removal first gives the owner full permissions on
 * each real subfolder, from the top down, so that remove_all is not blocked.
 */
#include "tests/support/TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace corvane::testkit {

namespace {

// A folder without write or search permission keeps its entries; give them
// back first, from the top down, so remove_all can go through.
void AllowRemoval(const fs::path& folder) {
    ::chmod(folder.c_str(), 0700);
    std::error_code ec;
    // Errors end the walk quietly, and links to folders are skipped, so chmod never reaches
    // outside the tree.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) AllowRemoval(it->path());
    }
}

bool KeepFolders() {
    const char* keep = std::getenv("CORVANE_TEST_KEEP_TEMP_FOLDERS");
    return keep != nullptr && *keep != '\0';
}

}  // namespace

bool RemoveTree(const fs::path& path) {
    std::error_code ec;
    // symlink_status is used so that a link to a folder is removed as a link and is not walked.
    if (fs::is_directory(fs::symlink_status(path, ec))) AllowRemoval(path);
    fs::remove_all(path, ec);
    return !ec && !fs::exists(fs::symlink_status(path, ec));
}

TempFolder::TempFolder(std::string_view tag) {
    std::error_code ec;
    std::string pattern =
        (fs::temp_directory_path(ec) / ("corvane-" + std::string(tag) + "-XXXXXX")).string();
    if (ec) pattern = "/tmp/corvane-" + std::string(tag) + "-XXXXXX";
    // On failure path_ stays empty: Path returns it, and the destructor and Empty do nothing.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
    if (!path_.empty() && !KeepFolders()) RemoveTree(path_);
}

void TempFolder::Empty() const {
    if (path_.empty()) return;
    AllowRemoval(path_);
    std::error_code ec;
    for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
        RemoveTree(it->path());
    }
}

}  // namespace corvane::testkit
