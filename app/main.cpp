// The program's entry: the window, start-up, the event loop and exit.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>

#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/ProcessObjects.h"

namespace {

int signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGINT, SIGTERM and SIGHUP close the window, so the program ends through
// its ordinary close path and exit routine.
void CloseWindowOnStopSignals(corvane::app::MainWindow& window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
        window.close();
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // A closed terminal or pipe must not end the program while it logs.
    std::signal(SIGPIPE, SIG_IGN);
    corvane::app::EnterProgramFolder();

    QApplication qapp(argc, argv);
    corvane::app::ProcessObjects objects = corvane::app::ProcessObjects::Create();
    corvane::app::MainWindow window;
    corvane::app::Application app(window, objects, corvane::pybridge::ProgramFolder());
    CloseWindowOnStopSignals(window);
    if (app.StartUp() == corvane::app::Application::Start::kOtherInstance) {
        app.ExitRoutine();
        return 0;
    }
    const int status = qapp.exec();
    app.ExitRoutine();
    return status;
}
