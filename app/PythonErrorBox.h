#pragma once

// What the program does with a Python error and with a missing runtime: a
// box owned by the main window, shown on the window's thread whichever thread
// ran into the error.

#include "app/MainWindow.h"
#include "pybridge/PythonHost.h"

namespace corvane::app {

// The interpreter's error handler: shows the exception's text in the box
// captioned "错误" (the calling thread waits until the operator closes it),
// then shuts the interpreter down for the rest of the run.
pybridge::ErrorHandler MakePythonErrorHandler(MainWindow& window);

// Has the interpreter finalised on the window's thread once a shut-down
// requested from a worker's error has let go of the interpreter.
void FinaliseOnWindowThreadWhenReady(MainWindow& window, pybridge::PythonHost& host);

// A missing runtime library or function: the same box with the fatal
// error's text, before the program ends.
void ShowFatalErrorBoxes(MainWindow& window);

// Without a display nobody could close a box: from the call on, every box's
// text goes to standard error only and nothing waits. The error handler's
// other effects stay; a fatal error still ends the program with status 1.
void SendBoxesToStandardError();

}  // namespace corvane::app
