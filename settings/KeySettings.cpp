#include "settings/KeySettings.h"

#include <cstring>

#include "settings/FieldText.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

namespace corvane::settings {

StoredKeyPair SaveKeySettings(const std::string& settingsPath, const text::Text& idField,
                              const text::Text& secretField, const text::Text& protectionKey) {
    text::Text plainId = TrimFieldText(idField);
    text::Text plainSecret = TrimFieldText(secretField);
    const text::Text storedId = EncryptKeyText(plainId, protectionKey);
    const text::Text storedSecret = EncryptKeyText(plainSecret, protectionKey);
    // The plain keys live no longer than needed in copies of our own.
    for (text::Text* plain : {&plainId, &plainSecret}) {
        if (!plain->empty()) explicit_bzero(plain->data(), plain->size());
    }
    const Item items[] = {{kAccessKeyIdKey, storedId}, {kAccessKeySecretKey, storedSecret}};
    WriteResult write = WriteItems(settingsPath, kConfigSection, items);
    if (!write) return {idField, secretField, std::move(write)};
    return {ReadItem(settingsPath, kConfigSection, kAccessKeyIdKey),
            ReadItem(settingsPath, kConfigSection, kAccessKeySecretKey), std::move(write)};
}

}  // namespace corvane::settings
