#include "settings/RecordEdits.h"

#include <algorithm>

#include "settings/SettingsKeys.h"
#include "text/Bytes.h"

namespace corvane::settings {
namespace {

std::string Named(const RecordValue& value) {
    return text::GbkToUtf8(value.type + " " + FullName(value));
}

// Sets every item of one section; false when one cannot be written.
bool SetAll(IniDocument& document, std::string_view section,
            std::initializer_list<std::pair<const text::Text*, const text::Text*>> items) {
    return std::all_of(items.begin(), items.end(), [&](const auto& item) {
        return document.Set(section, *item.first, *item.second);
    });
}

bool IsConfig(std::string_view section) { return text::EqualsNoCase(section, kConfigSection); }

// The section of another record that `value` would duplicate, or empty.
text::Text DuplicateOf(const IniDocument& document, const RecordValue& value,
                       std::string_view except = {}) {
    const RecordValue first = SectionIdentity(document, kConfigSection);
    if (!first.domain.empty() && SameIdentity(first, value)) return text::Text(kConfigSection);
    for (const text::Text& section : document.SectionNames()) {
        if (!RecordSectionNumber(section) || text::EqualsNoCaseGbk(section, except)) continue;
        RecordValue other = SectionIdentity(document, section);
        if (const text::Text type = FurtherRecordType(other.type); !type.empty()) other.type = type;
        if (SameIdentity(other, value)) return section;
    }
    return {};
}

WriteResult Duplicate(const RecordValue& value, const text::Text& section) {
    if (IsConfig(section)) return WriteResult::Failed(Named(value) + " is the first record");
    return WriteResult::Failed(Named(value) + " exists already ([" + text::GbkToUtf8(section) +
                               "])");
}

// Writes a further record's value into `section`.
WriteResult SetValue(IniDocument& document, std::string_view section, const RecordValue& value) {
    const RecordKeyNames& keys = RecordKeys();
    const text::Text ttl = TtlText(value.ttl);
    if (!SetAll(document, section,
                {{&keys.domain, &value.domain},
                 {&keys.host, &value.host},
                 {&keys.type, &value.type}})) {
        return WriteResult::Failed("the record cannot be written");
    }
    // An absent TTL is no key at all in a new section, an empty one in an old.
    if ((value.ttl || document.Has(section, keys.ttl)) && !document.Set(section, keys.ttl, ttl)) {
        return WriteResult::Failed("the record cannot be written");
    }
    return WriteResult::Done();
}

// The value as stored: the type in capitals.
std::optional<RecordValue> Checked(const RecordValue& value, WriteResult& refusal) {
    if (const std::string problem = RecordValueProblem(value); !problem.empty()) {
        refusal = WriteResult::Failed(problem);
        return std::nullopt;
    }
    RecordValue stored = value;
    stored.type = FurtherRecordType(value.type);
    return stored;
}

}  // namespace

RecordValue SectionIdentity(const IniDocument& document, std::string_view section) {
    const RecordKeyNames& keys = RecordKeys();
    return {document.Get(section, keys.domain), document.Get(section, keys.host),
            document.Get(section, keys.type), std::nullopt};
}

WriteResult WriteRecordStates(const std::string& path, std::span<const StateWrite> states) {
    if (states.empty()) return WriteResult::Done();
    const RecordKeyNames& keys = RecordKeys();
    const text::Text address(kAddressKey);
    return EditSettings(path, [&](IniDocument& document) {
        for (const StateWrite& state : states) {
            const bool first = IsConfig(state.section);
            if (!first && (!document.HasSection(state.section) ||
                           !SameIdentity(SectionIdentity(document, state.section), state.record))) {
                continue;  // edited or removed since the pass read it
            }
            const text::Text ttl = TtlText(state.record.ttl);
            bool written = SetAll(document, state.section,
                                  {{&address, &state.address},
                                   {&keys.setDomain, &state.record.domain},
                                   {&keys.setHost, &state.record.host},
                                   {&keys.setType, &state.record.type}});
            if (!first) written = written && document.Set(state.section, keys.setTtl, ttl);
            written = written && document.Set(state.section, keys.setAt, state.setAt);
            if (!written) return WriteResult::Failed("a record's state cannot be written");
        }
        return WriteResult::Done();
    });
}

bool KeepFirstRecordIdentity(IniDocument& document, const RecordValue& saved) {
    const RecordKeyNames& keys = RecordKeys();
    if (document.Get(kConfigSection, kAddressKey).empty()) return true;
    if (document.Has(kConfigSection, keys.setDomain) ||
        document.Has(kConfigSection, keys.setHost) || document.Has(kConfigSection, keys.setType)) {
        return true;
    }
    const RecordValue stored = SectionIdentity(document, kConfigSection);
    if (SameIdentity(stored, saved)) return true;
    return SetAll(document, kConfigSection,
                  {{&keys.setDomain, &stored.domain},
                   {&keys.setHost, &stored.host},
                   {&keys.setType, &stored.type}});
}

WriteResult AddRecord(const std::string& path, const RecordValue& value, text::Text* section) {
    WriteResult refusal;
    const std::optional<RecordValue> stored = Checked(value, refusal);
    if (!stored) return refusal;
    return EditSettings(path, [&](IniDocument& document) {
        if (const text::Text other = DuplicateOf(document, *stored); !other.empty()) {
            return Duplicate(*stored, other);
        }
        // Record 1 is [Config]; numbers are never reused while a higher one is there.
        long highest = 1;
        for (const text::Text& name : document.SectionNames()) {
            highest = std::max(highest, RecordSectionNumber(name).value_or(0));
        }
        if (highest >= 999'999'999) return WriteResult::Failed("no record number is left");
        const text::Text name = RecordSectionName(highest + 1);
        WriteResult written = SetValue(document, name, *stored);
        if (written && section) *section = name;
        return written;
    });
}

WriteResult RemoveRecord(const std::string& path, const RecordValue& identity) {
    RecordValue wanted = identity;
    if (const text::Text type = FurtherRecordType(identity.type); !type.empty()) wanted.type = type;
    return EditSettings(path, [&](IniDocument& document) {
        const text::Text section = DuplicateOf(document, wanted);
        if (section.empty()) return WriteResult::Failed("no record " + Named(wanted));
        if (IsConfig(section)) {
            return WriteResult::Failed(Named(wanted) +
                                       " is the first record: it is edited, not removed");
        }
        document.RemoveSection(section);
        return WriteResult::Done();
    });
}

WriteResult EditRecordSection(const std::string& path, const text::Text& section,
                              const RecordValue& listed, const RecordValue& value) {
    WriteResult refusal;
    const std::optional<RecordValue> stored = Checked(value, refusal);
    if (!stored) return refusal;
    return EditSettings(path, [&](IniDocument& document) {
        if (!RecordSectionNumber(section) || !document.HasSection(section) ||
            !SameIdentity(SectionIdentity(document, section), listed)) {
            return WriteResult::Failed("the record was changed or removed meanwhile");
        }
        if (const text::Text other = DuplicateOf(document, *stored, section); !other.empty()) {
            return Duplicate(*stored, other);
        }
        return SetValue(document, section, *stored);
    });
}

WriteResult RemoveRecordSection(const std::string& path, const text::Text& section,
                                const RecordValue& listed) {
    return EditSettings(path, [&](IniDocument& document) {
        if (!RecordSectionNumber(section) || !document.HasSection(section) ||
            !SameIdentity(SectionIdentity(document, section), listed)) {
            return WriteResult::Failed("the record was changed or removed meanwhile");
        }
        document.RemoveSection(section);
        return WriteResult::Done();
    });
}

}  // namespace corvane::settings
