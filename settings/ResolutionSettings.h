#pragma once

// The settings of [Config] between the file and their fields: reading them
// all at once, and saving the resolution page (its "保 存" and `--set`).

#include <optional>
#include <string>
#include <vector>

#include "settings/IniFile.h"
#include "settings/SettingsTable.h"
#include "text/TextCodec.h"

namespace corvane::settings {

// Every setting of the table as `document` holds it; a missing key gives the
// empty text.
SettingValues ReadSettingValues(const IniDocument& document);

// The resolution page's settings as stored now (the others empty); a missing
// key (or file) gives the empty text.
SettingValues ReadResolutionValues(const std::string& settingsPath);

// A resolution value that its setting's check refuses: which, and why
// (UTF-8, naming the setting's key).
struct RefusedValue {
    SettingId id;
    std::string reason;
    std::string problem;  // the check's own words, to stand beside the field
};

// Every resolution value (trimmed as a field is) that its setting's check
// refuses, in the table's order. A value the file holds already (`stored`,
// when given) is kept as it is, unless its id is in `alwaysChecked`: a first
// record's type no longer offered, an interval written by hand, or a domain
// not yet given do not refuse a save of other keys.
std::vector<RefusedValue> RefusedResolutionValues(const SettingValues& values,
                                                  const SettingValues* stored = nullptr,
                                                  SettingSet alwaysChecked = {});
// The first of them; none when every value may be stored.
std::optional<RefusedValue> CheckResolutionValues(const SettingValues& values,
                                                  const SettingValues* stored = nullptr);

// Trims each resolution value as a single-line field is trimmed
// (TrimFieldText; in place, so the caller can show what was saved) and
// writes them in the table's order in one atomic replace; a value its
// setting's check refuses stores nothing and fails with CheckResolutionValues'
// reason. A key the original program's files lack (Setting::newKey) is
// written only when it holds a value or the file has it already. When the stored
// address (IP) was set before the first record's state kept what it was set
// for (a file of the original program), and the save changes the main
// domain, host record or record type, the same replace first stores what
// the address was set for (the values being replaced), so that the next
// pass sees the record changed. On failure the file is left as it was.
WriteResult StoreResolutionValues(const std::string& settingsPath, SettingValues& values);

}  // namespace corvane::settings
