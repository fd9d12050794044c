#pragma once

// Start-up and exit of the program, and the process-wide values they set.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ProcessObjects.h"
#include "app/SingleInstance.h"
#include "text/TextCodec.h"
#include "update/PassScheduler.h"
#include "update/UpdatePass.h"

namespace corvane::app {

class MainWindow;

// Set by start-up on the window's thread before any update pass runs; read
// only afterwards.
struct ProcessValues {
    std::string settingsPath;      // files::SettingsPath(<program folder>)
    text::Text protectionKey;      // key text of the AccessKey protection
    std::string pythonSearchPath;  // the embedded runtime's module search path (file-system bytes)
};
ProcessValues& Process();

class Application {
public:
    // kStopped: a stop signal came during start-up; no pass was started and
    // the program should run its exit routine and end with status 0.
    enum class Start { kRunning, kOtherInstance, kStopped };

    // `objects`: the process-wide objects, released by ExitRoutine.
    // `programFolder`: the folder the settings and the runtime are found
    // below (files::ProgramFolder() in the program). `lockFile` empty: the default
    // lock file in the user's runtime folder.
    Application(MainWindow& window, ProcessObjects& objects, std::string programFolder,
                std::string lockFile = {});
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The protection key start-up takes instead of reading its sources again.
    void UseProtectionKey(text::Text key) { givenProtectionKey_ = std::move(key); }

    // The start-up sequence. kOtherInstance: another instance runs, this
    // window was never shown and the program should end with status 0.
    Start StartUp();

    // Runs when the window is asked to close: the ending begins, and from
    // now on it is bounded. The instance lock stays held until no pass of
    // this process can run any more, so two instances never run passes at
    // once.
    void OnCloseRequested();

    // On the window's thread, for a stop signal: closes any open box, the
    // window and every event loop, so that start-up stops or the program
    // leaves its loop and runs the exit routine.
    void OnStopSignal();

    // After the event loop has ended: stops the timer, ends a running pass
    // (aborting its request and serving its calls to the window meanwhile),
    // gives the instance lock up, then releases the process-wide values and
    // objects in their fixed order. A pass still running after
    // kPassShutdownBound (one inside the SDK, which nothing can abort) is
    // given up: the process then ends at once with status 0, without
    // finalising the interpreter under it.
    void ExitRoutine();
    static constexpr std::chrono::milliseconds kPassShutdownBound{3000};

    // The update passes' scheduler (`UpdateLock`); null before LoadSettings.
    update::PassScheduler* Scheduler() const { return updateLock_.get(); }

    const InstanceLock& Lock() const { return lock_; }

    // What the last finished pass did; nullopt before the first one ends.
    std::optional<update::PassOutcome> LastPassOutcome() const { return lastPassOutcome_; }

    // Every pass checks the records with the service (--once: a single run
    // has no tenth unchanged pass). Before StartUp.
    void CheckEveryPass() { passState_.checkEveryPass = true; }

private:
    void HideWindow();
    [[nodiscard]] bool CheckSingleInstance();
    void ShowWindow();
    void SetSettingsPath();
    void SetProtectionKey();
    void SetPythonSearchPath();
    void StartInterpreter();
    void ImportModule();
    void CreateUpdateLock();
    void ConnectControls();
    void RunPass();

    MainWindow& window_;
    ProcessObjects& objects_;
    std::string programFolder_;
    std::string lockFile_;
    InstanceLock lock_;
    std::optional<text::Text> givenProtectionKey_;
    std::unique_ptr<update::PassScheduler> updateLock_;
    // Written by the pass under UpdateLock; read once no pass can run.
    std::atomic<std::optional<update::PassOutcome>> lastPassOutcome_;
    // Carried from pass to pass, used only under UpdateLock.
    update::PassState passState_;
};

}  // namespace corvane::app
