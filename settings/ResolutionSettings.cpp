#include "settings/ResolutionSettings.h"

#include "settings/FieldText.h"
#include "settings/IniFile.h"

namespace corvane::settings {

ResolutionValues ReadResolutionValues(const std::string& settingsPath) {
    ResolutionValues values;
    for (std::size_t i = 0; i < kResolutionKeyCount; ++i) {
        values[i] = ReadItem(settingsPath, kConfigSection, ResolutionKeyNames()[i]);
    }
    return values;
}

WriteResult StoreResolutionValues(const std::string& settingsPath, ResolutionValues& values) {
    std::array<Item, kResolutionKeyCount> items;
    for (std::size_t i = 0; i < kResolutionKeyCount; ++i) {
        values[i] = TrimFieldText(values[i]);
        items[i] = {ResolutionKeyNames()[i], values[i]};
    }
    return WriteItems(settingsPath, kConfigSection, items);
}

}  // namespace corvane::settings
