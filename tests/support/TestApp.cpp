/*
 * Builds the QApplication once, on the heap, with static argc and argv that outlive it.
 */
#include "tests/support/TestApp.h"

namespace corvane::testkit {

QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "corvane-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace corvane::testkit
