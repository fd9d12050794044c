#pragma once

// Start-up and exit of the program, and the process-wide values they set.

#include <atomic>
#include <functional>
#include <optional>
#include <memory>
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
    std::string settingsPath;     // <program folder>/Profiles/velmora.ini
    text::Text protectionKey;     // key text of the AccessKey protection
    text::Text pythonSearchPath;  // the embedded runtime's module search path
};
ProcessValues& Process();

// Makes the program's folder (pybridge::ProgramFolder) the working
// directory. False when it cannot.
bool EnterProgramFolder();

// The settings file below `programFolder`.
std::string SettingsPathFor(const std::string& programFolder);

// CORVANE_PROTECTION_KEY when set and not empty (taken as UTF-8 when it is
// valid UTF-8, else as GBK bytes), else "q4".
text::Text ProtectionKeyFromEnvironment();

class Application {
public:
    enum class Start { kRunning, kOtherInstance };

    // `objects`: the process-wide objects, released by ExitRoutine.
    // `programFolder`: the folder the settings and the runtime are found
    // below (pybridge::ProgramFolder() in the program). `lockFile` empty: the default
    // lock file in the user's runtime folder.
    Application(MainWindow& window, ProcessObjects& objects, std::string programFolder,
                std::string lockFile = {});

    // The start-up sequence. kOtherInstance: another instance runs, this
    // window was never shown and the program should end with status 0.
    Start StartUp();

    // Runs when the window is asked to close: gives the instance lock up
    // first, so that a new instance may start at once.
    void OnCloseRequested();

    // After the event loop has ended: stops the timer, ends a running pass
    // (aborting its request and serving its calls to the window meanwhile),
    // then releases the process-wide values and objects in their fixed order.
    void ExitRoutine();

    // The update passes' scheduler (`UpdateLock`); null before LoadSettings.
    update::PassScheduler* Scheduler() const { return updateLock_.get(); }

    const InstanceLock& Lock() const { return lock_; }

    // What the last finished pass did; nullopt before the first one ends.
    std::optional<update::PassOutcome> LastPassOutcome() const { return lastPassOutcome_; }

private:
    void HideWindow();
    bool CheckSingleInstance();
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
    std::unique_ptr<update::PassScheduler> updateLock_;
    // Written by the pass under UpdateLock; read once no pass can run.
    std::atomic<std::optional<update::PassOutcome>> lastPassOutcome_;
    // Carried from pass to pass, used only under UpdateLock.
    update::PassState passState_;
};

}  // namespace corvane::app
