#include "app/Application.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <cstdlib>
#include <cstring>

#include "app/MainWindow.h"
#include "app/ProtectionKeySource.h"
#include "app/PythonErrorBox.h"
#include "app/RunLog.h"
#include "app/SettingsOperations.h"
#include "app/StopSignals.h"
#include "app/WindowPassPort.h"
#include "files/ProgramFolder.h"
#include "pybridge/RuntimeLibrary.h"
#include "update/HttpAddressPage.h"
#include "update/ModuleRecordSetter.h"
#include "update/SourceAddressReader.h"
#include "update/UpdatePass.h"

namespace corvane::app {

ProcessValues& Process() {
    static ProcessValues values;
    return values;
}

Application::Application(MainWindow& window, ProcessObjects& objects, std::string programFolder,
                         std::string lockFile)
    : window_(window),
      objects_(objects),
      programFolder_(std::move(programFolder)),
      lockFile_(std::move(lockFile)) {
    // Cleared by the destructor, before the window can go.
    SetStopHandler([this] {
        QMetaObject::invokeMethod(
            &window_, [this] { OnStopSignal(); }, Qt::QueuedConnection);
    });
}

Application::~Application() { SetStopHandler({}); }

Application::Start Application::StartUp() {
    HideWindow();
    if (!CheckSingleInstance()) return Start::kOtherInstance;
    // A stop signal may come at any step (one that shows a box runs the
    // signal's handling inside the box's loop): no step after it runs.
    if (Ending()) return Start::kStopped;
    ShowWindow();
    SetSettingsPath();
    SetProtectionKey();
    SetPythonSearchPath();
    StartInterpreter();
    if (Ending()) return Start::kStopped;
    ImportModule();
    if (Ending()) return Start::kStopped;
    CreateUpdateLock();
    ConnectControls();
    LoadSettings(window_, Process().settingsPath);
    return Start::kRunning;
}

void Application::HideWindow() { window_.hide(); }

bool Application::CheckSingleInstance() {
    if (lockFile_.empty()) {
        // Without a usable runtime folder the instance runs unguarded rather
        // than not at all.
        const std::optional<std::string> lockFile = InstanceLock::DefaultLockFile();
        if (!lockFile) return true;
        lockFile_ = *lockFile;
    }
    // An instance still ending (it is gone within kEndingBound) is waited
    // for; one that runs is not.
    return lock_.AcquireAfterEndingInstance(lockFile_, kEndingBound + std::chrono::seconds(1)) !=
           InstanceLock::Result::kOtherInstance;
}

void Application::ShowWindow() {
    QObject::connect(&window_, &MainWindow::closeRequested, &window_,
                     [this] { OnCloseRequested(); });
    window_.show();
    // The log as the window starts with it, so a terminal shows the same.
    EchoLogEntry(window_.FieldText(control::kLog));
}

void Application::SetSettingsPath() {
    Process().settingsPath = files::SettingsPath(programFolder_);
    RemoveStaleSaveTemporaries(Process().settingsPath);
}

// The program refuses to start when the configured key cannot be read, so
// main reads it once and hands it over: a key file that changes or vanishes
// after that check must not leave the program with another key.
void Application::SetProtectionKey() {
    if (givenProtectionKey_) {
        Process().protectionKey = std::move(*givenProtectionKey_);
        givenProtectionKey_.reset();
        return;
    }
    Process().protectionKey = ReadProtectionKey().key;
}

void Application::SetPythonSearchPath() {
    // File names stay the file system's bytes: never through GBK.
    Process().pythonSearchPath = files::StartupSearchPath(programFolder_);
}

void Application::StartInterpreter() {
    ShowFatalErrorBoxes(window_);
    pybridge::SetRuntimeLibraryPath(pybridge::RuntimeLibraryPathIn(programFolder_));
    FinaliseOnWindowThreadWhenReady(window_, *objects_.pythonHost);
    // A failed start is not looked at: the error handler has shown why, the
    // bridge then refuses every call, and the passes log their failure.
    static_cast<void>(objects_.pythonHost->Initialize(Process().pythonSearchPath, {},
                                                      MakePythonErrorHandler(window_)));
}

void Application::ImportModule() {
    pybridge::PythonGuard guard;
    *objects_.module = pybridge::ImportModule("velmora");
}

void Application::CreateUpdateLock() {
    updateLock_ = std::make_unique<update::PassScheduler>([this] { RunPass(); });
    QObject::connect(&window_, &MainWindow::updatePassRequested, &window_, [this] {
        // Refused only while a pass already waits to run: that pass reads the
        // fields after this trigger, so it does what this one would.
        static_cast<void>(updateLock_->StartUpdatePass());
    });
}

void Application::RunPass() {
    WindowPassPort port(window_);
    update::HttpAddressPage page(*objects_.httpClient);
    update::SourceAddressReader reader(page);
    update::ModuleRecordSetter setter(*objects_.module);
    lastPassOutcome_ =
        update::RunUpdatePass(port, reader, setter,
                              {Process().settingsPath, Process().protectionKey}, passState_)
            .outcome;
}

void Application::ConnectControls() {
    QObject::connect(&window_, &MainWindow::saveResolutionRequested, &window_, [this] {
        // A failed save has put its reason at the top of the log already.
        static_cast<void>(SaveResolutionSettings(window_, Process().settingsPath));
    });
    QObject::connect(&window_, &MainWindow::saveKeysRequested, &window_, [this] {
        SaveKeyFields(window_, Process().settingsPath, Process().protectionKey);
    });
    QObject::connect(&window_, &MainWindow::addRecordRequested, &window_,
                     [this] { AddFurtherRecord(window_, Process().settingsPath); });
    QObject::connect(&window_, &MainWindow::editRecordRequested, &window_,
                     [this] { EditFurtherRecord(window_, Process().settingsPath); });
    QObject::connect(&window_, &MainWindow::removeRecordRequested, &window_,
                     [this] { RemoveFurtherRecord(window_, Process().settingsPath); });
    // Records added by a settings command meanwhile show when the page does.
    QObject::connect(&window_, &MainWindow::settingsPageShown, &window_,
                     [this] { ShowFurtherRecords(window_, Process().settingsPath); });
}

void Application::OnCloseRequested() {
    BeginBoundedEnding();
    lock_.MarkEnding();
}

void Application::OnStopSignal() {
    // Boxes first: one may hold start-up or a pass inside its own loop.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QDialog*>(widget); box && box->isVisible()) box->reject();
    }
    window_.close();
    QCoreApplication::exit(0);  // every loop, the boxes' nested ones too
}

void Application::ExitRoutine() {
    BeginBoundedEnding();
    lock_.MarkEnding();
    window_.SetTimerPeriod(0);
    QObject::disconnect(&window_, &MainWindow::updatePassRequested, nullptr, nullptr);
    if (updateLock_) {
        http::HttpClient* client = objects_.httpClient.get();
        const bool passesEnded =
            updateLock_->Shutdown([client] { client->Abort(); },
                                  [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); },
                                  std::chrono::steady_clock::now() + kPassShutdownBound);
        if (!passesEnded) {
            // The pass is inside a call nothing aborts. Ending the process
            // ends it too; the settings file is only ever replaced whole, so
            // nothing is lost, and the instance lock goes with the process.
            // Entries not written by then are lost with the process either way.
            static_cast<void>(FlushLogEcho(std::chrono::milliseconds(200)));
            EndProcessNow(0);
        }
    }
    // No pass can run any more: a new instance may start.
    lock_.Release();
    // Fixed order: the settings path, the HTTP client, the protection key,
    // the module object, the interpreter host (which finalises the
    // interpreter), the bridge's own buffers.
    Process().settingsPath.clear();
    objects_.httpClient.reset();
    explicit_bzero(Process().protectionKey.data(), Process().protectionKey.size());
    Process().protectionKey.clear();
    objects_.module.reset();
    objects_.pythonHost.reset();
    Process().pythonSearchPath.clear();
}

}  // namespace corvane::app
