#include "tests/support/Spawn.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace corvane::testkit {

pid_t SpawnEndingWithThisProcess(const std::string& exe, char* const argv[], char* const envp[],
                                 int stdoutFd) {
    const pid_t parent = ::getpid();
    const char* path = exe.c_str();
    const pid_t child = ::fork();
    if (child != 0) return child;  // the parent, or -1
    // The child, until exec: async-signal-safe calls only (the test may run threads).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
    if (stdoutFd >= 0 && ::dup2(stdoutFd, STDOUT_FILENO) < 0) ::_exit(127);
    ::execve(path, argv, envp);
    ::_exit(127);
}

}  // namespace corvane::testkit
