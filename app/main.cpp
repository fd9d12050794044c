// The program's entry: the settings commands, or a run with one of the two
// fronts: the terminal's (--headless, --once) here, the window's from its
// module (app/WindowModule.h).

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/ProtectionKeyCommand.h"
#include "app/ProtectionKeySource.h"
#include "app/RunFront.h"
#include "app/SettingsCommands.h"
#include "app/SingleInstance.h"
#include "app/StatusCommand.h"
#include "app/StopSignals.h"
#include "app/WindowModule.h"
#include "app/terminal/TerminalFront.h"
#include "files/AtomicFile.h"
#include "files/ProgramFolder.h"

namespace {

// Stop signals are caught from the program's first instruction on, before
// any library's initialisation code; only the system's loading of the
// libraries comes before it. See CatchEarlyStopSignals.
void CatchStopSignalsFirst(int, char**, char**) { corvane::app::CatchEarlyStopSignals(); }
using EarlyFunction = void (*)(int, char**, char**);
[[maybe_unused]] __attribute__((section(".preinit_array"), used))
const EarlyFunction kCatchStopSignalsFirst = CatchStopSignalsFirst;

bool IsCommand(corvane::app::CommandLine::Mode mode) {
    using Mode = corvane::app::CommandLine::Mode;
    return mode != Mode::kWindow && mode != Mode::kHeadless && mode != Mode::kOnce;
}

void Print(std::FILE* stream, const std::string& message) {
    std::fwrite(message.data(), 1, message.size(), stream);
    std::fflush(stream);
}

// The settings commands change the file only, and say what that does to a
// running instance, which depends on its front. Its lock is only looked at,
// never kept.
std::optional<corvane::app::FrontKind> RunningInstance() {
    const std::optional<std::string> lockFile = corvane::app::InstanceLock::DefaultLockFile();
    return lockFile ? corvane::app::InstanceLock::RunningFront(*lockFile) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    using corvane::app::CommandLine;
    // A closed terminal or pipe must not end the program while it logs.
    std::signal(SIGPIPE, SIG_IGN);
    corvane::app::DisableCoreDumps();
    const CommandLine options = corvane::app::ParseCommandLine({argv + 1, argv + argc});
    // Commands end by a stop signal as any command does.
    if (IsCommand(options.mode)) corvane::app::LeaveStopSignalsToTheSystem();
    switch (options.mode) {
        case CommandLine::Mode::kHelp:
            Print(stdout, corvane::app::UsageText());
            return 0;
        case CommandLine::Mode::kVersion:
            Print(stdout, corvane::app::VersionText());
            return 0;
        case CommandLine::Mode::kUsageError:
            Print(stderr, "corvane: " + options.error + "\n" + corvane::app::UsageText());
            return 2;
        default:
            break;
    }
    // Not looked at: the settings file and the runtime are found through the
    // program's folder itself, not the working directory. Only the search
    // path's empty last entry means the working directory: a folder that
    // cannot be entered leaves the caller's folder on the search path.
    static_cast<void>(corvane::files::EnterProgramFolder());
    const std::string settingsPath = corvane::files::SettingsPath(corvane::files::ProgramFolder());
    if (settingsPath.empty()) {
        Print(stderr, std::string("corvane: ") + corvane::files::kSettingsFolderVariable +
                          " must name the settings folder by its full path\n");
        return 1;
    }
    // What saves killed midway left is cleared before a command saves, as
    // at a start.
    if (IsCommand(options.mode)) corvane::files::RemoveStaleTemporaries(settingsPath);
    if (options.mode == CommandLine::Mode::kSet) {
        return corvane::app::RunSetCommand(settingsPath, options.assignments, RunningInstance());
    }
    if (options.mode == CommandLine::Mode::kAddRecord) {
        return corvane::app::RunAddRecordCommand(settingsPath, options.assignments,
                                                 RunningInstance());
    }
    if (options.mode == CommandLine::Mode::kRemoveRecord) {
        return corvane::app::RunRemoveRecordCommand(settingsPath, options.assignments,
                                                    RunningInstance());
    }
    if (options.mode == CommandLine::Mode::kRecords) {
        return corvane::app::RunRecordsCommand(settingsPath);
    }
    if (options.mode == CommandLine::Mode::kStatus) {
        return corvane::app::RunStatusCommand(settingsPath, options.json,
                                              RunningInstance().has_value());
    }
    corvane::app::ProtectionKeyChoice key = corvane::app::ReadProtectionKey();
    if (!key) {
        Print(stderr, "corvane: " + key.error + "\n");
        return 1;
    }
    if (options.mode == CommandLine::Mode::kSetKeys) {
        return corvane::app::RunSetKeysCommand(settingsPath, key.key, STDIN_FILENO,
                                               RunningInstance());
    }
    if (options.mode == CommandLine::Mode::kChangeProtectionKey) {
        return corvane::app::RunChangeProtectionKeyCommand(settingsPath, key, STDIN_FILENO,
                                                           RunningInstance().has_value());
    }
    // A lock folder someone else controls would let them switch the
    // one-instance rule off: no start then.
    if (const corvane::app::LockFolder lockFolder = corvane::app::FindLockFolder();
        lockFolder.path.empty()) {
        Print(stderr, "corvane: " + lockFolder.refusal + "\n");
        return 1;
    }

    // The settings commands above keep their own signal handling (they put
    // the terminal back); from here on a stop signal ends the program.
    corvane::app::InstallStopSignals();
    corvane::app::FrontRun run{argv[0], std::move(key.key),
                               options.mode == CommandLine::Mode::kOnce};
    if (options.mode == CommandLine::Mode::kWindow) {
        return corvane::app::RunWindowFront(std::move(run), corvane::files::ProgramFolder());
    }
    // Without a window nothing needs to exist before the run.
    return corvane::app::RunFront(std::move(run), {},
                                  [] { return std::make_unique<corvane::app::TerminalFront>(); });
}
