// tsan_planted_races <case>: one race of ours, reached through Qt, that
// ThreadSanitizer must report (the program then exits with TSan's exit
// code), or with `handed-off` the same hand-off done right, which must not.
//
//   queued      a worker thread posts work to the main thread's event loop
//               and then writes what that work reads
//   qthread     a QThread and the main thread both write one value
//   handed-off  the worker writes only before posting

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "sync/HandOff.h"

namespace {

// Plain, unguarded: every race below is on it.
int shared = 0;

// The work posted to the main thread, as the window's front posts it. It
// waits until the worker has written, through a relaxed atomic that orders
// nothing for TSan (nor for the language), so that its read always comes
// after the write and never after anything that orders the two.
void PostReadingShared(QObject& receiver, const std::atomic<bool>& written, int& seen) {
    QMetaObject::invokeMethod(&receiver, corvane::sync::HandedOff([&written, &seen] {
        while (!written.load(std::memory_order_relaxed)) {
            std::this_thread::yield();
        }
        seen = shared;
        QCoreApplication::quit();
    }),
                              Qt::QueuedConnection);
}

int QueuedCall(QCoreApplication& app, bool writeAfterPosting) {
    QObject receiver;
    std::atomic<bool> written{false};
    int seen = -1;
    std::thread worker([&] {
        if (!writeAfterPosting) shared = 1;
        PostReadingShared(receiver, written, seen);
        if (writeAfterPosting) shared = 2;
        written.store(true, std::memory_order_relaxed);
    });
    app.exec();
    worker.join();
    return seen >= 0 ? 0 : 1;
}

int QThreadWrites() {
    QThread* thread = QThread::create([] { shared = 1; });
    thread->start();
    shared = 2;
    thread->wait();
    delete thread;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const char* which = argc > 1 ? argv[1] : "";
    if (std::strcmp(which, "queued") == 0) return QueuedCall(app, true);
    if (std::strcmp(which, "handed-off") == 0) return QueuedCall(app, false);
    if (std::strcmp(which, "qthread") == 0) return QThreadWrites();
    std::fprintf(stderr, "usage: %s queued|qthread|handed-off\n", argv[0]);
    return 2;
}
