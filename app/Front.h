#pragma once

// What start-up, the passes and the exit routine need from the front the
// program runs with: the window (app/window, Qt Widgets, loaded only when it
// opens) or the terminal (app/terminal, no GUI toolkit: --headless, --once).
// Every call comes on the front's thread, the one that runs start-up, the
// event loop and the exit routine, unless it says otherwise.

#include <chrono>
#include <functional>
#include <string>

#include "app/FrontKind.h"
#include "pybridge/PythonHost.h"
#include "text/TextCodec.h"
#include "update/PassPorts.h"

namespace corvane::app {

// How a front starts passes.
struct PassTriggers {
    // Starts a pass now (refused while one already waits). Any thread.
    std::function<void()> startPass;
    // Starts a pass every `period` from now on, timed on the pass thread
    // itself (zero: none), for a front that has nothing of its own to do at
    // a tick. Any thread.
    std::function<void(std::chrono::milliseconds period)> repeatPasses;
};

class Front {
public:
    virtual ~Front() = default;

    [[nodiscard]] virtual FrontKind Kind() const = 0;

    // Runs `task` on the front's thread, after what was posted before it.
    // Any thread.
    virtual void Post(std::function<void()> task) = 0;
    // The front's event loop, until Close ends it; its status.
    virtual int Run() = 0;
    // Runs what was posted meanwhile: the exit routine waits on the front's
    // thread for a pass that may need it.
    virtual void ServePosted() = 0;

    // This is the running instance, holding the lock on `lockFile`: a front
    // that a second start may bring forward listens for it now.
    virtual void ListenForSecondStarts(const std::string& /*lockFile*/) {}

    // Before the single-instance check: nothing of the front shows.
    virtual void Hide() = 0;
    // This is the running instance: the front shows, and the log as it
    // starts goes to standard output too. `closeRequested` runs whenever the
    // front is asked to close, before it closes (closing is never refused).
    virtual void Show(std::function<void()> closeRequested) = 0;

    // The interpreter's error handler: shows the exception's text, then shuts
    // the interpreter down for the rest of the run. Called on the thread the
    // error happened on.
    virtual pybridge::ErrorHandler PythonErrorHandler() = 0;
    // Shows a missing runtime library or function besides standard error.
    virtual void ShowFatalErrors() = 0;

    // Start-up's last step: wires the front's triggers (a timer, a button) to
    // `triggers`, loads the settings (the start-up entry, the timer period)
    // and starts the first pass. `protectionKey` lives as long as the run's
    // process-wide objects.
    virtual void Start(const std::string& settingsPath, const text::Text& protectionKey,
                       PassTriggers triggers) = 0;

    // What the passes read their inputs from and write the log to; used on
    // the passes' own threads.
    virtual update::PassWindow& PassPort() = 0;

    // No trigger starts a pass any more: the timer stops.
    virtual void StopTriggers() = 0;

    // Closes the front as its close button would (`closeRequested` runs),
    // every open box with it, and leaves every event loop.
    virtual void Close() = 0;
};

}  // namespace corvane::app
