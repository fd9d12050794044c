#pragma once

// The records the program keeps up to date, as the settings file holds them.
//
// The first record is section [Config] (主域名, 二级域名, 记录值 and its
// address IP), as the original program stores it. Further records are
// sections [记录N] (N a number that is only a name) with the same three keys
// and an optional TTL. Every record keeps its state beside it: the address
// last set (IP), the record it was set for (已设主域名, 已设二级域名,
// 已设记录值 and, for further records, 已设TTL) and when (已设时间).

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "settings/IniDocument.h"
#include "text/TextCodec.h"

namespace corvane::settings {

// What a record is: its domain, host record (@ for the domain itself), type
// and TTL in seconds (none: the service's default).
struct RecordValue {
    text::Text domain;
    text::Text host;
    text::Text type;
    std::optional<int> ttl;
    bool operator==(const RecordValue&) const = default;
};

// Whether two values name the same record: domain, host record and type
// equal without regard to ASCII case (the TTL is not part of a name).
[[nodiscard]] bool SameIdentity(const RecordValue& a, const RecordValue& b);

// What a record's stored address was set for.
struct RecordState {
    text::Text address;  // empty: never set
    // The record (and TTL) the address was set for. None only for a [Config]
    // that does not say (written by the original program, or before states
    // were kept): its address then counts as set for the record as it is now.
    std::optional<RecordValue> setFor;
    text::Text setAt;  // when, as SetTimeText gives it; empty when not known
};

struct StoredRecord {
    text::Text section;  // "Config" or "记录N" (GBK), as spelled in the file
    RecordValue value;
    RecordState state;
};

// A record section that cannot be used, and why (UTF-8, naming no secret).
struct SkippedSection {
    text::Text section;
    std::string reason;
};

struct RecordList {
    StoredRecord first;                 // [Config], whatever it holds
    std::vector<StoredRecord> further;  // the usable further records, in file order
    std::vector<SkippedSection> skipped;
};

// The records of a settings file. A further record is skipped (with its
// reason) when its domain or host record is missing or empty, its type is
// not A or AAAA (read without regard to case, kept in capitals), its TTL is
// not a positive number, or it names the same record as a section before it.
RecordList ParseRecordList(const IniDocument& document);

// Whether `section` names a further record's section; its number then.
[[nodiscard]] std::optional<long> RecordSectionNumber(std::string_view section);
// The section name of further record number `number`.
text::Text RecordSectionName(long number);

// Why a value cannot be added as a further record (UTF-8), or empty when it
// can: a domain or host record that is empty or not a name (blanks, control
// characters, the INI's own characters, empty labels), a type other than A
// or AAAA, a TTL that is not positive.
std::string RecordValueProblem(const RecordValue& value);

// A further record's type as stored: A or AAAA in capitals, or empty for
// any other text.
text::Text FurtherRecordType(const text::Text& type);

// A TTL as the settings file holds it: a positive decimal number, or none
// for the empty text; false for anything else.
[[nodiscard]] bool ParseTtl(const text::Text& text, std::optional<int>& ttl);
text::Text TtlText(const std::optional<int>& ttl);

// The time as a state keeps it: local time, ISO 8601 with the offset, to the
// second ("2026-12-17T16:11:37+08:00").
text::Text SetTimeText(std::time_t when);

// The record's name as people write it: host.domain, or the domain for @.
text::Text FullName(const RecordValue& value);

}  // namespace corvane::settings
