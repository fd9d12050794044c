#pragma once

// The program's icon (packaging/corvane.svg), drawn here at the sizes a
// window title and a tray ask for: no image plugin is needed to show it.

#include <QIcon>

namespace corvane::app {

QIcon ProgramIcon();

}  // namespace corvane::app
