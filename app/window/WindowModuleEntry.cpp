// The window module's entry (app/WindowModule.h): the program's run with the
// window front, on a QApplication.

#include <QApplication>
#include <memory>

#include "app/RunFront.h"
#include "app/WindowModule.h"
#include "app/window/WindowFront.h"

extern "C" __attribute__((visibility("default"))) int corvane_run_window(
    corvane::app::FrontRun* run) {
    return corvane::app::RunFront(
        std::move(*run),
        [](int& argc, char** argv) { return std::make_shared<QApplication>(argc, argv); },
        [] { return std::make_unique<corvane::app::WindowFront>(); });
}

// The entry's name and type as the executable looks them up.
static_assert(std::is_same_v<decltype(&corvane_run_window), corvane::app::WindowEntry>);
