#pragma once

// Start-up and exit of the program: the same sequence for either front
// (app/Front.h). The process-wide objects and the values start-up sets are
// the run's (app/ProcessObjects.h).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Front.h"
#include "app/ProcessObjects.h"
#include "app/SingleInstance.h"
#include "notify/PassObserver.h"
#include "notify/RecordEvents.h"
#include "notify/WebhookSender.h"
#include "status/Status.h"
#include "text/TextCodec.h"
#include "update/PassScheduler.h"
#include "update/UpdatePass.h"

namespace corvane::app {

// The exit status of --once for its pass: 0 every record set or unchanged,
// 3 the service (or the module) failed a record, else 1 when an address
// could not be read or the settings file could not be used.
int OnceExitStatus(const update::PassReport& pass);

class Application {
public:
    // kStopped: a stop signal came during start-up; no pass was started and
    // the program should run its exit routine and end with status 0.
    enum class Start { kRunning, kOtherInstance, kStopped };

    // `front`: the window or the terminal. `objects`: the process-wide
    // objects, which outlive the Application. `programFolder`: the folder the
    // settings and the runtime are found below (files::ProgramFolder() in
    // the program). `lockFile` empty: the default lock file in the user's
    // runtime folder.
    Application(Front& front, ProcessObjects& objects, std::string programFolder,
                std::string lockFile = {});
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The protection key start-up takes instead of reading its sources
    // again. False when the run has a key already (it is kept).
    [[nodiscard]] bool UseProtectionKey(text::Text key) {
        return objects_.ProtectionKey().Set(WipedText(std::move(key)));
    }

    // The start-up sequence. kOtherInstance: another instance runs, the
    // front never showed and the program should end with status 0.
    Start StartUp();

    // Runs when the front is asked to close: the ending begins, and from
    // now on it is bounded. The instance lock stays held until no pass of
    // this process can run any more, so two instances never run passes at
    // once.
    void OnCloseRequested();

    // On the front's thread, for a stop signal: closes any open box, the
    // front and every event loop, so that start-up stops or the program
    // leaves its loop and runs the exit routine.
    void OnStopSignal();

    // After the event loop has ended: stops the timer, ends a running pass
    // (aborting its request and serving its calls to the front meanwhile)
    // and gives the instance lock up; the process-wide objects end with the
    // run, in their fixed order. A pass still running after
    // kPassShutdownBound (one inside the SDK, which nothing can abort) is
    // given up: the process then ends at once with status 0, without
    // finalising the interpreter under it.
    // Once no pass runs, the webhook's queued events are sent, for up to
    // kWebhookDrainBound (or the webhook's own bound per try when shorter),
    // yet ending kAfterWebhookReserve before the ending's bound, which the
    // log, the lock and the interpreter's end keep; what is not sent by then
    // is given up with a log entry.
    void ExitRoutine();
    static constexpr std::chrono::milliseconds kPassShutdownBound{3000};
    static constexpr std::chrono::milliseconds kWebhookDrainBound{2000};
    static constexpr std::chrono::milliseconds kAfterWebhookReserve{1000};

    // The update passes' scheduler (`UpdateLock`); null before LoadSettings.
    update::PassScheduler* Scheduler() const { return updateLock_.get(); }

    const InstanceLock& Lock() const { return lock_; }

    // Start-up's values; empty before start-up sets them.
    const std::string& SettingsPath() const;
    const text::Text& ProtectionKey() const;

    // What the last finished pass did; nullopt before the first one ends.
    std::optional<update::PassOutcome> LastPassOutcome() const { return lastPassOutcome_; }

    // --once's exit status for the last finished pass; nullopt before one ends.
    std::optional<int> LastOnceStatus() const {
        const int status = lastOnceStatus_;
        return status < 0 ? std::nullopt : std::optional<int>(status);
    }

    // `observer` learns the status and the records' events after every
    // pass, on the pass's thread. Before StartUp; it must outlive the
    // passes.
    void Observe(notify::PassObserver& observer) { observers_.push_back(&observer); }

    // Every pass checks the records with the service (--once: a single run
    // has no tenth unchanged pass). Before StartUp.
    void CheckEveryPass() { passState_.checkEveryPass = true; }

    // A single run (--once): no trigger starts a pass after the first, and
    // the front closes as soon as that pass has ended. Before StartUp.
    void EndAfterFirstPass() { endAfterFirstPass_ = true; }

private:
    [[nodiscard]] bool CheckSingleInstance();
    void ShowFront();
    void SetSettingsPath();
    void SetProtectionKey();
    void SetPythonSearchPath();
    void StartInterpreter();
    void ImportModule();
    void CreateUpdateLock();
    void StartFront();
    void RunPass();
    void AfterPass(const update::PassReport& pass, update::PassWindow& port);

    Front& front_;
    ProcessObjects& objects_;
    std::string programFolder_;
    std::string lockFile_;
    InstanceLock lock_;
    std::unique_ptr<update::PassScheduler> updateLock_;
    // Written by the pass under UpdateLock; read once no pass can run.
    std::atomic<std::optional<update::PassOutcome>> lastPassOutcome_;
    // Carried from pass to pass, used only under UpdateLock.
    update::PassState passState_;
    bool endAfterFirstPass_ = false;
    std::atomic<int> lastOnceStatus_{-1};
    // After each pass, under UpdateLock: the status kept in its file, the
    // records' events, who hears of them.
    status::Status status_;
    bool statusWriteFailed_ = false;
    notify::EventTracker events_;
    std::unique_ptr<notify::WebhookSender> webhook_;
    std::vector<notify::PassObserver*> observers_;
};

}  // namespace corvane::app
