#pragma once

// The program's run with either front, from the Qt application to the exit
// routine: the same sequence for the window and for the terminal.

#include <QCoreApplication>
#include <functional>
#include <memory>

#include "app/Front.h"
#include "text/TextCodec.h"

namespace corvane::app {

struct FrontRun {
    char* programName = nullptr;  // argv[0]: all Qt sees of the command line
    text::Text protectionKey;     // read and checked before the run
    bool once = false;            // --once: one pass that checks every record, then the end
};

// Makes the front's Qt application (QCoreApplication, or QApplication for the
// window) from the command line Qt sees; `argc` outlives it.
using MakeQtApplication = std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)>;
// Makes the front, once the Qt application and the process-wide objects exist.
using MakeFront = std::function<std::unique_ptr<Front>()>;

// The Qt application, the process-wide objects (in their order), the front,
// start-up, the event loop and the exit routine. Returns the exit status: 0,
// also for a stop signal and for a start beside a running instance; --once
// 0 when the pass set or found its records, 1 when it failed, 2 when another
// instance runs. Stop signals must be installed (InstallStopSignals).
[[nodiscard]] int RunFront(FrontRun run, const MakeQtApplication& makeApplication,
                           const MakeFront& makeFront);

}  // namespace corvane::app
