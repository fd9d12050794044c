#include "app/RunFront.h"

#include <cstdio>
#include <optional>
#include <string>

#include "app/Application.h"
#include "app/ProcessObjects.h"
#include "app/RunLog.h"
#include "app/SingleInstance.h"
#include "app/StopSignals.h"
#include "files/ProgramFolder.h"

namespace corvane::app {
namespace {

// A run whose pass never ended (the interpreter could not start, say) failed.
int OnceStatus(const std::optional<int>& status) { return status.value_or(1); }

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
    // Made once the process-wide objects exist, yet declared before them so
    // that it outlives them: the interpreter is finalised while the front
    // its error handler shows boxes in is still there.
    std::unique_ptr<Front> front;
    ProcessObjects objects;
    front = makeFront();
    Application app(*front, objects, files::ProgramFolder());
    // A front that shows the status or the records' events follows the passes.
    if (auto* observer = dynamic_cast<notify::PassObserver*>(front.get())) app.Observe(*observer);
    // A new run has no key yet: it is taken.
    static_cast<void>(app.UseProtectionKey(std::move(run.protectionKey)));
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
    // The log's last entries (a single run's pass line) are written by a
    // thread of their own, which the process's end would cut short; a reader
    // that reads nothing does not hold the end up for long.
    static_cast<void>(FlushLogEcho(std::chrono::seconds(2)));
    // A stop signal ends every run with status 0, also a --once whose pass
    // it cut short.
    return run.once && !StopSignalled() ? OnceStatus(app.LastOnceStatus()) : status;
}

}  // namespace corvane::app
