#pragma once

// The front with a window: the main window with its three pages, its boxes
// and its timer. The first record's settings are what the fields show, as
// loaded at start-up and edited since; the log is the box on the first page
// (and standard output).

#include <QLocalServer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <string>

#include "app/Front.h"
#include "app/window/DesktopNotifier.h"
#include "app/window/MainWindow.h"
#include "app/window/StatusPanel.h"
#include "app/window/WindowPassPort.h"
#include "notify/PassObserver.h"

namespace corvane::app {

// Follows the passes: the status panel above the log shows the status, and
// the records' events show as desktop notifications.
class WindowFront : public Front, public notify::PassObserver {
public:
    // Needs the QApplication.
    WindowFront();

    [[nodiscard]] FrontKind Kind() const override { return FrontKind::kWindow; }
    void Post(std::function<void()> task) override;
    int Run() override;
    void ServePosted() override;
    void Hide() override { window_.hide(); }
    // A second start's request (SecondStartSocket) brings the window forward.
    void ListenForSecondStarts(const std::string& lockFile) override;
    // Sets up the tray; the window itself shows at Start, as the settings
    // say (not at all with "启动时最小化" and a tray).
    void Show(std::function<void()> closeRequested) override;
    pybridge::ErrorHandler PythonErrorHandler() override;
    void ShowFatalErrors() override;
    // Also wires the save buttons and the further records' buttons, and
    // shows the window.
    void Start(const std::string& settingsPath, const text::Text& protectionKey,
               PassTriggers triggers) override;
    update::PassWindow& PassPort() override { return port_; }
    void StopTriggers() override;
    void Close() override;

    // On the pass's thread: handed to the window's thread.
    void PassEnded(const status::Status& status,
                   const std::vector<notify::RecordEvent>& events) override;

    MainWindow& Window() { return window_; }
    // The tray icon, when the desktop has a tray.
    QSystemTrayIcon* Tray() const { return tray_.get(); }
    // Shows the window, brought to the front.
    void BringForward();
    StatusPanel& Panel() { return *panel_; }
    DesktopNotifier& Notifier() { return notifier_; }

private:
    void ConnectControls(const std::string& settingsPath, const text::Text& protectionKey);
    void SetUpTray();
    void AnswerSecondStart();

    MainWindow window_;
    WindowPassPort port_{window_};
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> trayMenu_;
    std::unique_ptr<QLocalServer> secondStarts_;
    bool hiddenNoticeShown_ = false;
    StatusPanel* panel_;  // the window's child
    // Through the tray where it shows messages.
    DesktopNotifier notifier_{[this] { return Tray(); }};
};

}  // namespace corvane::app
