#include "settings/KeySettings.h"

#include "settings/FieldText.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

namespace corvane::settings {

StoredKeyPair SaveKeySettings(const std::string& settingsPath, const text::Text& idField,
                              const text::Text& secretField, const text::Text& protectionKey) {
    const text::Text storedId = EncryptKeyText(TrimFieldText(idField), protectionKey);
    const text::Text storedSecret = EncryptKeyText(TrimFieldText(secretField), protectionKey);
    const Item items[] = {{kAccessKeyIdKey, storedId}, {kAccessKeySecretKey, storedSecret}};
    WriteResult write = WriteItems(settingsPath, kConfigSection, items);
    if (!write) return {idField, secretField, std::move(write)};
    return {ReadItem(settingsPath, kConfigSection, kAccessKeyIdKey),
            ReadItem(settingsPath, kConfigSection, kAccessKeySecretKey), std::move(write)};
}

}  // namespace corvane::settings
