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

// One update pass: reads the IP page, takes from its answer an address of the
// family of the record type in field `记录`, compares it with the one the last
// successful update stored under key `IP`, and when they differ sets the
// record through the module and stores the address once the record is set.
// Every outcome ends as one entry at the top of the run log. The caller
// serialises passes.
enum class PassOutcome {
    kSet,        // the record was set to the page's address
    kUnchanged,  // the address equals the stored one
    kFailed,     // the page, the module or the service failed
};
[[nodiscard]] PassOutcome RunUpdatePass(PassWindow& window, AddressPage& page, RecordSetter& setter,
                   const PassSettings& settings);

// The run log's entries, GBK.
Text UnchangedLogEntry();
Text PageFailedLogEntry(const Text& reason);
Text ModuleFailedLogEntry(const Text& reason);

}  // namespace corvane::update
