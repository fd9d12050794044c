#include "app/window/WindowFront.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>

#include "app/Application.h"
#include "app/RunLog.h"
#include "app/window/PythonErrorBox.h"
#include "app/window/SettingsOperations.h"
#include "status/Status.h"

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
    QMetaObject::invokeMethod(&window_, std::move(task), Qt::QueuedConnection);
}

int WindowFront::Run() { return QApplication::exec(); }

void WindowFront::ServePosted() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

void WindowFront::Show(std::function<void()> closeRequested) {
    QObject::connect(&window_, &MainWindow::closeRequested, &window_, std::move(closeRequested));
    window_.show();
    // The log as the window starts with it, so a terminal shows the same.
    EchoLogEntry(window_.FieldText(control::kLog));
}

pybridge::ErrorHandler WindowFront::PythonErrorHandler() { return MakePythonErrorHandler(window_); }

void WindowFront::ShowFatalErrors() { ShowFatalErrorBoxes(window_); }

void WindowFront::Start(const std::string& settingsPath, std::function<void()> startPass) {
    QObject::connect(&window_, &MainWindow::updatePassRequested, &window_, std::move(startPass));
    ConnectControls();
    // What the last run knew, until this run's first pass ends.
    if (auto kept = status::ReadStatusFile(status::StatusPathFor(settingsPath)))
        panel_->ShowLastRunStatus(*kept);
    LoadSettings(window_, settingsPath);
}

// The settings path and the protection key are the process's, set by
// start-up before this runs.
void WindowFront::ConnectControls() {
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

void WindowFront::StopTriggers() {
    window_.SetTimerPeriod(0);
    QObject::disconnect(&window_, &MainWindow::updatePassRequested, nullptr, nullptr);
}

void WindowFront::Close() {
    // Boxes first: one may hold start-up or a pass inside its own loop.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QDialog*>(widget); box && box->isVisible()) box->reject();
    }
    window_.close();
    QCoreApplication::exit(0);  // every loop, the boxes' nested ones too
}

}  // namespace corvane::app
