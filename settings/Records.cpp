#include "settings/Records.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "settings/SettingsKeys.h"
#include "text/Bytes.h"

namespace corvane::settings {
namespace {

// A record's state as its section keeps it.
RecordState StateOf(const IniDocument& document, std::string_view section, bool withTtl) {
    const RecordKeyNames& keys = RecordKeys();
    RecordState state;
    state.address = document.Get(section, kAddressKey);
    state.setAt = document.Get(section, keys.setAt);
    const bool says = document.Has(section, keys.setDomain) ||
                      document.Has(section, keys.setHost) || document.Has(section, keys.setType);
    if (says || withTtl) {
        RecordValue setFor{document.Get(section, keys.setDomain),
                           document.Get(section, keys.setHost), document.Get(section, keys.setType),
                           std::nullopt};
        // A TTL that cannot be read is set for no TTL anyone configures.
        if (withTtl && !ParseTtl(document.Get(section, keys.setTtl), setFor.ttl)) setFor.ttl = -1;
        state.setFor = std::move(setFor);
    }
    return state;
}

std::string Quoted(const text::Text& value) { return "\"" + text::GbkToUtf8(value) + "\""; }

// Why a further record's section cannot be used; empty when it can.
std::string SectionProblem(const IniDocument& document, std::string_view section,
                           RecordValue& value) {
    const RecordKeyNames& keys = RecordKeys();
    value.domain = document.Get(section, keys.domain);
    value.host = document.Get(section, keys.host);
    const text::Text type = document.Get(section, keys.type);
    const text::Text ttl = document.Get(section, keys.ttl);
    if (value.domain.empty()) return "no main domain (主域名)";
    if (value.host.empty()) return "no host record (二级域名; @ for the domain itself)";
    value.type = FurtherRecordType(type);
    if (type.empty()) return "no record type (记录值: A or AAAA)";
    if (value.type.empty()) return "unknown record type " + Quoted(type) + " (A or AAAA)";
    if (!ParseTtl(ttl, value.ttl)) return "TTL " + Quoted(ttl) + " is not a positive number";
    return {};
}

bool IsNameByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Letters, digits, '-', '_', '*' and the bytes of non-ASCII characters.
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || text::IsAsciiDigit(c) ||
           c == '-' || c == '_' || c == '*';
}

// Whether `name` is dot-separated labels of name bytes.
bool IsDnsName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
        } else if (IsNameByte(c)) {
            ++label;
        } else {
            return false;
        }
    }
    return label > 0;
}

}  // namespace

bool SameIdentity(const RecordValue& a, const RecordValue& b) {
    return text::EqualsNoCaseGbk(a.domain, b.domain) && text::EqualsNoCaseGbk(a.host, b.host) &&
           text::EqualsNoCaseGbk(a.type, b.type);
}

std::optional<long> RecordSectionNumber(std::string_view section) {
    const text::Text& prefix = RecordSectionPrefix();
    if (!section.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = section.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), text::IsAsciiDigit)) {
        return std::nullopt;
    }
    return std::stol(std::string(digits));
}

text::Text RecordSectionName(long number) { return RecordSectionPrefix() + std::to_string(number); }

RecordList ParseRecordList(const IniDocument& document) {
    const RecordKeyNames& keys = RecordKeys();
    RecordList list;
    list.first.section = text::Text(kConfigSection);
    list.first.value = {document.Get(kConfigSection, keys.domain),
                        document.Get(kConfigSection, keys.host),
                        document.Get(kConfigSection, keys.type), std::nullopt};
    list.first.state = StateOf(document, kConfigSection, false);
    for (const text::Text& section : document.SectionNames()) {
        if (!RecordSectionNumber(section)) continue;
        StoredRecord record;
        record.section = section;
        std::string problem = SectionProblem(document, section, record.value);
        if (problem.empty()) {
            for (const StoredRecord& earlier : list.further) {
                if (SameIdentity(earlier.value, record.value)) {
                    problem = "the same record as [" + text::GbkToUtf8(earlier.section) + "]";
                    break;
                }
            }
        }
        if (!problem.empty()) {
            list.skipped.push_back({section, std::move(problem)});
            continue;
        }
        record.state = StateOf(document, section, true);
        list.further.push_back(std::move(record));
    }
    return list;
}

std::string RecordValueProblem(const RecordValue& value) {
    if (value.domain.empty()) return "no domain";
    if (!IsDnsName(value.domain) || value.domain.find('*') != std::string::npos) {
        return "the domain " + Quoted(value.domain) + " is not a domain name";
    }
    if (value.host.empty()) return "no host record (@ for the domain itself)";
    if (value.host != "@" && !IsDnsName(value.host)) {
        return "the host record " + Quoted(value.host) + " is not a name (@ for the domain itself)";
    }
    if (FurtherRecordType(value.type).empty()) {
        return "unknown record type " + Quoted(value.type) + " (A or AAAA)";
    }
    if (value.ttl && *value.ttl <= 0) return "the TTL is not a positive number";
    return {};
}

text::Text FurtherRecordType(const text::Text& type) {
    if (text::EqualsNoCase(type, "A")) return "A";
    if (text::EqualsNoCase(type, "AAAA")) return "AAAA";
    return {};
}

bool ParseTtl(const text::Text& text, std::optional<int>& ttl) {
    ttl.reset();
    if (text.empty()) return true;
    if (text.size() > 10 || !std::all_of(text.begin(), text.end(), text::IsAsciiDigit)) {
        return false;
    }
    const long long value = std::stoll(text);
    if (value <= 0 || value > INT_MAX) return false;
    ttl = static_cast<int>(value);
    return true;
}

text::Text TtlText(const std::optional<int>& ttl) { return ttl ? std::to_string(*ttl) : ""; }

text::Text SetTimeText(std::time_t when) {
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr) return {};
    char buffer[40];
    if (std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return {};
    text::Text stamp(buffer);
    // strftime gives the offset as +0800; ISO 8601's extended form is +08:00.
    if (stamp.size() >= 5) stamp.insert(stamp.size() - 2, ":");
    return stamp;
}

text::Text FullName(const RecordValue& value) {
    return value.host == "@" ? value.domain : value.host + "." + value.domain;
}

}  // namespace corvane::settings
