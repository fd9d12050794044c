#include "app/PythonErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <atomic>
#include <cstdio>

#include "app/QtText.h"
#include "app/StopSignals.h"

namespace corvane::app {
namespace {

std::atomic<bool> boxesOnStandardErrorOnly{false};

void ShowBox(MainWindow& window, const text::Text& message) {
    window.RunOnWindowThread([&window, &message] {
        // Also on the terminal: on a virtual display nobody may see the box.
        std::fprintf(stderr, "错误: %s\n", text::GbkToUtf8(message).c_str());
        std::fflush(stderr);
        // Headless, nobody can click; once the program ends, no box may hold it up.
        if (boxesOnStandardErrorOnly.load() || Ending()) return;
        QMessageBox box(QMessageBox::Warning, QStringLiteral("错误"), QStringFromGbk(message),
                        QMessageBox::Ok, &window);
        box.exec();
    });
}

}  // namespace

pybridge::ErrorHandler MakePythonErrorHandler(MainWindow& window) {
    return [&window](const pybridge::PythonError& error) {
        ShowBox(window, error.text);
        pybridge::PythonHost::RequestShutdown();
    };
}

void FinaliseOnWindowThreadWhenReady(MainWindow& window, pybridge::PythonHost& host) {
    QPointer<MainWindow> target(&window);
    pybridge::PythonHost::SetShutdownReadyCallback([target, &host] {
        if (target.isNull()) return;
        QMetaObject::invokeMethod(
            target.data(),
            [&host] {
                // On the window's thread, outside any guard: it finalises.
                static_cast<void>(host.Finalize());
            },
            Qt::QueuedConnection);
    });
}

void ShowFatalErrorBoxes(MainWindow& window) {
    // The fatal error's text is on standard error already.
    if (boxesOnStandardErrorOnly.load()) return;
    QPointer<MainWindow> target(&window);
    pybridge::SetFatalErrorHook([target](const text::Text& message) {
        if (target.isNull() || QApplication::instance() == nullptr) return;
        target->RunOnWindowThread([&target, &message] {
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Corvane"),
                            QStringFromGbk(message), QMessageBox::Ok, target.data());
            box.exec();
        });
    });
}

void SendBoxesToStandardError() { boxesOnStandardErrorOnly.store(true); }

}  // namespace corvane::app
