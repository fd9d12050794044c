// The program's entry: the window, start-up, the event loop and exit.

#include <QApplication>
#include <csignal>

#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/ProcessObjects.h"
#include "app/StopSignals.h"

int main(int argc, char** argv) {
    // A closed terminal or pipe must not end the program while it logs.
    std::signal(SIGPIPE, SIG_IGN);
    corvane::app::DisableCoreDumps();
    corvane::app::InstallStopSignals();
    corvane::app::EnterProgramFolder();

    QApplication qapp(argc, argv);
    corvane::app::ProcessObjects objects = corvane::app::ProcessObjects::Create();
    corvane::app::MainWindow window;
    corvane::app::Application app(window, objects, corvane::pybridge::ProgramFolder());
    if (app.StartUp() != corvane::app::Application::Start::kRunning) {
        app.ExitRoutine();
        return 0;
    }
    const int status = qapp.exec();
    app.ExitRoutine();
    return status;
}
