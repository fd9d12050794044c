#pragma once

// Child processes a test starts (fixture servers, the program under test)
// end with the test: a test that dies, even by SIGKILL, leaves none behind
// to hold CTest's output pipe open.

#include <QProcess>

namespace corvane::testkit {

// Call before process.start(): the child gets SIGKILL when this process
// ends, and does not start at all when this process is already gone.
void EndWithThisProcess(QProcess& process);

}  // namespace corvane::testkit
