#include "app/terminal/FilePassPort.h"

#include <sys/stat.h>

#include "app/RunLog.h"
#include "settings/IniFile.h"
#include "settings/ResolutionSettings.h"

namespace corvane::app {
namespace {

// How long before a read the file must have last changed for its stamp to be
// trusted: far more than a tick of any file system's clock.
constexpr std::time_t kSettledSeconds = 2;

std::optional<FilePassPort::FileStamp> StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FilePassPort::FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool SameTime(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool FilePassPort::FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

const FilePassPort::Snapshot& FilePassPort::Current() {
    const std::optional<FileStamp> stamp = StampOf(settingsPath_);
    if (stamp && lastStamp_ && *stamp == *lastStamp_) return last_;
    lastStamp_.reset();
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    last_.file = settings::ReadSettingsFile(settingsPath_);
    last_.values = settings::ReadSettingValues(last_.file.document);
    // The stamp was taken before the read: a change during it shows later.
    if (last_.file.status == settings::SettingsFile::Status::kRead && stamp &&
        stamp->changed.tv_sec + kSettledSeconds <= now.tv_sec) {
        lastStamp_ = stamp;
    }
    return last_;
}

update::PassInputs FilePassPort::ReadInputs(settings::SettingSet wanted) {
    update::PassInputs inputs;
    std::optional<text::Text> interval;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Snapshot& now = Current();
        // A file that is gone or too large says nothing about the interval.
        if (now.file.status == settings::SettingsFile::Status::kRead) {
            interval = now.values[settings::SettingId::kInterval];
        }
        for (const settings::Setting& setting : settings::SettingsTable()) {
            if (wanted.Holds(setting.id)) inputs[setting.id] = now.values[setting.id];
        }
    }
    if (interval && intervalRead_) intervalRead_(*interval);
    return inputs;
}

settings::SettingsFile FilePassPort::ReadSettingsFile(const std::string& path) {
    if (path != settingsPath_) return settings::ReadSettingsFile(path);
    std::lock_guard<std::mutex> lock(mutex_);
    return Current().file;
}

void FilePassPort::PrependToLog(const text::Text& entry) { EchoLogEntry(entry); }

}  // namespace corvane::app
