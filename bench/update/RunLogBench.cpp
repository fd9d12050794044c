// The run log in the window over 500,000 pass entries that each take a line
// of their own (setting passes): resident memory as the log fills, once it
// is full, and after "清空"; and the window thread's time per entry. Then
// 100,000 unchanged entries, which fold into one line: the memory they take
// and the time per entry. Exits 1 when the full log keeps growing, a clear
// keeps the memory, or the unchanged entries take more than 1 MB.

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
    const auto setLine = [](int i) {
        return corvane::text::Utf8ToGbk(
            "解析成功 -> 域名:example.com 主机:home 记录类型:A 记录值:198.51.100." +
            std::to_string(i % 250) + "\r\n");
    };
    const corvane::text::Text unchanged = corvane::text::Utf8ToGbk(
        "---------   IP 没有改变   ----------------- ------------- ---------------- "
        "--------------\r\n");
    const int total = 500000;
    const double atStart = ResidentMb();
    double atLimit = 0, atSettled = 0;
    std::printf("entries    resident MB\n");
    const auto began = std::chrono::steady_clock::now();
    // A pass reads a field each time; every few entries the box shows them,
    // as its timer does when passes come every few milliseconds.
    const auto pass = [&window](const corvane::text::Text& entry, int i) {
        window.PrependToLog(entry);
        window.FieldText(QStringLiteral("ip网页"));
        if (i % 20 == 0) {
            window.LogEntries();
            QCoreApplication::processEvents();
        }
    };
    for (int i = 1; i <= total; ++i) {
        pass(setLine(i), i);
        if (i == static_cast<int>(window.LogEntryLimit())) atLimit = ResidentMb();
        // The allocator settles into the full log's pattern within a few
        // times the limit; from there the memory must stay flat.
        if (i == 5 * static_cast<int>(window.LogEntryLimit())) atSettled = ResidentMb();
        if (i % 50000 == 0 || i == 10000) std::printf("%7d    %8.1f\n", i, ResidentMb());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double atEnd = ResidentMb();
    window.ClearLog();
    const double afterClear = ResidentMb();
    const int unchangedTotal = 100000;
    const auto unchangedBegan = std::chrono::steady_clock::now();
    for (int i = 1; i <= unchangedTotal; ++i) pass(unchanged, i);
    const double unchangedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - unchangedBegan).count();
    const double afterUnchanged = ResidentMb();
    // The figures go to standard error; entries still queued for standard
    // output change none of them.
    static_cast<void>(corvane::app::FlushLogEcho(std::chrono::seconds(5)));
    std::fflush(stdout);
    std::fprintf(stderr,
                 "start %.1f MB; %zu entries (full) %.1f MB; five times that %.1f MB; %d entries "
                 "%.1f MB (target <= %.1f); after clear %.1f MB (target <= %.1f)\n"
                 "window thread: %.1f us per entry\n"
                 "%d unchanged entries (one line) %.1f MB (target <= %.1f); %.1f us per entry\n",
                 atStart, window.LogEntryLimit(), atLimit, atSettled, total, atEnd, atSettled + 1.0,
                 afterClear, atLimit, seconds * 1e6 / total, unchangedTotal, afterUnchanged,
                 afterClear + 1.0, unchangedSeconds * 1e6 / unchangedTotal);
    return atEnd <= atSettled + 1.0 && afterClear <= atLimit && afterUnchanged <= afterClear + 1.0
               ? 0
               : 1;
}
