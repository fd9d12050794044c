#include "update/UpdatePass.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

#include "settings/AddressSource.h"
#include "settings/IniFile.h"
#include "settings/KeyProtection.h"
#include "settings/RecordEdits.h"
#include "text/Bytes.h"
#include "update/AddressAnswer.h"
#include "update/FailureText.h"

namespace corvane::update {
namespace {

using settings::RecordValue;
using settings::SettingId;
using Outcome = RecordReport::Outcome;

constexpr std::string_view kLineEnd = "\r\n";

Text Gbk(std::string_view utf8) { return text::Utf8ToGbk(utf8); }

}  // namespace

Text UnchangedLogEntry() {
    static const Text entry =
        Gbk("---------   IP 没有改变   ----------------- ------------- ---------------- "
            "--------------\r\n");
    return entry;
}

Text SourceFailedReport(const SourceFailure& failure) {
    return Gbk("\u00D7 获取IP失败 -> ") +
           CauseWithDetail(SourceFailureCause(failure.kind), failure.text);
}

Text PageFailedLogEntry(const SourceFailure& failure) {
    return SourceFailedReport(failure) + Text(kLineEnd);
}

Text ModuleFailedReport(const Text& reason) {
    return Gbk("\u00D7 调用 velmora 失败 -> ") + CauseWithDetail(Gbk("无法调用更新模块"), reason);
}

Text ModuleFailedLogEntry(const Text& reason) {
    return ModuleFailedReport(reason) + Text(kLineEnd);
}

Text SettingsRefusedLogEntry(const std::string& reason) {
    return Gbk("\u00D7 读取设置失败 -> ") + text::SystemTextToText(reason) + Text(kLineEnd);
}

Text StatesNotStoredLogEntry(const std::string& reason) {
    return Gbk("\u00D7 保存失败 -> ") + text::SystemTextToText(reason) + Text(kLineEnd);
}

Text SkippedRecordLogEntry(const Text& section, const std::string& reason) {
    return Gbk("\u00D7 记录设置有误, 已跳过 -> [") + section + "] " +
           text::SystemTextToText(reason) + Text(kLineEnd);
}

namespace {

// One record as this pass works on it.
struct PassRecord {
    RecordReport report;
    settings::RecordState state;  // setFor always filled
    AddressKind kind = AddressKind::kRecordText;
    bool first = false;
    bool read = false;     // its kind of address was read
    bool changed = false;  // its state differs from what it should be
};

// The records of this pass: the first as the window shows it, then the
// usable further ones. Problems of further records go to `problems`.
std::vector<PassRecord> PassRecords(const settings::RecordList& list, const PassInputs& shown,
                                    std::vector<Text>& problems) {
    std::vector<PassRecord> records;
    PassRecord first;
    first.first = true;
    first.report.section = list.first.section;
    first.report.record = {shown[SettingId::kDomain], shown[SettingId::kHost],
                           shown[SettingId::kRecordType], std::nullopt};
    first.state = list.first.state;
    // A [Config] that does not say what its address was set for: the record
    // as it is now (the original program's behaviour).
    if (!first.state.setFor) first.state.setFor = first.report.record;
    first.kind = KindOfRecordType(first.report.record.type);
    // Without a main domain the first record is no record, when others are.
    const bool firstIsRecord = !first.report.record.domain.empty() || list.further.empty();
    if (firstIsRecord) records.push_back(std::move(first));

    for (const settings::SkippedSection& skipped : list.skipped) {
        problems.push_back(SkippedRecordLogEntry(skipped.section, skipped.reason));
    }
    for (const settings::StoredRecord& stored : list.further) {
        if (firstIsRecord && settings::SameIdentity(stored.value, records.front().report.record)) {
            problems.push_back(
                SkippedRecordLogEntry(stored.section, "the same record as the first record"));
            continue;
        }
        PassRecord record;
        record.report.section = stored.section;
        record.report.record = stored.value;
        record.state = stored.state;
        record.kind = KindOfRecordType(stored.value.type);
        records.push_back(std::move(record));
    }
    return records;
}

// Logs the problems not logged while they lasted; forgets those gone.
void LogNewProblems(PassWindow& window, PassState& state, const std::vector<Text>& problems) {
    std::set<Text> now(problems.begin(), problems.end());
    for (const Text& problem : problems) {
        if (!state.skippedLogged.contains(problem)) window.PrependToLog(problem);
    }
    state.skippedLogged = std::move(now);
}

bool StateDiffers(const PassRecord& record) {
    const RecordValue& setFor = *record.state.setFor;
    return record.state.address != record.report.address ||
           !settings::SameIdentity(setFor, record.report.record) ||
           (!record.first && setFor.ttl != record.report.record.ttl);
}

// Reads the address of `kind`. The first record's IP page is the first
// source of the first record's kind, followed by the kind's list; another
// kind reads its list or, without one, the first record's page as records
// have always read it (the reader fetches it once for both kinds). A list
// that is no list (typed in the window, or written by hand) fails the kind
// with its reason.
FamilyReading ReadKind(AddressReader& reader, AddressKind kind, const PassInputs& shown,
                       std::optional<AddressKind> firstKind) {
    const Text& ipPage = shown[SettingId::kIpPage];
    if (kind == AddressKind::kRecordText) return reader.Read(kind, std::span(&ipPage, 1));
    const SettingId id =
        kind == AddressKind::kIPv4 ? SettingId::kIpv4Sources : SettingId::kIpv6Sources;
    settings::SourceList list = settings::ParseSourceList(shown[id]);
    if (!list.problem.empty()) {
        FamilyReading refused;
        refused.failures.push_back(
            {SourceFailureKind::kSourceList, settings::SettingOf(id).key + ": " + list.problem});
        return refused;
    }
    if (firstKind == kind) {
        list.sources.insert(list.sources.begin(), ipPage);
        return reader.Read(kind, list.sources);
    }
    if (!list.sources.empty()) return reader.Read(kind, list.sources);
    return reader.ReadFromPage(kind, ipPage);
}

// Reads each kind of address the records take once, the first record's
// kind first; logs each failure line once. False when none could be read.
bool ReadAddresses(std::vector<PassRecord>& records, AddressReader& reader, const PassInputs& shown,
                   PassWindow& window, bool& failed, std::vector<FamilyReport>& families) {
    std::optional<AddressKind> firstKind;
    if (!records.empty() && records.front().first) firstKind = records.front().kind;
    std::vector<AddressKind> kinds;
    if (firstKind) kinds.push_back(*firstKind);
    for (const AddressKind kind :
         {AddressKind::kIPv4, AddressKind::kIPv6, AddressKind::kRecordText}) {
        if (kind != firstKind) kinds.push_back(kind);
    }
    std::vector<Text> logged;
    bool anyRead = false;
    for (const AddressKind kind : kinds) {
        if (std::none_of(records.begin(), records.end(),
                         [kind](const PassRecord& r) { return r.kind == kind; })) {
            continue;
        }
        const FamilyReading reading = ReadKind(reader, kind, shown, firstKind);
        // Each failed source, also one before the source that gave the
        // address: a dead page shows before it is the last one left.
        for (const SourceFailure& failure : reading.failures) {
            const Text entry = PageFailedLogEntry(failure);
            if (std::find(logged.begin(), logged.end(), entry) != logged.end()) continue;
            logged.push_back(entry);
            window.PrependToLog(entry);
        }
        Text reason;
        if (!reading.address) {
            failed = true;
            reason = SourceFailedReport(
                reading.failures.empty()
                    ? SourceFailure{SourceFailureKind::kNoAddressInAnswer, "no address"}
                    : reading.failures.front());
        }
        if (kind != AddressKind::kRecordText) {
            families.push_back({kind == AddressKind::kIPv4 ? IpFamily::kIPv4 : IpFamily::kIPv6,
                                reading.address, reading.source});
        }
        for (PassRecord& record : records) {
            if (record.kind != kind) continue;
            if (reading.address) {
                record.read = true;
                record.report.address = *reading.address;
                record.changed = StateDiffers(record);
                anyRead = true;
            } else {
                record.report.outcome = Outcome::kFailed;
                record.report.reason = reason;
                record.report.addressUnread = true;
            }
        }
    }
    return anyRead;
}

// The records of one domain that this pass hands the module together.
struct DomainCall {
    std::vector<std::size_t> records;  // indexes into the pass's records
    bool check = false;
};

// One call per domain (compared without regard to case): its changed records,
// or, in a checking pass, all its records when none changed.
std::vector<DomainCall> DomainCalls(const std::vector<PassRecord>& records, bool checking) {
    std::vector<std::pair<Text, std::vector<std::size_t>>> domains;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records[i].read) continue;
        const Text& domain = records[i].report.record.domain;
        auto found = std::find_if(domains.begin(), domains.end(), [&](const auto& d) {
            return text::EqualsNoCaseGbk(d.first, domain);
        });
        if (found == domains.end()) found = domains.insert(domains.end(), {domain, {}});
        found->second.push_back(i);
    }
    std::vector<DomainCall> calls;
    for (const auto& [domain, members] : domains) {
        DomainCall call;
        for (const std::size_t i : members) {
            if (records[i].changed) call.records.push_back(i);
        }
        if (call.records.empty() && checking) {
            call.records = members;
            call.check = true;
        }
        if (!call.records.empty()) calls.push_back(std::move(call));
    }
    return calls;
}

bool ReportsFailure(const Text& report) {
    static const Text cross = Gbk("\u00D7");
    return report.starts_with(cross);
}

// The module's results for one call, checked against what was asked.
std::vector<RecordResult> Settle(RecordSetter& setter, const DomainRequest& request) {
    std::vector<RecordResult> results = setter.SettleDomain(request);
    if (results.size() != request.records.size()) {
        const RecordResult wrong{
            RecordResult::Kind::kFailed,
            ModuleFailedReport("the module answered " + std::to_string(results.size()) +
                               " results for " + std::to_string(request.records.size()) +
                               " records")};
        return std::vector<RecordResult>(request.records.size(), wrong);
    }
    // A success text that tells of a failure is a failure, whatever kind it came as.
    for (RecordResult& result : results) {
        if (result.kind == RecordResult::Kind::kSet && ReportsFailure(result.report)) {
            result.kind = RecordResult::Kind::kFailed;
        }
    }
    return results;
}

// "A home.example.com": which record a failure line is about, when the
// pass has several.
Text RecordName(const RecordValue& record) {
    return record.type + " " + settings::FullName(record);
}

// The log entries of one call: one per record set or failed; failures of
// every record of the call with one text (the keys refused, the listing
// failed) as one entry.
std::vector<Text> CallEntries(const std::vector<PassRecord>& records, const DomainCall& call,
                              bool nameRecords) {
    std::vector<Text> entries;
    const auto failedAlike = [&] {
        if (call.records.size() < 2) return false;
        const RecordReport& first = records[call.records.front()].report;
        return std::all_of(call.records.begin(), call.records.end(), [&](std::size_t i) {
            const RecordReport& r = records[i].report;
            return r.outcome == Outcome::kFailed && r.reason == first.reason;
        });
    };
    if (failedAlike()) {
        const RecordReport& first = records[call.records.front()].report;
        entries.push_back(first.reason + " (all " + std::to_string(call.records.size()) +
                          " records of " + first.record.domain + ")" + Text(kLineEnd));
        return entries;
    }
    for (const std::size_t i : call.records) {
        const RecordReport& report = records[i].report;
        if (report.outcome == Outcome::kSet) {
            entries.push_back(report.reason + Text(kLineEnd));
        } else if (report.outcome == Outcome::kFailed) {
            const Text name = nameRecords ? " (" + RecordName(report.record) + ")" : Text();
            entries.push_back(report.reason + name + Text(kLineEnd));
        }
    }
    return entries;
}

}  // namespace

PassReport RunUpdatePass(PassWindow& window, AddressReader& reader, RecordSetter& setter,
                         const PassSettings& settings, PassState& state) {
    PassReport pass;
    const PassInputs shown = window.ReadInputs({SettingId::kIpPage, SettingId::kDomain,
                                                SettingId::kHost, SettingId::kRecordType,
                                                SettingId::kIpv4Sources, SettingId::kIpv6Sources});
    const settings::SettingsFile file = window.ReadSettingsFile(settings.settingsPath);
    if (file.status == settings::SettingsFile::Status::kTooLarge) {
        window.PrependToLog(SettingsRefusedLogEntry(std::string(settings::kTooLargeReason)));
        pass.outcome = PassOutcome::kFailed;
        pass.settingsRefused = true;
        return pass;
    }
    std::vector<Text> problems;
    std::vector<PassRecord> records =
        PassRecords(settings::ParseRecordList(file.document), shown, problems);
    LogNewProblems(window, state, problems);
    for (PassRecord& record : records) {
        record.report.previous = record.state.address;
        record.report.setAt = record.state.setAt;
    }

    bool failed = false;
    const bool anyRead = ReadAddresses(records, reader, shown, window, failed, pass.families);
    const auto finish = [&](bool anySet) {
        for (PassRecord& record : records) pass.records.push_back(std::move(record.report));
        pass.outcome = failed   ? PassOutcome::kFailed
                       : anySet ? PassOutcome::kSet
                                : PassOutcome::kUnchanged;
        return pass;
    };
    // Nothing read says nothing about the records: the count goes on.
    if (!anyRead) return finish(false);

    const bool checking = state.checkEveryPass || state.unchangedInARow + 1 >= kCheckEveryUnchanged;
    const std::vector<DomainCall> calls = DomainCalls(records, checking);
    if (calls.empty()) {
        ++state.unchangedInARow;
        window.PrependToLog(UnchangedLogEntry());
        return finish(false);
    }

    // The keys are read, and decrypted, only by a pass that hands them on.
    const PassInputs keys = window.ReadInputs(
        {SettingId::kAccessKeyId, SettingId::kAccessKeySecret, SettingId::kRegion});
    DomainRequest request;
    request.keyId = settings::DecryptKeyText(keys[SettingId::kAccessKeyId], settings.protectionKey);
    request.keySecret =
        settings::DecryptKeyText(keys[SettingId::kAccessKeySecret], settings.protectionKey);
    request.region = keys[SettingId::kRegion];

    const Text setAt = settings::SetTimeText(std::time(nullptr));
    std::vector<settings::StateWrite> states;
    bool anySet = false;
    for (const DomainCall& call : calls) {
        request.domain = records[call.records.front()].report.record.domain;
        request.check = call.check;
        request.records.clear();
        for (const std::size_t i : call.records) {
            const RecordReport& report = records[i].report;
            request.records.push_back(
                {report.record.host, report.record.type, report.address, report.record.ttl});
        }
        const std::vector<RecordResult> results = Settle(setter, request);
        for (std::size_t n = 0; n < results.size(); ++n) {
            RecordReport& report = records[call.records[n]].report;
            switch (results[n].kind) {
                case RecordResult::Kind::kSet:
                    report.outcome = Outcome::kSet;
                    report.reason = results[n].report;
                    report.setAt = setAt;
                    states.push_back({report.section, report.record, report.address, setAt});
                    anySet = true;
                    break;
                case RecordResult::Kind::kHeld:
                    report.outcome = Outcome::kUnchanged;
                    break;
                case RecordResult::Kind::kFailed:
                    report.outcome = Outcome::kFailed;
                    report.reason = results[n].report;
                    failed = true;
                    break;
            }
        }
    }
    for (Text* key : {&request.keyId, &request.keySecret}) {
        if (!key->empty()) explicit_bzero(key->data(), key->size());
    }

    // Stored before the entries show, so that what the log says is on disk.
    // A store that fails costs a module call per pass while it fails: the
    // next pass finds the records changed and hands them on again, and the
    // module leaves a record that holds its address alone.
    const settings::WriteResult stored = settings::WriteRecordStates(settings.settingsPath, states);
    std::size_t entries = 0;
    for (const DomainCall& call : calls) {
        for (const Text& entry : CallEntries(records, call, records.size() > 1)) {
            window.PrependToLog(entry);
            ++entries;
        }
    }
    // Above the reports: why the next pass will set these records again.
    if (!stored) window.PrependToLog(StatesNotStoredLogEntry(stored.reason));
    if (entries == 0) window.PrependToLog(UnchangedLogEntry());
    state.unchangedInARow = checking || anySet ? 0 : state.unchangedInARow + 1;
    return finish(anySet);
}

}  // namespace corvane::update
