#pragma once

// Changing the records in the settings file: the states a pass stores, and
// adding, editing and removing further records. Each is one atomic replace
// of the file (IniFile.h), decided on the file as it is at that moment.

#include <span>
#include <string>

#include "settings/IniFile.h"
#include "settings/Records.h"
#include "text/TextCodec.h"

namespace corvane::settings {

// A state a pass stores: the record it set (as the pass knew it) and the
// address it set the record to.
struct StateWrite {
    text::Text section;  // "Config" or the further record's section
    RecordValue record;
    text::Text address;
    text::Text setAt;
};

// Stores the states of every record a pass set, in one replace. [Config]'s
// state is always stored (the first record is what the window's fields
// showed, saved or not, and the state says which record that was); a
// further record's only while its section still names the record the pass
// set (same domain, host record and type), so that a record edited or
// removed meanwhile is not given a state it was not set for.
WriteResult WriteRecordStates(const std::string& path, std::span<const StateWrite> states);

// For a save of the first record (its domain, host record and type become
// `saved`): when [Config] holds an address but not what it was set for, and
// the save changes the record, stores what it was set for (the values being
// replaced). False when that cannot be written.
[[nodiscard]] bool KeepFirstRecordIdentity(IniDocument& document, const RecordValue& saved);

// Adds a further record in a new section, numbered one above the highest
// record section there is. Refused with the reason when the value is not
// one (RecordValueProblem) or names the same record as the first record or
// another one. `section` gets the new section's name.
WriteResult AddRecord(const std::string& path, const RecordValue& value,
                      text::Text* section = nullptr);

// Removes the further record that `identity` names (domain, host record and
// type, without regard to case; also one whose section is skipped). Refused
// when there is none, or when it is the first record (which is edited, not
// removed).
WriteResult RemoveRecord(const std::string& path, const RecordValue& identity);

// The window's edits of a listed section: each acts only while `section`
// still names `listed` (domain, host record and type as shown), so that an
// edit never lands on a record that changed under the list.
WriteResult EditRecordSection(const std::string& path, const text::Text& section,
                              const RecordValue& listed, const RecordValue& value);
WriteResult RemoveRecordSection(const std::string& path, const text::Text& section,
                                const RecordValue& listed);

// The raw domain, host record and type of a section (also of a skipped one).
RecordValue SectionIdentity(const IniDocument& document, std::string_view section);

}  // namespace corvane::settings
