#pragma once

// How the process ends when asked to: SIGINT, SIGTERM and SIGHUP at any
// moment (start-up, an open box, a pass that never returns), and a bound on
// how long the ending may take once it has begun.
//
// The handlers only write a byte to a pipe; a watcher thread of its own reads
// it, so a signal is seen even while the front's thread is busy or inside a
// modal box's loop.

#include <chrono>
#include <functional>
#include <optional>

namespace corvane::app {

// How long the process may take to end once a stop signal has arrived or the
// exit has begun; past it the process ends at once with status 0.
inline constexpr std::chrono::milliseconds kEndingBound{4500};

// The first code of the program's own (main.cpp runs it before any library's
// initialisation): from here on a stop signal is only remembered, and
// unblocked if the starting process had blocked it, until main decides what
// it does. Async-signal-safe.
void CatchEarlyStopSignals();

// For what ends by a stop signal as any command does (the settings commands,
// --help): the signals' default action again, and one that came already ends
// the process now, by that signal.
void LeaveStopSignalsToTheSystem();

// Installs the handlers and starts the watcher. Call once, early in main,
// before anything can open a box. Until a stop handler is set, a stop signal
// ends the process at once (status 0): nothing that outlives it exists yet.
// A signal CatchEarlyStopSignals remembered counts as one arriving now.
void InstallStopSignals();

// What a stop signal does: `handler` runs on the watcher thread and must only
// hand the work over (e.g. post it to the front's thread). Empty: end at once.
// Setting a handler waits for a running one to return.
void SetStopHandler(std::function<void()> handler);

// True once a stop signal has arrived or the ending has begun.
[[nodiscard]] bool Ending();

// True once a stop signal has arrived (not for an ordinary close).
[[nodiscard]] bool StopSignalled();

// Marks the ending as begun and, when the watcher runs, arms the bound: the
// process is gone kEndingBound after the first call, whatever still runs.
// Without InstallStopSignals (in tests) it does nothing.
void BeginBoundedEnding();

// When the bound armed by BeginBoundedEnding runs out; none before it (or
// without InstallStopSignals).
[[nodiscard]] std::optional<std::chrono::steady_clock::time_point> EndingDeadline();

// Ends the process now with `status`, skipping every destructor and exit
// handler: for an ending that must not wait for a thread still at work.
[[noreturn]] void EndProcessNow(int status);

// No core dump of this process: its memory holds keys.
void DisableCoreDumps();

}  // namespace corvane::app
