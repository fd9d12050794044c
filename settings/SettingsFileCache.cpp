#include "settings/SettingsFileCache.h"

#include <sys/stat.h>

namespace corvane::settings {
namespace {

// How long before a read the file must have last changed for its stamp to be
// trusted: far more than a tick of any file system's clock.
constexpr std::time_t kSettledSeconds = 2;

std::optional<SettingsFileCache::FileStamp> StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return SettingsFileCache::FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool SameTime(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool SettingsFileCache::FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

const SettingsFile& SettingsFileCache::Read(const std::string& path) {
    const std::optional<FileStamp> stamp = StampOf(path);
    if (path == path_ && stamp && lastStamp_ && *stamp == *lastStamp_) {
        readAnew_ = false;
        return last_;
    }
    lastStamp_.reset();
    path_ = path;
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    last_ = ReadSettingsFile(path);
    readAnew_ = true;
    // The stamp was taken before the read: a change during it shows later.
    if (last_.status == SettingsFile::Status::kRead && stamp &&
        stamp->changed.tv_sec + kSettledSeconds <= now.tv_sec) {
        lastStamp_ = stamp;
    }
    return last_;
}

}  // namespace corvane::settings
