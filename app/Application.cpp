#include "app/Application.h"

#include <algorithm>
#include <cstdlib>

#include "app/ProtectionKeySource.h"
#include "app/RunLog.h"
#include "app/StopSignals.h"
#include "app/TimerPeriod.h"
#include "files/AtomicFile.h"
#include "files/ProgramFolder.h"
#include "http/Requester.h"
#include "pybridge/RuntimeLibrary.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"
#include "update/FailureText.h"
#include "update/HttpAddressPage.h"
#include "update/ModuleRecordSetter.h"
#include "update/SourceAddressReader.h"
#include "update/UpdatePass.h"

namespace corvane::app {

namespace {

// A shut-down that a pass's error requested finalises the interpreter on the
// front's thread, once the pass has let go of it. Until ~Application.
void FinaliseOnFrontThreadWhenReady(Front& front, pybridge::PythonHost& host) {
    pybridge::PythonHost::SetShutdownReadyCallback([&front, &host] {
        front.Post([&host] {
            // On the front's thread, outside any guard: it finalises.
            static_cast<void>(host.Finalize());
        });
    });
}

text::Text StatusNotStoredLogEntry(const std::string& reason) {
    return text::Utf8ToGbk("\u00D7 保存状态失败 -> ") +
           update::CauseWithDetail(text::Utf8ToGbk("无法写入状态文件"),
                                   text::SystemTextToText(reason)) +
           "\r\n";
}

// What the webhook's last sends may take at the end: kWebhookDrainBound, or
// less when the ending's bound would otherwise cut the log's last entries.
std::chrono::milliseconds WebhookDrainBound() {
    std::chrono::milliseconds bound = Application::kWebhookDrainBound;
    if (const auto deadline = EndingDeadline()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline - Application::kAfterWebhookReserve - std::chrono::steady_clock::now());
        bound = std::clamp(left, std::chrono::milliseconds(0), bound);
    }
    return bound;
}

}  // namespace

int OnceExitStatus(const update::PassReport& pass) {
    bool address = false;
    bool service = false;
    for (const update::RecordReport& record : pass.records) {
        if (record.outcome != update::RecordReport::Outcome::kFailed) continue;
        (record.addressUnread ? address : service) = true;
    }
    if (service) return 3;
    if (address || pass.outcome == update::PassOutcome::kFailed) return 1;
    return 0;
}

Application::Application(Front& front, ProcessObjects& objects, std::string programFolder,
                         std::string lockFile)
    : front_(front),
      objects_(objects),
      programFolder_(std::move(programFolder)),
      lockFile_(std::move(lockFile)) {
    // Failures of the webhook come from its thread; the entry is made on the
    // front's, so that the sender never waits for a front that is ending.
    webhook_ = std::make_unique<notify::WebhookSender>([this](const text::Text& entry) {
        front_.Post([this, entry] { StampedLog(front_.PassPort()).PrependToLog(entry); });
    });
    // Cleared by the destructor, before the front can go.
    SetStopHandler([this] { front_.Post([this] { OnStopSignal(); }); });
}

Application::~Application() {
    SetStopHandler({});
    pybridge::PythonHost::SetShutdownReadyCallback({});
}

Application::Start Application::StartUp() {
    front_.Hide();
    if (!CheckSingleInstance()) return Start::kOtherInstance;
    // A stop signal may come at any step (one that shows a box runs the
    // signal's handling inside the box's loop): no step after it runs.
    if (Ending()) return Start::kStopped;
    ShowFront();
    SetSettingsPath();
    SetProtectionKey();
    SetPythonSearchPath();
    StartInterpreter();
    if (Ending()) return Start::kStopped;
    ImportModule();
    if (Ending()) return Start::kStopped;
    CreateUpdateLock();
    StartFront();
    return Start::kRunning;
}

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
    const InstanceLock::Result result =
        lock_.AcquireAfterEndingInstance(lockFile_, kEndingBound + std::chrono::seconds(1));
    if (result == InstanceLock::Result::kOtherInstance) return false;
    // The settings commands say what a change does to the running instance.
    lock_.Announce(front_.Kind());
    front_.ListenForSecondStarts(lockFile_);
    return true;
}

void Application::ShowFront() {
    front_.Show([this] { OnCloseRequested(); });
}

const std::string& Application::SettingsPath() const {
    static const std::string kNone;
    const std::string* path = objects_.SettingsPath().Get();
    return path != nullptr ? *path : kNone;
}

const text::Text& Application::ProtectionKey() const {
    static const text::Text kNone;
    const WipedText* key = objects_.ProtectionKey().Get();
    return key != nullptr ? key->Text() : kNone;
}

// A run starts up once: a value that is set already stays as it is.
void Application::SetSettingsPath() {
    static_cast<void>(objects_.SettingsPath().Set(files::SettingsPath(programFolder_)));
    // What saves killed midway left beside the settings file.
    files::RemoveStaleTemporaries(SettingsPath());
    // The families' last addresses carry over from the last run.
    if (auto kept = status::ReadStatusFile(status::StatusPathFor(SettingsPath())).status) {
        status_ = std::move(*kept);
    }
}

// The program refuses to start when the configured key cannot be read, so
// main reads it once and hands it over (UseProtectionKey): a key file that
// changes or vanishes after that check must not leave the program with
// another key. Without one given, the sources are read here.
void Application::SetProtectionKey() {
    if (objects_.ProtectionKey().IsSet()) return;
    static_cast<void>(objects_.ProtectionKey().Set(WipedText(ReadProtectionKey().key)));
}

void Application::SetPythonSearchPath() {
    // File names stay the file system's bytes: never through GBK.
    static_cast<void>(objects_.PythonSearchPath().Set(files::StartupSearchPath(programFolder_)));
}

void Application::StartInterpreter() {
    front_.ShowFatalErrors();
    pybridge::SetRuntimeLibraryPath(pybridge::RuntimeLibraryPathIn(programFolder_));
    FinaliseOnFrontThreadWhenReady(front_, objects_.Host());
    // A failed start is not looked at: the error handler has shown why, the
    // bridge then refuses every call, and the passes log their failure.
    static_cast<void>(objects_.Host().Initialize(*objects_.PythonSearchPath().Get(), {},
                                                 front_.PythonErrorHandler()));
}

void Application::ImportModule() {
    pybridge::PythonGuard guard;
    objects_.VelmoraModule() = pybridge::ImportModule("velmora");
}

void Application::CreateUpdateLock() {
    updateLock_ = std::make_unique<update::PassScheduler>([this] { RunPass(); });
}

void Application::StartFront() {
    PassTriggers triggers;
    triggers.startPass = [this] {
        // Refused only while a pass already waits to run: that pass reads its
        // inputs after this trigger, so it does what this one would.
        static_cast<void>(updateLock_->StartUpdatePass());
    };
    // Refused only when no pass thread can be made, and then no pass could
    // start at all.
    triggers.repeatPasses = [this](std::chrono::milliseconds period) {
        static_cast<void>(updateLock_->RepeatEvery(period));
    };
    front_.Start(SettingsPath(), ProtectionKey(), std::move(triggers));
    // The first pass has been started; no other may follow it.
    if (endAfterFirstPass_) front_.StopTriggers();
}

void Application::RunPass() {
    http::Requester requests(objects_.Http());
    update::HttpAddressPage page(requests);
    update::SourceAddressReader reader(page);
    update::ModuleRecordSetter setter(objects_.VelmoraModule());
    StampedLog port(front_.PassPort());
    const update::PassScope scope(port);
    const update::PassReport pass =
        update::RunUpdatePass(port, reader, setter, {SettingsPath(), ProtectionKey()}, passState_);
    lastPassOutcome_ = pass.outcome;
    lastOnceStatus_ = OnceExitStatus(pass);
    AfterPass(pass, port);
    if (endAfterFirstPass_) front_.Post([this] { front_.Close(); });
}

void Application::AfterPass(const update::PassReport& pass, update::PassWindow& port) {
    const std::time_t now = std::time(nullptr);
    // The timer runs with the interval the front shows (the file's, without a window).
    std::optional<std::time_t> next;
    if (!endAfterFirstPass_) {
        const int period = TimerPeriodFromInterval(
            port.ReadInputs({settings::SettingId::kInterval})[settings::SettingId::kInterval]);
        if (period > 0) next = now + period / 1000;
    }
    status_ = status::StatusAfterPass(status_, pass, now, next);
    const files::WriteResult written =
        status::WriteStatusFile(status::StatusPathFor(SettingsPath()), status_);
    // Said once while it fails, not once per pass.
    if (!written && !statusWriteFailed_) port.PrependToLog(StatusNotStoredLogEntry(written.reason));
    statusWriteFailed_ = !written;

    const std::vector<notify::RecordEvent> events = events_.AfterPass(pass, now);
    if (!events.empty()) {
        const settings::SettingsFile file = settings::ReadSettingsFile(SettingsPath());
        const text::Text url = file.document.Get(
            settings::kConfigSection, settings::SettingOf(settings::SettingId::kWebhook).key);
        // A URL written into the file by hand is checked as --set checks it.
        const auto check = settings::SettingOf(settings::SettingId::kWebhook).check;
        if (!url.empty() && check(url).empty()) webhook_->Send(url, events);
    }
    for (notify::PassObserver* observer : observers_) observer->PassEnded(status_, events);
}

void Application::OnCloseRequested() {
    BeginBoundedEnding();
    lock_.MarkEnding();
}

void Application::OnStopSignal() { front_.Close(); }

void Application::ExitRoutine() {
    BeginBoundedEnding();
    lock_.MarkEnding();
    front_.StopTriggers();
    if (updateLock_) {
        http::HttpClient* client = &objects_.Http();
        const bool passesEnded =
            updateLock_->Shutdown([client] { client->Abort(); }, [this] { front_.ServePosted(); },
                                  std::chrono::steady_clock::now() + kPassShutdownBound);
        if (!passesEnded) {
            // The pass is inside a call nothing aborts. Ending the process
            // ends it too; the settings file is only ever replaced whole, so
            // nothing is lost, and the instance lock goes with the process.
            // Entries not written by then are lost with the process either way.
            static_cast<void>(FlushLogEcho(std::chrono::milliseconds(200)));
            EndProcessNow(0);
        }
        // What the last pass queued for the front as it ended (its log entry).
        front_.ServePosted();
    }
    // No pass can queue an event any more: those queued reach the webhook
    // (or fail as usual) before the process ends, within what is left of
    // the ending, and the sender's entries are logged.
    webhook_->Drain(WebhookDrainBound());
    front_.ServePosted();
    // No pass can run any more: a new instance may start. The process-wide
    // objects end with the run (app/ProcessObjects.h has their order).
    lock_.Release();
}

}  // namespace corvane::app
