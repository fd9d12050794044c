#include "settings/KeySettings.h"

#include "settings/IniFile.h"

namespace corvane::settings {

namespace {
constexpr const char* kSection = "Config";
constexpr const char* kIdKey = "AccessKeyId";
constexpr const char* kSecretKey = "AccessKeySecret";
}  // namespace

StoredKeyPair SaveKeySettings(const std::string& settingsPath, const text::Text& idField,
                              const text::Text& secretField, const text::Text& protectionKey) {
    bool idWritten =
        WriteItem(settingsPath, kSection, kIdKey, EncryptKeyText(idField, protectionKey));
    bool secretWritten =
        WriteItem(settingsPath, kSection, kSecretKey, EncryptKeyText(secretField, protectionKey));
    if (!idWritten || !secretWritten) return {idField, secretField};
    return {ReadItem(settingsPath, kSection, kIdKey), ReadItem(settingsPath, kSection, kSecretKey)};
}

}  // namespace corvane::settings
