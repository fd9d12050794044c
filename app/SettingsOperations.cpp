/*
 * Moves the resolution page's six fields and the two key fields between the window and the
 * settings file. ResolutionKeys pairs each field's objectName with its settings-file key;
 * LoadSettings reads through that list, and SaveResolutionSettings writes through it in the same
 * order. Both save paths write the file first and touch the fields only after the write succeeds;
 * on failure they put SaveFailedLogEntry at the top of the log instead.
 */
#include "app/SettingsOperations.h"

#include "app/MainWindow.h"
#include "app/RunLog.h"
#include "app/TimerPeriod.h"
#include "files/AtomicFile.h"
#include "settings/IniFile.h"
#include "settings/KeySettings.h"
#include "settings/ResolutionSettings.h"
#include "settings/SettingsKeys.h"

namespace corvane::app {

const std::vector<FieldKey>& ResolutionKeys() {
    // Built on the first call and kept for the rest of the run. Index i pairs fields[i] with
    // ResolutionKeyNames()[i], so the two orders must match.
    static const std::vector<FieldKey> keys = [] {
        const char16_t* const fields[] = {control::kDomain, control::kRecordType,
                                          control::kHost,   control::kIpPage,
                                          control::kRegion, control::kInterval};
        std::vector<FieldKey> list;
        for (std::size_t i = 0; i < settings::kResolutionKeyCount; ++i) {
            list.push_back({QString::fromUtf16(fields[i]), settings::ResolutionKeyNames()[i]});
        }
        return list;
    }();
    return keys;
}

text::Text SaveFailedLogEntry(const std::string& reason) {
    return text::Utf8ToGbk("\u00D7 保存失败 -> ") + text::SystemTextToText(reason) + "\r\n";
}

void RemoveStaleSaveTemporaries(const std::string& settingsPath) {
    files::RemoveStaleTemporaries(settingsPath);
}

void LoadSettings(MainWindow& window, const std::string& settingsPath) {
    for (const FieldKey& fk : ResolutionKeys()) {
        window.SetFieldText(fk.field,
                            settings::ReadItem(settingsPath, settings::kConfigSection, fk.key));
    }
    // Read back from the field after it is filled, so the start-up entry and the timer period both
    // come from the interval text as loaded.
    const text::Text interval = window.FieldText(control::kInterval);
    window.AppendToLog(StartupLogEntry(interval));
    window.SetFieldText(
        control::kAccessKeyId,
        settings::ReadItem(settingsPath, settings::kConfigSection, settings::kAccessKeyIdKey));
    window.SetFieldText(
        control::kAccessKeySecret,
        settings::ReadItem(settingsPath, settings::kConfigSection, settings::kAccessKeySecretKey));
    // The period is set before the first pass starts, so that pass runs under the loaded interval.
    window.SetTimerPeriod(TimerPeriodFromInterval(interval));
    window.StartUpdatePass();
}

bool SaveResolutionSettings(MainWindow& window, const std::string& settingsPath) {
    const std::vector<FieldKey>& keys = ResolutionKeys();
    settings::ResolutionValues values;
    // The values are gathered in ResolutionKeys order, which the store relies on to match each
    // value with its key.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = window.FieldText(keys[i].field);
    const settings::WriteResult written = settings::StoreResolutionValues(settingsPath, values);
    if (!written) {
        window.PrependToLog(SaveFailedLogEntry(written.reason));
        return false;
    }
    // Reached only after a successful write, so a failed save leaves every field unchanged.
    for (std::size_t i = 0; i < values.size(); ++i) window.SetFieldText(keys[i].field, values[i]);
    return true;
}

void SaveKeyFields(MainWindow& window, const std::string& settingsPath,
                   const text::Text& protectionKey) {
    const settings::StoredKeyPair stored =
        settings::SaveKeySettings(settingsPath, window.FieldText(control::kAccessKeyId),
                                  window.FieldText(control::kAccessKeySecret), protectionKey);
    if (!stored.write) {
        window.PrependToLog(SaveFailedLogEntry(stored.write.reason));
        return;
    }
    // The fields show the returned id and secret, which is the form that was stored, not the raw
    // text that was typed.
    window.SetFieldText(control::kAccessKeyId, stored.id);
    window.SetFieldText(control::kAccessKeySecret, stored.secret);
}

}  // namespace corvane::app
