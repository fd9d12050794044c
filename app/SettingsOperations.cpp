#include "app/SettingsOperations.h"

#include "app/MainWindow.h"
#include "app/RunLog.h"
#include "app/TimerPeriod.h"
#include "settings/IniFile.h"
#include "settings/KeySettings.h"

namespace corvane::app {

const text::Text& SettingsSection() {
    static const text::Text section = "Config";
    return section;
}

const std::vector<FieldKey>& ResolutionKeys() {
    static const std::vector<FieldKey> keys = {
        {QStringLiteral("主域名"), text::Utf8ToGbk("主域名")},
        {QStringLiteral("记录"), text::Utf8ToGbk("记录值")},
        {QStringLiteral("二级"), text::Utf8ToGbk("二级域名")},
        {QStringLiteral("ip网页"), text::Utf8ToGbk("IP网页")},
        {QStringLiteral("地域"), text::Utf8ToGbk("地域")},
        {QStringLiteral("upt"), text::Utf8ToGbk("自动更新时间")},
    };
    return keys;
}

const text::Text& AccessKeyIdKey() {
    static const text::Text key = "AccessKeyId";
    return key;
}

const text::Text& AccessKeySecretKey() {
    static const text::Text key = "AccessKeySecret";
    return key;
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
    bool all = true;
    for (const FieldKey& fk : ResolutionKeys()) {
        all = settings::WriteItem(settingsPath, SettingsSection(), fk.key,
                                  window.FieldText(fk.field)) &&
              all;
    }
    return all;
}

void SaveKeyFields(MainWindow& window, const std::string& settingsPath,
                   const text::Text& protectionKey) {
    const settings::StoredKeyPair stored = settings::SaveKeySettings(
        settingsPath, window.FieldText(QStringLiteral("AccessKeyId")),
        window.FieldText(QStringLiteral("AccessKeySecret")), protectionKey);
    window.SetFieldText(QStringLiteral("AccessKeyId"), stored.id);
    window.SetFieldText(QStringLiteral("AccessKeySecret"), stored.secret);
}

}  // namespace corvane::app
