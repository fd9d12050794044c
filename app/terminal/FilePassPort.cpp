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

update::PassInputs FilePassPort::ReadInputs(settings::SettingSet wanted) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::optional<FileStamp> stamp = StampOf(settingsPath_);
    bool fileRead = true;
    if (!stamp || !readStamp_ || !(*stamp == *readStamp_)) {
        readStamp_.reset();
        std::timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const settings::SettingsFile file = settings::ReadSettingsFile(settingsPath_);
        readValues_ = settings::ReadSettingValues(file.document);
        fileRead = file.status == settings::SettingsFile::Status::kRead;
        // The stamp was taken before the read: a change during it shows later.
        if (fileRead && stamp && stamp->changed.tv_sec + kSettledSeconds <= now.tv_sec) {
            readStamp_ = stamp;
        }
    }
    // A file that is gone or too large says nothing about the interval.
    if (fileRead && intervalRead_) intervalRead_(readValues_[settings::SettingId::kInterval]);
    update::PassInputs inputs;
    for (const settings::Setting& setting : settings::SettingsTable()) {
        if (wanted.Holds(setting.id)) inputs[setting.id] = readValues_[setting.id];
    }
    return inputs;
}

void FilePassPort::PrependToLog(const text::Text& entry) { EchoLogEntry(entry); }

}  // namespace corvane::app
