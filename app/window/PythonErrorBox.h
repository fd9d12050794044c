#pragma once

// What the window does with a Python error and with a missing runtime: a box
// owned by the main window, shown on the window's thread whichever thread ran
// into the error.

#include "app/window/MainWindow.h"
#include "pybridge/PythonHost.h"

namespace corvane::app {

// The interpreter's error handler: shows the exception's text in the box
// captioned "错误" (the calling thread waits until the operator closes it),
// then shuts the interpreter down for the rest of the run.
pybridge::ErrorHandler MakePythonErrorHandler(MainWindow& window);

// A missing runtime library or function: the same box with the fatal
// error's text, before the program ends.
void ShowFatalErrorBoxes(MainWindow& window);

}  // namespace corvane::app
