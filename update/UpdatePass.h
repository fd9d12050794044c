#pragma once

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "settings/Records.h"
#include "update/PassPorts.h"

namespace corvane::update {

// What a pass reads besides the window: where the settings file is, and the
// key that opens the stored AccessKey pair.
struct PassSettings {
    std::string settingsPath;
    Text protectionKey;
    // Each pass gets a copy of the key: none is left behind in freed memory.
    ~PassSettings() {
        if (!protectionKey.empty()) explicit_bzero(protectionKey.data(), protectionKey.size());
    }
};

// What passes carry from one to the next; owned by whoever runs them.
struct PassState {
    // Passes since the last checking pass or the last one that set a
    // record, counting those that read an address and set nothing.
    int unchangedInARow = 0;
    // Every pass checks the records with the service (a single run from
    // cron, which has no next passes to count).
    bool checkEveryPass = false;
    // The skipped record sections' log entries, logged once while they last.
    std::set<Text> skippedLogged;
};

// Every this many unchanged passes in a row, one asks the service whether the
// records still hold their addresses (a record edited elsewhere is put back).
inline constexpr int kCheckEveryUnchanged = 10;

enum class PassOutcome {
    kSet,        // a record was set, none failed
    kUnchanged,  // no record needed anything (or the ones checked held their addresses)
    kFailed,     // an address could not be read, or a record could not be set
};

// What a pass did with one record; observers (the run log, a status file)
// read this rather than the log's text.
struct RecordReport {
    enum class Outcome { kSet, kUnchanged, kFailed };
    Text section;  // "Config" for the first record, else its section
    settings::RecordValue record;
    Outcome outcome = Outcome::kUnchanged;
    Text address;   // the address read for it (empty when none could be)
    Text previous;  // the address stored before the pass
    Text reason;    // kSet, kFailed: the module's line, or why no address was read
    // kFailed: whether its address could not be read (else the service or
    // the module failed it).
    bool addressUnread = false;
    Text setAt;  // when its address was last set (SetTimeText), empty when not known
};

// What a pass read for one address family.
struct FamilyReport {
    IpFamily family = IpFamily::kIPv4;
    std::optional<Text> address;  // none: no source gave one
    Text source;                  // the source that gave it
};

struct PassReport {
    PassOutcome outcome = PassOutcome::kUnchanged;
    std::vector<RecordReport> records;   // the first record, then the further ones in file order
    std::vector<FamilyReport> families;  // the families this pass read, in the order read
    // The settings file could not be used: no record was looked at.
    bool settingsRefused = false;
};

// One update pass over every record: the first record as the window's
// fields show it, the further records of the settings file. It reads each
// kind of address the records need once, from the kind's sources (the first
// record's IP page, ipv4-sources, ipv6-sources as the fields show them; each
// failed source logged), and settles every record whose
// stored state differs from its address or whose name (or TTL) differs from
// the one its address was set for, one module call per domain. Every
// kCheckEveryUnchanged-th unchanged pass in a row (every pass with
// checkEveryPass) also asks the service about the records that needed
// nothing, one listing per domain. Each record set or failed gets its log
// entry; a pass in which no record needed anything logs the unchanged line
// once. The states of the records set are stored in one replace of the file
// before their entries show (a store that fails says why above them), so a
// failed record is tried again by the next pass. A record whose kind of address could not be read
// is left alone. A record section that cannot be used is named in the log once while it stays so.
// The caller serialises passes.
PassReport RunUpdatePass(PassWindow& window, AddressReader& reader, RecordSetter& setter,
                         const PassSettings& settings, PassState& state);

// The run log's entries, GBK.
Text UnchangedLogEntry();
Text PageFailedLogEntry(const SourceFailure& failure);
Text ModuleFailedLogEntry(const Text& reason);
// The module's report for a call that could not be made (no line end).
Text ModuleFailedReport(const Text& reason);
Text SettingsRefusedLogEntry(const std::string& reason);
Text SkippedRecordLogEntry(const Text& section, const std::string& reason);
// The states of the records set could not be stored: "× 保存失败 -> reason".
Text StatesNotStoredLogEntry(const std::string& reason);

}  // namespace corvane::update
