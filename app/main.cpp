// The program's entry: the window, start-up, the event loop and exit.

#include <QApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "app/ProcessObjects.h"
#include "app/ProtectionKeyCommand.h"
#include "app/ProtectionKeySource.h"
#include "app/PythonErrorBox.h"
#include "app/SettingsCommands.h"
#include "app/SingleInstance.h"
#include "app/StopSignals.h"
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

// The settings commands change the file only: a running instance keeps what
// it loaded, and they say so. Its lock is only looked at, never kept.
bool AnotherInstanceRuns() {
    const std::optional<std::string> lockFile = corvane::app::InstanceLock::DefaultLockFile();
    corvane::app::InstanceLock probe;
    return lockFile &&
           probe.Acquire(*lockFile) == corvane::app::InstanceLock::Result::kOtherInstance;
}

// --once: ends the program through its ordinary close path as soon as the
// first pass has ended. No timer tick may start another pass before that.
void CloseAfterFirstPass(corvane::app::Application& app, corvane::app::MainWindow& window) {
    window.SetTimerPeriod(0);
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [&app, &window] {
        const corvane::update::PassScheduler* passes = app.Scheduler();
        if (passes == nullptr || passes->PendingPasses() == 0) window.close();
    });
    poll->start(10);
}

int OnceStatus(const std::optional<corvane::update::PassOutcome>& outcome) {
    return outcome == corvane::update::PassOutcome::kSet ||
                   outcome == corvane::update::PassOutcome::kUnchanged
               ? 0
               : 1;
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
        return corvane::app::RunSetCommand(settingsPath, options.assignments,
                                           AnotherInstanceRuns());
    }
    if (options.mode == CommandLine::Mode::kAddRecord) {
        return corvane::app::RunAddRecordCommand(settingsPath, options.assignments,
                                                 AnotherInstanceRuns());
    }
    if (options.mode == CommandLine::Mode::kRemoveRecord) {
        return corvane::app::RunRemoveRecordCommand(settingsPath, options.assignments,
                                                    AnotherInstanceRuns());
    }
    if (options.mode == CommandLine::Mode::kRecords) {
        return corvane::app::RunRecordsCommand(settingsPath);
    }
    corvane::app::ProtectionKeyChoice key = corvane::app::ReadProtectionKey();
    if (!key) {
        Print(stderr, "corvane: " + key.error + "\n");
        return 1;
    }
    if (options.mode == CommandLine::Mode::kSetKeys) {
        return corvane::app::RunSetKeysCommand(settingsPath, key.key, STDIN_FILENO,
                                               AnotherInstanceRuns());
    }
    if (options.mode == CommandLine::Mode::kChangeProtectionKey) {
        return corvane::app::RunChangeProtectionKeyCommand(settingsPath, key, STDIN_FILENO,
                                                           AnotherInstanceRuns());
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
    const bool once = options.mode == CommandLine::Mode::kOnce;
    if (options.mode != CommandLine::Mode::kWindow) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        corvane::app::SendBoxesToStandardError();
    }
    // The options are ours: Qt sees the program's name only.
    int qtArgc = 1;
    QApplication qapp(qtArgc, argv);
    corvane::app::ProcessObjects objects = corvane::app::ProcessObjects::Create();
    corvane::app::MainWindow window;
    corvane::app::Application app(window, objects, corvane::files::ProgramFolder());
    app.UseProtectionKey(std::move(key.key));
    // A single run has no tenth unchanged pass: it checks the records every time.
    if (once) app.CheckEveryPass();
    const corvane::app::Application::Start start = app.StartUp();
    if (start != corvane::app::Application::Start::kRunning) {
        app.ExitRoutine();
        if (!once || start == corvane::app::Application::Start::kStopped) return 0;
        Print(stderr,
              "corvane --once: another Corvane of this user runs; it keeps the record "
              "up to date (one instance per settings file)\n");
        return 2;
    }
    if (once) CloseAfterFirstPass(app, window);
    const int status = qapp.exec();
    app.ExitRoutine();
    // A stop signal ends every run with status 0, also a --once whose pass
    // it cut short.
    return once && !corvane::app::StopSignalled() ? OnceStatus(app.LastPassOutcome()) : status;
}
