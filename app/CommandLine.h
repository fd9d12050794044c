#pragma once

// The program's command-line options. Parsing only: main() acts on the
// result.

#include <string>
#include <vector>

namespace corvane::app {

struct CommandLine {
    enum class Mode {
        kWindow,               // no option: the window on the display
        kHeadless,             // --headless: the same passes without a window, nothing modal
        kOnce,                 // --once: start-up, one pass, exit with the pass's status
        kSetKeys,              // --set-keys: store the key pair read from standard input
        kSet,                  // --set KEY=VALUE ...: store resolution settings
        kAddRecord,            // --add-record KEY=VALUE ...: add a further record
        kRemoveRecord,         // --remove-record KEY=VALUE ...: remove a further record
        kRecords,              // --records: list the records
        kStatus,               // --status [--json]: the status after the last pass
        kChangeProtectionKey,  // --change-protection-key: re-encrypt the stored
                               // pair with the key read from standard input
        kHelp,                 // --help
        kVersion,              // --version
        kUsageError,           // anything else: `error` says what
    };
    Mode mode = Mode::kWindow;
    std::vector<std::string>
        assignments;    // the KEY=VALUE arguments of --set and the records' options
    std::string error;  // for kUsageError, one line
    bool json = false;  // kStatus: as JSON
};

// `arguments` without the program's name. --headless may go with --once
// (which runs without a window anyway), --json with --status; every other
// option stands alone. After
// --set, --add-record and --remove-record every further argument is an
// assignment, checked by the command.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text of --help: every option, one per line, ending in a line end.
std::string UsageText();

// The text of --version: "corvane <version>" and a line end.
std::string VersionText();

}  // namespace corvane::app
