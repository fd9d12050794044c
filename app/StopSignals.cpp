#include "app/StopSignals.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <optional>
#include <thread>

#include "app/RunLog.h"
#include "sync/OwningLock.h"

namespace corvane::app {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

int signalPipe[2] = {-1, -1};
// The first stop signal that came before InstallStopSignals, or 0.
volatile std::sig_atomic_t earlySignal = 0;
std::atomic<bool> signalled{false};
std::atomic<bool> ending{false};
std::atomic<bool> watching{false};

// Shared with the watcher thread; never destroyed, so that the watcher may
// still use it while the process runs its exit handlers.
struct Watch {
    struct State {
        // Set and cleared again by each run of the program's (tests run
        // several in one process): not a value set once.
        std::function<void()> stopHandler;
        // Set by the ending's first step; later ones keep it.
        std::optional<std::chrono::steady_clock::time_point> deadline;
    };
    sync::OwningLock<State> state;
    std::condition_variable changed;  // the deadline was set
};
Watch& TheWatch() {
    static Watch* watch = new Watch;
    return *watch;
}

void RememberStopSignal(int sig) {
    if (earlySignal == 0) earlySignal = sig;
}

void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Waits for signals on the pipe; the first one hands the stop over, and from
// then on (or from BeginBoundedEnding on) the bound runs out here.
void WatchSignals() {
    for (;;) {
        char byte;
        const ssize_t n = ::read(signalPipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (signalled.exchange(true)) continue;  // a second signal changes nothing
        BeginBoundedEnding();
        // Under the lock, so that whoever set the handler cannot go away
        // while it runs.
        const auto watch = TheWatch().state.Acquire();
        if (!watch->stopHandler) EndProcessNow(0);
        watch->stopHandler();
    }
}

void WatchDeadline() {
    std::chrono::steady_clock::time_point deadline;
    {
        Watch& watch = TheWatch();
        auto state = watch.state.Acquire();
        state.Wait(watch.changed, [](const Watch::State& s) { return s.deadline.has_value(); });
        deadline = *state->deadline;
    }
    std::this_thread::sleep_until(deadline);
    // Whatever held the ending up (a pass inside the SDK, a blocked write),
    // nothing is lost by ending now: the settings file is only ever replaced
    // whole, and the kernel gives the instance lock up with the process.
    // Entries not written by then are lost with the process either way.
    static_cast<void>(FlushLogEcho(std::chrono::milliseconds(100)));
    EndProcessNow(0);
}

}  // namespace

void CatchEarlyStopSignals() {
    struct sigaction action {};
    action.sa_handler = RememberStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : kStopSignals) {
        ::sigaction(sig, &action, nullptr);
        sigaddset(&stops, sig);
    }
    // A starter that blocked them would otherwise leave the program deaf to
    // them; a signal already pending arrives here, at the handler.
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

void LeaveStopSignalsToTheSystem() {
    for (const int sig : kStopSignals) ::signal(sig, SIG_DFL);
    if (earlySignal != 0) ::raise(earlySignal);
}

void InstallStopSignals() {
    if (watching.exchange(true)) return;
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
        watching = false;
        LeaveStopSignalsToTheSystem();
        return;
    }
    std::thread(WatchSignals).detach();
    std::thread(WatchDeadline).detach();
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : kStopSignals) sigaction(sig, &action, nullptr);
    // One that came while the program started is handled as if it came now;
    // the ending counts from here, so that start-up, which may be quicker
    // than the watcher, stops before it shows anything.
    if (earlySignal != 0) {
        BeginBoundedEnding();
        OnStopSignal(earlySignal);
    }
}

void SetStopHandler(std::function<void()> handler) {
    TheWatch().state.Acquire()->stopHandler = std::move(handler);
}

bool Ending() { return ending.load(); }

bool StopSignalled() { return signalled.load(); }

void BeginBoundedEnding() {
    // Without the watcher (tests driving the window in their own process)
    // nothing is bounded and nothing is marked.
    if (!watching) return;
    ending = true;
    Watch& watch = TheWatch();
    auto state = watch.state.Acquire();
    if (state->deadline) return;
    state->deadline = std::chrono::steady_clock::now() + kEndingBound;
    watch.changed.notify_all();
}

std::optional<std::chrono::steady_clock::time_point> EndingDeadline() {
    return TheWatch().state.Acquire()->deadline;
}

void EndProcessNow(int status) { ::_exit(status); }

void DisableCoreDumps() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace corvane::app
