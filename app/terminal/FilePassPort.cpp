#include "app/terminal/FilePassPort.h"

#include "app/RunLog.h"
#include "settings/IniFile.h"
#include "settings/ResolutionSettings.h"
#include "settings/SettingsTable.h"

namespace corvane::app {

update::PassInputs FilePassPort::ReadInputs(settings::SettingSet wanted) {
    const settings::SettingsFile file = settings::ReadSettingsFile(settingsPath_);
    const settings::SettingValues stored = settings::ReadSettingValues(file.document);
    // A file that is gone or too large says nothing about the interval.
    if (intervalRead_ && file.status == settings::SettingsFile::Status::kRead) {
        intervalRead_(stored[settings::SettingId::kInterval]);
    }
    update::PassInputs inputs;
    for (const settings::Setting& setting : settings::SettingsTable()) {
        if (wanted.Holds(setting.id)) inputs[setting.id] = stored[setting.id];
    }
    return inputs;
}

void FilePassPort::PrependToLog(const text::Text& entry) { EchoLogEntry(entry); }

}  // namespace corvane::app
