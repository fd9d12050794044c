#include "app/SettingsOperations.h"

#include "app/MainWindow.h"
#include "app/RunLog.h"
#include "app/TimerPeriod.h"
#include "settings/AtomicFile.h"
#include "settings/IniFile.h"
#include "settings/KeySettings.h"
#include "settings/ResolutionSettings.h"
#include "settings/SettingsKeys.h"

namespace corvane::app {

const text::Text& SettingsSection() {
    static const text::Text section = "Config";
    return section;
}

const std::vector<FieldKey>& ResolutionKeys() {
    static const std::vector<FieldKey> keys = [] {
        const QString fields[] = {QStringLiteral("主域名"), QStringLiteral("记录"),
                                  QStringLiteral("二级"),   QStringLiteral("ip网页"),
                                  QStringLiteral("地域"),   QStringLiteral("upt")};
        std::vector<FieldKey> list;
        for (std::size_t i = 0; i < settings::kResolutionKeyCount; ++i) {
            list.push_back({fields[i], settings::ResolutionKeyNames()[i]});
        }
        return list;
    }();
    return keys;
}

const text::Text& AccessKeyIdKey() {
    static const text::Text key(settings::kAccessKeyIdKey);
    return key;
}

const text::Text& AccessKeySecretKey() {
    static const text::Text key(settings::kAccessKeySecretKey);
    return key;
}

text::Text SaveFailedLogEntry(const std::string& reason) {
    return text::Utf8ToGbk("\u00D7 保存失败 -> ") + text::SystemTextToText(reason) + "\r\n";
}

void RemoveStaleSaveTemporaries(const std::string& settingsPath) {
    settings::RemoveStaleTemporaries(settingsPath);
}

void LoadSettings(MainWindow& window, const std::string& settingsPath) {
    for (const FieldKey& fk : ResolutionKeys()) {
        window.SetFieldText(fk.field, settings::ReadItem(settingsPath, SettingsSection(), fk.key));
    }
    const text::Text interval = window.FieldText(QStringLiteral("upt"));
    window.AppendToLog(StartupLogEntry(interval));
    window.SetFieldText(QStringLiteral("AccessKeyId"),
                        settings::ReadItem(settingsPath, SettingsSection(), AccessKeyIdKey()));
    window.SetFieldText(QStringLiteral("AccessKeySecret"),
                        settings::ReadItem(settingsPath, SettingsSection(), AccessKeySecretKey()));
    window.SetTimerPeriod(TimerPeriodFromInterval(interval));
    window.StartUpdatePass();
}

bool SaveResolutionSettings(MainWindow& window, const std::string& settingsPath) {
    const std::vector<FieldKey>& keys = ResolutionKeys();
    settings::ResolutionValues values;
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = window.FieldText(keys[i].field);
    const settings::WriteResult written = settings::StoreResolutionValues(settingsPath, values);
    if (!written) {
        window.PrependToLog(SaveFailedLogEntry(written.reason));
        return false;
    }
    for (std::size_t i = 0; i < values.size(); ++i) window.SetFieldText(keys[i].field, values[i]);
    return true;
}

void SaveKeyFields(MainWindow& window, const std::string& settingsPath,
                   const text::Text& protectionKey) {
    const settings::StoredKeyPair stored = settings::SaveKeySettings(
        settingsPath, window.FieldText(QStringLiteral("AccessKeyId")),
        window.FieldText(QStringLiteral("AccessKeySecret")), protectionKey);
    if (!stored.write) {
        window.PrependToLog(SaveFailedLogEntry(stored.write.reason));
        return;
    }
    window.SetFieldText(QStringLiteral("AccessKeyId"), stored.id);
    window.SetFieldText(QStringLiteral("AccessKeySecret"), stored.secret);
}

}  // namespace corvane::app
