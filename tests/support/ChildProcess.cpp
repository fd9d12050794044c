#include "tests/support/ChildProcess.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace corvane::testkit {

void EndWithThisProcess(QProcess& process) {
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        // Runs in the child between fork and exec: async-signal-safe calls only.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
    });
}

}  // namespace corvane::testkit
