#include "settings/KeySettings.h"

#include <cstring>

#include "settings/FieldText.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsTable.h"

namespace corvane::settings {

StoredKeyPair SaveKeySettings(const std::string& settingsPath, const text::Text& idField,
                              const text::Text& secretField, const text::Text& protectionKey,
                              KeyFieldsShown shown) {
    text::Text plainId = TrimFieldText(idField);
    text::Text plainSecret = TrimFieldText(secretField);
    const text::Text storedId = shown.idStored ? plainId : EncryptKeyText(plainId, protectionKey);
    const text::Text storedSecret =
        shown.secretStored ? plainSecret : EncryptKeyText(plainSecret, protectionKey);
    // The plain keys live no longer than needed in copies of our own.
    for (text::Text* plain : {&plainId, &plainSecret}) {
        if (!plain->empty()) explicit_bzero(plain->data(), plain->size());
    }
    const text::Text& idKey = SettingOf(SettingId::kAccessKeyId).key;
    const text::Text& secretKey = SettingOf(SettingId::kAccessKeySecret).key;
    const Item items[] = {{idKey, storedId}, {secretKey, storedSecret}};
    WriteResult write = WriteItems(settingsPath, kConfigSection, items);
    if (!write) return {idField, secretField, std::move(write)};
    const IniDocument stored = ReadSettingsFile(settingsPath).document;
    return {stored.Get(kConfigSection, idKey), stored.Get(kConfigSection, secretKey),
            std::move(write)};
}

}  // namespace corvane::settings
