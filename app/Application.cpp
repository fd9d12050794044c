#include "app/Application.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QPushButton>
#include <cstdlib>
#include <cstring>

#include "app/MainWindow.h"
#include "app/PythonErrorBox.h"
#include "app/RunLog.h"
#include "app/SettingsOperations.h"
#include "app/WindowPassPort.h"
#include "update/HttpAddressPage.h"
#include "update/ModuleRecordSetter.h"
#include "update/UpdatePass.h"

namespace corvane::app {

ProcessValues& Process() {
    static ProcessValues values;
    return values;
}

bool EnterProgramFolder() {
    const std::string folder = pybridge::ProgramFolder();
    return !folder.empty() && ::chdir(folder.c_str()) == 0;
}

std::string SettingsPathFor(const std::string& programFolder) {
    return (programFolder == "/" ? std::string() : programFolder) + "/Profiles/velmora.ini";
}

text::Text ProtectionKeyFromEnvironment() {
    const char* value = std::getenv("CORVANE_PROTECTION_KEY");
    if (value == nullptr || *value == '\0') return "q4";
    return text::SystemTextToText(value);
}

Application::Application(MainWindow& window, ProcessObjects& objects, std::string programFolder,
                         std::string lockFile)
    : window_(window),
      objects_(objects),
      programFolder_(std::move(programFolder)),
      lockFile_(std::move(lockFile)) {}

Application::Start Application::StartUp() {
    HideWindow();
    if (!CheckSingleInstance()) return Start::kOtherInstance;
    ShowWindow();
    SetSettingsPath();
    SetProtectionKey();
    SetPythonSearchPath();
    StartInterpreter();
    ImportModule();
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
    return lock_.Acquire(lockFile_) != InstanceLock::Result::kOtherInstance;
}

void Application::ShowWindow() {
    window_.SetCloseHandler([this] { OnCloseRequested(); });
    window_.show();
    // The log as the window starts with it, so a terminal shows the same.
    EchoLogEntry(window_.FieldText(QStringLiteral("编辑框1")));
}

void Application::SetSettingsPath() {
    Process().settingsPath = SettingsPathFor(programFolder_);
    RemoveStaleSaveTemporaries(Process().settingsPath);
}

void Application::SetProtectionKey() { Process().protectionKey = ProtectionKeyFromEnvironment(); }

void Application::SetPythonSearchPath() {
    Process().pythonSearchPath =
        pybridge::StartupSearchPath(text::SystemTextToText(programFolder_));
}

void Application::StartInterpreter() {
    ShowFatalErrorBoxes(window_);
    pybridge::SetRuntimeLibraryPath(pybridge::RuntimeLibraryPathIn(programFolder_));
    FinaliseOnWindowThreadWhenReady(window_, *objects_.pythonHost);
    objects_.pythonHost->Initialize(Process().pythonSearchPath, {},
                                    MakePythonErrorHandler(window_));
}

void Application::ImportModule() {
    pybridge::PythonGuard guard;
    *objects_.module = pybridge::ImportModule("velmora");
}

void Application::CreateUpdateLock() {
    updateLock_ = std::make_unique<update::PassScheduler>([this] { RunPass(); });
    window_.SetUpdatePassStarter([this] { updateLock_->StartUpdatePass(); });
}

void Application::RunPass() {
    WindowPassPort port(window_);
    update::HttpAddressPage page(*objects_.httpClient);
    update::ModuleRecordSetter setter(*objects_.module);
    lastPassOutcome_ = update::RunUpdatePass(
        port, page, setter, {Process().settingsPath, Process().protectionKey}, passState_);
}

void Application::ConnectControls() {
    auto* save = window_.findChild<QPushButton*>(QStringLiteral("按钮5"));
    QObject::connect(save, &QPushButton::clicked, &window_,
                     [this] { SaveResolutionSettings(window_, Process().settingsPath); });
    auto* saveKeys = window_.findChild<QPushButton*>(QStringLiteral("按钮6"));
    QObject::connect(saveKeys, &QPushButton::clicked, &window_, [this] {
        SaveKeyFields(window_, Process().settingsPath, Process().protectionKey);
    });
}

void Application::OnCloseRequested() { lock_.Release(); }

void Application::ExitRoutine() {
    window_.SetTimerPeriod(0);
    window_.SetUpdatePassStarter({});
    lock_.Release();
    if (updateLock_) {
        http::HttpClient* client = objects_.httpClient.get();
        updateLock_->Shutdown([client] { client->Abort(); },
                              [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
    }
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
