/*
 * Moves the [Config] settings of the table between the settings file and a map of values keyed by
 * setting id. Reading takes every table key and, for the resolution page, keeps only the
 * resolution group. Checking runs each resolution setting's check on the trimmed value, passing
 * over a value the file already holds unless its id is always checked. StoreResolutionValues trims
 * in place, checks against what is stored, then in one EditSettings replace first calls
 * KeepFirstRecordIdentity and then sets each resolution key in table order; any failure returns a
 * failed WriteResult.
 */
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
    // Reads every key of the file, then copies only the resolution group, so the other ids keep
    // the map's empty text.
    const SettingValues all = ReadSettingValues(ReadSettingsFile(settingsPath).document);
    SettingValues values;
    for (const Setting& setting : SettingsTable()) {
        if (setting.group == SettingGroup::kResolution) values[setting.id] = all[setting.id];
    }
    return values;
}

std::vector<RefusedValue> RefusedResolutionValues(const SettingValues& values,
                                                  const SettingValues* stored,
                                                  SettingSet alwaysChecked) {
    std::vector<RefusedValue> refused;
    for (const Setting& setting : SettingsTable()) {
        if (setting.group != SettingGroup::kResolution || !setting.check) continue;
        // Both sides are trimmed before comparing, so a stored value that differs from the field
        // only by surrounding blanks still counts as held already.
        const text::Text value = TrimFieldText(values[setting.id]);
        // What the file holds already is kept as it is: a first record's
        // type no longer offered, an interval written by hand, a domain not
        // yet given while `--set` stores another key.
        if (stored != nullptr && !alwaysChecked.Holds(setting.id) &&
            value == TrimFieldText((*stored)[setting.id])) {
            continue;
        }
        // An empty string from a check means accepted; the reason is the key in UTF-8, then ": "
        // and the problem, which is also kept on its own.
        if (std::string problem = setting.check(value); !problem.empty()) {
            refused.push_back(
                {setting.id, text::GbkToUtf8(setting.key) + ": " + problem, std::move(problem)});
        }
    }
    return refused;
}

std::optional<RefusedValue> CheckResolutionValues(const SettingValues& values,
                                                  const SettingValues* stored) {
    // No alwaysChecked set is passed, so every value equal to the stored one is exempt from its
    // check.
    std::vector<RefusedValue> refused = RefusedResolutionValues(values, stored);
    if (refused.empty()) return std::nullopt;
    return std::move(refused.front());
}

WriteResult StoreResolutionValues(const std::string& settingsPath, SettingValues& values) {
    for (const Setting& setting : SettingsTable()) {
        if (setting.group == SettingGroup::kResolution) {
            // Trimming first means the check, the comparison with the stored values and the write
            // all see the same text, and the caller's map shows what was saved.
            values[setting.id] = TrimFieldText(values[setting.id]);
        }
    }
    const SettingValues stored = ReadResolutionValues(settingsPath);
    if (const std::optional<RefusedValue> refused = CheckResolutionValues(values, &stored)) {
        return WriteResult::Failed(refused->reason);
    }
    return EditSettings(settingsPath, [&](IniDocument& document) {
        // No TTL: the first record's section has no TTL key.
        const RecordValue saved{values[SettingId::kDomain], values[SettingId::kHost],
                                values[SettingId::kRecordType], std::nullopt};
        // Runs before any Set, so the document still holds the old domain, host record and type
        // for KeepFirstRecordIdentity to compare with `saved`.
        if (!KeepFirstRecordIdentity(document, saved)) {
            return WriteResult::Failed("cannot store what the address was set for");
        }
        for (const Setting& setting : SettingsTable()) {
            if (setting.group != SettingGroup::kResolution) continue;
            // For example, an empty webhook in a file without a webhook key writes nothing, so
            // such a file gains no empty key.
            if (setting.newKey && values[setting.id].empty() &&
                !document.Has(kConfigSection, setting.key)) {
                continue;
            }
            // A refused Set ends the edit with the document's own reason for that key and value.
            if (!document.Set(kConfigSection, setting.key, values[setting.id])) {
                return WriteResult::Failed(
                    IniDocument::RefusalReason(kConfigSection, setting.key, values[setting.id]));
            }
        }
        return WriteResult::Done();
    });
}

}  // namespace corvane::settings
