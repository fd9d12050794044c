#pragma once

// The program's run with either front, from what the front needs first to
// the exit routine: the same sequence for the window and for the terminal.

#include <functional>
#include <memory>

#include "app/Front.h"
#include "text/TextCodec.h"

namespace corvane::app {

struct FrontRun {
    char* programName = nullptr;  // argv[0]: the command line the front's toolkit sees
    text::Text protectionKey;     // read and checked before the run
    bool once = false;            // --once: one pass that checks every record, then the end
};

// What the front needs before anything else of the run exists (the window:
// its QApplication), kept until the run's end; `argc` outlives it. May be
// empty.
using MakeFrontGround = std::function<std::shared_ptr<void>(int& argc, char** argv)>;
// Makes the front, once its ground and the process-wide objects exist.
using MakeFront = std::function<std::unique_ptr<Front>()>;

// The front's ground, the process-wide objects (in their order), the front,
// start-up, the event loop and the exit routine; the objects end as the run
// returns, before the front and its ground. Returns the exit status: 0,
// also for a stop signal and for a start beside a running instance; --once
// 0 when the pass set or found its records, 1 when it failed, 2 when another
// instance runs. Stop signals must be installed (InstallStopSignals).
[[nodiscard]] int RunFront(FrontRun run, const MakeFrontGround& makeGround,
                           const MakeFront& makeFront);

}  // namespace corvane::app
