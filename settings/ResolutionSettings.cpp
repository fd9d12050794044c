#include "settings/ResolutionSettings.h"

#include "settings/FieldText.h"
#include "settings/RecordEdits.h"
#include "settings/SettingsKeys.h"

namespace corvane::settings {

SettingValues ReadSettingValues(const IniDocument& document) {
    SettingValues values;
    for (const Setting& setting : SettingsTable()) {
        values[setting.id] = document.Get(kConfigSection, setting.key);
    }
    return values;
}

SettingValues ReadResolutionValues(const std::string& settingsPath) {
    const SettingValues all = ReadSettingValues(ReadSettingsFile(settingsPath).document);
    SettingValues values;
    for (const Setting& setting : SettingsTable()) {
        if (setting.group == SettingGroup::kResolution) values[setting.id] = all[setting.id];
    }
    return values;
}

WriteResult StoreResolutionValues(const std::string& settingsPath, SettingValues& values) {
    for (const Setting& setting : SettingsTable()) {
        if (setting.group == SettingGroup::kResolution) {
            values[setting.id] = TrimFieldText(values[setting.id]);
        }
    }
    return EditSettings(settingsPath, [&](IniDocument& document) {
        const RecordValue saved{values[SettingId::kDomain], values[SettingId::kHost],
                                values[SettingId::kRecordType], std::nullopt};
        if (!KeepFirstRecordIdentity(document, saved)) {
            return WriteResult::Failed("cannot store what the address was set for");
        }
        for (const Setting& setting : SettingsTable()) {
            if (setting.group != SettingGroup::kResolution) continue;
            if (!document.Set(kConfigSection, setting.key, values[setting.id])) {
                return WriteResult::Failed(
                    IniDocument::RefusalReason(kConfigSection, setting.key, values[setting.id]));
            }
        }
        return WriteResult::Done();
    });
}

}  // namespace corvane::settings
