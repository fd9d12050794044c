#pragma once

// The window front lives in a module of its own, Profiles/dll/<name>, the
// one part of the program that links Qt Widgets (and so Qt Gui, the fonts and
// a platform plugin): only opening the window loads it, and the terminal
// front, the settings commands and the executable never map them.
//
// The module holds the window front alone. Everything both fronts share
// (start-up and exit, the passes, the run log's copy on standard output, the
// stop signals, the settings) it takes from the executable, which exports
// them: each process-wide value exists once, whichever front runs.

#include <string>

#include "app/RunFront.h"

namespace corvane::app {

// The module's entry: runs the program with the window front (RunFront).
inline constexpr char kWindowEntryName[] = "corvane_run_window";
using WindowEntry = int (*)(FrontRun* run);

// The module's file below `programFolder` (R/Profiles/dll/<name>).
[[nodiscard]] std::string WindowModulePath(const std::string& programFolder);

// Loads the module below `programFolder` and runs the window front. When it
// cannot be loaded, says why on standard error and returns 1.
[[nodiscard]] int RunWindowFront(FrontRun run, const std::string& programFolder);

}  // namespace corvane::app
