#pragma once

// One QApplication for the whole test program, made on first use.

#include <QApplication>

namespace corvane::app::testing {

inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace corvane::app::testing
