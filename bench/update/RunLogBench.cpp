// The run log in the window over 500,000 pass entries: resident memory as the
// log fills, once it is full, and after "清空"; and the window thread's time
// per entry. Exits 1 when the full log keeps growing or a clear keeps the
// memory.

#include <malloc.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/RunLog.h"
#include "app/window/MainWindow.h"

namespace {

double ResidentMb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    corvane::app::MainWindow window;
    window.show();
    window.AppendToLog(corvane::app::StartupLogEntry("1"));
    const corvane::text::Text unchanged = corvane::text::Utf8ToGbk(
        "---------   IP 没有改变   ----------------- ------------- ---------------- "
        "--------------\r\n");
    const int total = 500000;
    const double atStart = ResidentMb();
    double atLimit = 0, atTwiceLimit = 0;
    std::printf("entries    resident MB\n");
    const auto began = std::chrono::steady_clock::now();
    for (int i = 1; i <= total; ++i) {
        window.PrependToLog(unchanged);
        // A pass reads a field each time; every few entries the box shows
        // them, as its timer does when passes come every few milliseconds.
        window.FieldText(QStringLiteral("ip网页"));
        if (i % 20 == 0) {
            window.LogEntries();
            QCoreApplication::processEvents();
        }
        if (i == static_cast<int>(window.LogEntryLimit())) atLimit = ResidentMb();
        if (i == 2 * static_cast<int>(window.LogEntryLimit())) atTwiceLimit = ResidentMb();
        if (i % 50000 == 0 || i == 10000) std::printf("%7d    %8.1f\n", i, ResidentMb());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double atEnd = ResidentMb();
    window.ClearLog();
    const double afterClear = ResidentMb();
    // The figures go to standard error; entries still queued for standard
    // output change none of them.
    static_cast<void>(corvane::app::FlushLogEcho(std::chrono::seconds(5)));
    std::fflush(stdout);
    std::fprintf(stderr,
                 "start %.1f MB; %zu entries (full) %.1f MB; twice that %.1f MB; %d entries "
                 "%.1f MB (target <= %.1f); after clear %.1f MB (target <= %.1f)\n"
                 "window thread: %.1f us per entry\n",
                 atStart, window.LogEntryLimit(), atLimit, atTwiceLimit, total, atEnd,
                 atTwiceLimit + 1.0, afterClear, atLimit, seconds * 1e6 / total);
    return atEnd <= atTwiceLimit + 1.0 && afterClear <= atLimit ? 0 : 1;
}
