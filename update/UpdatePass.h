#pragma once

#include <string>

#include "update/PassPorts.h"

namespace corvane::update {

// What a pass reads besides the window: where the settings file is, and the
// key that opens the stored AccessKey pair.
struct PassSettings {
    std::string settingsPath;
    Text protectionKey;
};

// What passes carry from one to the next; owned by whoever runs them.
struct PassState {
    // Passes since the last one that set, failed at the module or checked
    // the record, counting those that found the address unchanged.
    int unchangedInARow = 0;
};

// Every this many unchanged passes in a row, one asks the service whether the
// record still holds the address (a record edited elsewhere is put back).
inline constexpr int kCheckEveryUnchanged = 10;

// One update pass: reads the IP page, takes from its answer an address of the
// family of the record type in field `记录`, compares it with the one the last
// successful update stored under key `IP`, and when they differ sets the
// record through the module and stores the address once the record is set.
// Every kCheckEveryUnchanged-th unchanged pass in a row checks the record
// with the service instead and sets it when it holds something else. Every
// outcome ends as one entry at the top of the run log. The caller serialises
// passes.
enum class PassOutcome {
    kSet,        // the record was set to the page's address
    kUnchanged,  // the address equals the stored one (and the record held it when checked)
    kFailed,     // the page, the module or the service failed
};
[[nodiscard]] PassOutcome RunUpdatePass(PassWindow& window, AddressPage& page, RecordSetter& setter,
                                        const PassSettings& settings, PassState& state);

// The run log's entries, GBK.
Text UnchangedLogEntry();
Text PageFailedLogEntry(const Text& reason);
Text ModuleFailedLogEntry(const Text& reason);

}  // namespace corvane::update
