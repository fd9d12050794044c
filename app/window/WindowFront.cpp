#include "app/window/WindowFront.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QLocalSocket>
#include <QMenu>

#include "app/Application.h"
#include "app/RunLog.h"
#include "app/SingleInstance.h"
#include "app/window/ProgramIcon.h"
#include "app/window/PythonErrorBox.h"
#include "app/window/SettingsOperations.h"
#include "status/Status.h"
#include "sync/HandOff.h"

namespace corvane::app {
namespace {

// On the log page, right above the log.
StatusPanel* PlaceStatusPanel(MainWindow& window) {
    auto* log = window.findChild<QWidget*>(QString::fromUtf16(control::kLog));
    auto* panel = new StatusPanel(log->parentWidget());
    if (auto* layout = qobject_cast<QBoxLayout*>(log->parentWidget()->layout())) {
        layout->insertWidget(layout->indexOf(log), panel);
    }
    return panel;
}

}  // namespace

WindowFront::WindowFront() : panel_(PlaceStatusPanel(window_)) {}

void WindowFront::PassEnded(const status::Status& status,
                            const std::vector<notify::RecordEvent>& events) {
    Post([this, status, events] {
        panel_->ShowStatus(status);
        notifier_.Show(events);
    });
}

void WindowFront::Post(std::function<void()> task) {
    QMetaObject::invokeMethod(&window_, sync::HandedOff(std::move(task)), Qt::QueuedConnection);
}

int WindowFront::Run() { return QApplication::exec(); }

void WindowFront::ServePosted() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

void WindowFront::Show(std::function<void()> closeRequested) {
    QObject::connect(&window_, &MainWindow::closeRequested, &window_, std::move(closeRequested));
    SetUpTray();
    // The window shows once Start has read whether it starts minimized: shown
    // now, it would flash up before hiding.
    // The log as the window starts with it, so a terminal shows the same.
    EchoLogEntry(window_.FieldText(control::kLog));
}

pybridge::ErrorHandler WindowFront::PythonErrorHandler() { return MakePythonErrorHandler(window_); }

void WindowFront::ShowFatalErrors() { ShowFatalErrorBoxes(window_); }

void WindowFront::Start(const std::string& settingsPath, const text::Text& protectionKey,
                        PassTriggers triggers) {
    // The window's own timer starts the passes: it shows when the next one is due.
    QObject::connect(&window_, &MainWindow::updatePassRequested, &window_,
                     std::move(triggers.startPass));
    ConnectControls(settingsPath, protectionKey);
    // What the last run knew, until this run's first pass ends.
    if (auto kept = status::ReadStatusFile(status::StatusPathFor(settingsPath)).status)
        panel_->ShowLastRunStatus(*kept);
    LoadSettings(window_, settingsPath);
    if (window_.FieldText(control::kStartMinimized).empty()) {
        window_.show();
    } else if (!tray_) {
        // On the task bar; with a tray, only its icon shows.
        window_.showMinimized();
    }
}

void WindowFront::SetUpTray() {
    if (tray_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
    tray_ = std::make_unique<QSystemTrayIcon>(ProgramIcon());
    tray_->setToolTip(QStringLiteral("Corvane"));
    trayMenu_ = std::make_unique<QMenu>();
    trayMenu_->addAction(QStringLiteral("显示窗口"), &window_, [this] { BringForward(); });
    trayMenu_->addAction(QStringLiteral("手动更新"), &window_,
                         [this] { window_.StartUpdatePass(); });
    trayMenu_->addSeparator();
    trayMenu_->addAction(QStringLiteral("退出"), &window_, [this] { window_.CloseForGood(); });
    tray_->setContextMenu(trayMenu_.get());
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, &window_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) BringForward();
                     });
    tray_->show();
    // Closing the window leaves the program running in the tray.
    window_.SetHideOnClose(true);
    QObject::connect(&window_, &MainWindow::hiddenOnClose, &window_, [this] {
        if (hiddenNoticeShown_) return;
        hiddenNoticeShown_ = true;
        tray_->showMessage(QStringLiteral("Corvane 仍在运行"),
                           QStringLiteral("窗口已隐藏到托盘, 自动更新照常进行. "
                                          "从托盘图标的菜单选择 \"退出\" 可结束程序."),
                           ProgramIcon());
    });
}

void WindowFront::BringForward() {
    window_.showNormal();
    window_.raise();
    window_.activateWindow();
}

void WindowFront::ListenForSecondStarts(const std::string& lockFile) {
    const QString path = QString::fromStdString(SecondStartSocket(lockFile));
    secondStarts_ = std::make_unique<QLocalServer>();
    secondStarts_->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours: a socket left there was a dead holder's.
    QLocalServer::removeServer(path);
    if (!secondStarts_->listen(path)) {
        const std::string line = "corvane: 无法监听第二次启动的请求 (" +
                                 secondStarts_->errorString().toStdString() + ")\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    QObject::connect(secondStarts_.get(), &QLocalServer::newConnection, &window_,
                     [this] { AnswerSecondStart(); });
    // A window on its way out is brought forward by nobody.
    QObject::connect(&window_, &MainWindow::closeRequested, &window_,
                     [this] { secondStarts_->close(); });
}

void WindowFront::AnswerSecondStart() {
    while (QLocalSocket* socket = secondStarts_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, &window_, [this, socket] {
            // Anything but the request, or more than it, is not answered.
            if (socket->bytesAvailable() > 64) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine()) return;
            const QByteArray request = socket->readLine();
            if (request.toStdString() == kShowRequest) {
                BringForward();
                socket->write(QByteArray(1, kShownAnswer));
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

// The key is not copied: it stays where it is wiped at the end.
void WindowFront::ConnectControls(const std::string& settingsPath,
                                  const text::Text& protectionKey) {
    QObject::connect(&window_, &MainWindow::saveResolutionRequested, &window_,
                     [this, settingsPath] {
                         // A failed save has put its reason at the top of the log already.
                         static_cast<void>(SaveResolutionSettings(window_, settingsPath));
                     });
    QObject::connect(&window_, &MainWindow::saveKeysRequested, &window_,
                     [this, settingsPath, &protectionKey] {
                         SaveKeyFields(window_, settingsPath, protectionKey);
                     });
    QObject::connect(&window_, &MainWindow::addRecordRequested, &window_,
                     [this, settingsPath] { AddFurtherRecord(window_, settingsPath); });
    QObject::connect(&window_, &MainWindow::editRecordRequested, &window_,
                     [this, settingsPath] { EditFurtherRecord(window_, settingsPath); });
    QObject::connect(&window_, &MainWindow::removeRecordRequested, &window_,
                     [this, settingsPath] { RemoveFurtherRecord(window_, settingsPath); });
    // Records added by a settings command meanwhile show when the page does.
    QObject::connect(&window_, &MainWindow::settingsPageShown, &window_,
                     [this, settingsPath] { ShowFurtherRecords(window_, settingsPath); });
}

void WindowFront::StopTriggers() {
    window_.SetTimerPeriod(0);
    QObject::disconnect(&window_, &MainWindow::updatePassRequested, nullptr, nullptr);
}

void WindowFront::Close() {
    // Boxes first: one may hold start-up or a pass inside its own loop.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QDialog*>(widget); box && box->isVisible()) box->reject();
    }
    window_.CloseForGood();
    QCoreApplication::exit(0);  // every loop, the boxes' nested ones too
}

}  // namespace corvane::app
