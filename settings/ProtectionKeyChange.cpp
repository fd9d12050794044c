#include "settings/ProtectionKeyChange.h"

#include <cstring>
#include <optional>

#include "settings/KeyProtection.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsTable.h"

namespace corvane::settings {
namespace {

void Wipe(text::Text& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
}

// The stored form under toKey, or nullopt when `stored` was not made with
// fromKey. An empty stored form stays empty.
std::optional<text::Text> Reencrypt(const text::Text& stored, const text::Text& fromKey,
                                    const text::Text& toKey) {
    if (stored.empty()) return stored;
    text::Text plain = DecryptKeyText(stored, fromKey);
    std::optional<text::Text> result;
    if (EncryptKeyText(plain, fromKey) == stored) result = EncryptKeyText(plain, toKey);
    Wipe(plain);
    return result;
}

}  // namespace

ProtectionKeyChange ChangeProtectionKey(const std::string& settingsPath, const text::Text& fromKey,
                                        const text::Text& toKey) {
    using Outcome = ProtectionKeyChange::Outcome;
    const text::Text& idKey = SettingOf(SettingId::kAccessKeyId).key;
    const text::Text& secretKey = SettingOf(SettingId::kAccessKeySecret).key;
    const text::Text storedId = ReadItem(settingsPath, kConfigSection, idKey);
    const text::Text storedSecret = ReadItem(settingsPath, kConfigSection, secretKey);
    if (storedId.empty() && storedSecret.empty()) return {Outcome::kNothingStored, {}};
    const std::optional<text::Text> id = Reencrypt(storedId, fromKey, toKey);
    const std::optional<text::Text> secret = Reencrypt(storedSecret, fromKey, toKey);
    if (!id || !secret) return {Outcome::kNotUnderOldKey, {}};
    const Item items[] = {{idKey, *id}, {secretKey, *secret}};
    WriteResult write = WriteItems(settingsPath, kConfigSection, items);
    if (!write) return {Outcome::kWriteFailed, std::move(write.reason)};
    return {Outcome::kChanged, {}};
}

}  // namespace corvane::settings
