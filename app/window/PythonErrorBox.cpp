/*
 * Turns Python errors and fatal runtime failures into modal boxes owned by the main window. The
 * interpreter's error handler writes the text to stderr as UTF-8 and, unless the program is
 * ending, shows a warning box through RunOnWindowThread; it then asks the Python host to shut
 * down. The fatal hook holds the window through a QPointer and does nothing once the window is
 * gone or no QApplication exists.
 */
#include "app/window/PythonErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <cstdio>

#include "app/StopSignals.h"
#include "app/window/QtText.h"

namespace corvane::app {
namespace {

void ShowBox(MainWindow& window, const text::Text& message) {
    window.RunOnWindowThread([&window, &message] {
        // Also on the terminal: on a virtual display nobody may see the box.
        std::fprintf(stderr, "错误: %s\n", text::GbkToUtf8(message).c_str());
        std::fflush(stderr);
        // Once the program ends, no box may hold it up.
        if (Ending()) return;
        QMessageBox box(QMessageBox::Warning, QStringLiteral("错误"), QStringFromGbk(message),
                        QMessageBox::Ok, &window);
        box.exec();
    });
}

}  // namespace

pybridge::ErrorHandler MakePythonErrorHandler(MainWindow& window) {
    return [&window](const pybridge::PythonError& error) {
        ShowBox(window, error.text);
        // Every error leads to a shutdown request, whatever its text; the request is made after
        // ShowBox returns.
        pybridge::PythonHost::RequestShutdown();
    };
}

void ShowFatalErrorBoxes(MainWindow& window) {
    // A QPointer becomes null when the window is destroyed, so a hook that fires late can tell the
    // window no longer exists.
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

}  // namespace corvane::app
