#include "app/RunFront.h"

#include <cstdio>
#include <optional>
#include <string>

#include "app/Application.h"
#include "app/ProcessObjects.h"
#include "app/SingleInstance.h"
#include "app/StopSignals.h"
#include "files/ProgramFolder.h"

namespace corvane::app {
namespace {

int OnceStatus(const std::optional<update::PassOutcome>& outcome) {
    return outcome == update::PassOutcome::kSet || outcome == update::PassOutcome::kUnchanged ? 0
                                                                                              : 1;
}

// A second start: the window brings the running one's window forward; a
// start without a window (or one the running instance cannot answer) says
// on standard error that one runs.
void SayAnotherInstanceRuns(FrontKind kind) {
    const std::optional<std::string> lockFile = InstanceLock::DefaultLockFile();
    if (kind == FrontKind::kWindow && lockFile &&
        AskRunningWindowToShow(*lockFile, std::chrono::seconds(2))) {
        return;
    }
    const std::string message =
        "corvane: 已有一个 Corvane 在运行 (another Corvane of this user runs; it keeps the "
        "records up to date)\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

int RunFront(FrontRun run, const MakeFrontGround& makeGround, const MakeFront& makeFront) {
    // The options are ours: the front sees the program's name only.
    int frontArgc = 1;
    char* frontArgv[] = {run.programName, nullptr};
    const std::shared_ptr<void> ground = makeGround ? makeGround(frontArgc, frontArgv) : nullptr;
    ProcessObjects objects = ProcessObjects::Create();
    const std::unique_ptr<Front> front = makeFront();
    Application app(*front, objects, files::ProgramFolder());
    app.UseProtectionKey(std::move(run.protectionKey));
    if (run.once) {
        // A single run has no tenth unchanged pass: it checks the records every time.
        app.CheckEveryPass();
        app.EndAfterFirstPass();
    }
    const Application::Start start = app.StartUp();
    if (start != Application::Start::kRunning) {
        app.ExitRoutine();
        if (start == Application::Start::kStopped) return 0;
        if (!run.once) {
            SayAnotherInstanceRuns(front->Kind());
            return 0;
        }
        const std::string message =
            "corvane --once: another Corvane of this user runs; it keeps the record up to date "
            "(one instance per settings file)\n";
        std::fwrite(message.data(), 1, message.size(), stderr);
        std::fflush(stderr);
        return 2;
    }
    const int status = front->Run();
    app.ExitRoutine();
    // A stop signal ends every run with status 0, also a --once whose pass
    // it cut short.
    return run.once && !StopSignalled() ? OnceStatus(app.LastPassOutcome()) : status;
}

}  // namespace corvane::app
