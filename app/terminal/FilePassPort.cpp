/*
 * Reads a pass's inputs and the settings file through one cached snapshot, `last_`, which all
 * reads share under `mutex_`. Outside a pass, each read re-checks the file, and the values are
 * parsed again only when the cache has read it anew. `PassBegins` and `PassEnds` mark a pass; the
 * first read inside it pins the snapshot until the pass ends. The interval is handed to the
 * callback once per version of the file.
 */
#include "app/terminal/FilePassPort.h"

#include "app/RunLog.h"
#include "settings/IniFile.h"
#include "settings/ResolutionSettings.h"

namespace corvane::app {

// Outside a pass `heldForPass_` stays false, so every call goes back to the cache; a new version
// also resets `intervalTold`, so that version tells its interval once.
const FilePassPort::Snapshot& FilePassPort::Current() {
    if (heldForPass_) return last_;
    last_.file = &cache_.Read(settingsPath_);
    if (cache_.ReadAnew()) {
        last_.values = settings::ReadSettingValues(last_.file->document);
        last_.intervalTold = false;
    }
    // Pins the snapshot at the pass's first read; later reads in the same pass return here at the
    // top.
    heldForPass_ = inPass_;
    return last_;
}

void FilePassPort::PassBegins() {
    std::lock_guard<std::mutex> lock(mutex_);
    inPass_ = true;
    // Drops the previous pass's pin, so this pass's first read checks the file again.
    heldForPass_ = false;
}

void FilePassPort::PassEnds() {
    std::lock_guard<std::mutex> lock(mutex_);
    inPass_ = false;
    heldForPass_ = false;
}

update::PassInputs FilePassPort::ReadInputs(settings::SettingSet wanted) {
    update::PassInputs inputs;
    std::optional<text::Text> interval;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Snapshot& now = Current();
        // A file that is gone or too large says nothing about the interval;
        // a version of the file tells it once.
        if (!now.intervalTold && now.file->status == settings::SettingsFile::Status::kRead) {
            interval = now.values[settings::SettingId::kInterval];
            last_.intervalTold = true;
        }
        for (const settings::Setting& setting : settings::SettingsTable()) {
            if (wanted.Holds(setting.id)) inputs[setting.id] = now.values[setting.id];
        }
    }
    // Runs after the lock is released, so a callback that reads this port again does not block on
    // the non-recursive `mutex_`.
    if (interval && intervalRead_) intervalRead_(*interval);
    return inputs;
}

settings::SettingsFile FilePassPort::ReadSettingsFile(const std::string& path) {
    // Any other path skips the cache and the snapshot and is read without the lock.
    if (path != settingsPath_) return settings::ReadSettingsFile(path);
    std::lock_guard<std::mutex> lock(mutex_);
    return *Current().file;
}

void FilePassPort::PrependToLog(const text::Text& entry) { EchoLogEntry(entry); }

}  // namespace corvane::app
