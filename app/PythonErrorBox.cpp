#include "app/PythonErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <cstdio>

#include "app/StopSignals.h"

namespace corvane::app {
namespace {

QString FromGbk(const text::Text& text) { return QString::fromStdString(text::GbkToUtf8(text)); }

void ShowBox(MainWindow& window, const text::Text& message) {
    window.RunOnWindowThread([&window, &message] {
        // Also on the terminal: on a virtual display nobody may see the box.
        std::fprintf(stderr, "错误: %s\n", text::GbkToUtf8(message).c_str());
        std::fflush(stderr);
        if (Ending()) return;  // no box may hold up the program's end
        QMessageBox box(QMessageBox::Warning, QStringLiteral("错误"), FromGbk(message),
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
            target.data(), [&host] { host.Finalize(); }, Qt::QueuedConnection);
    });
}

void ShowFatalErrorBoxes(MainWindow& window) {
    QPointer<MainWindow> target(&window);
    pybridge::SetFatalErrorHook([target](const text::Text& message) {
        if (target.isNull() || QApplication::instance() == nullptr) return;
        target->RunOnWindowThread([&target, &message] {
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Corvane"), FromGbk(message),
                            QMessageBox::Ok, target.data());
            box.exec();
        });
    });
}

}  // namespace corvane::app
