#pragma once

// Starts a program as a child that ends with this test process (SIGKILL when
// this process ends, however it ends), so that a test that dies leaves no
// program running.

#include <sys/types.h>

#include <string>

namespace corvane::testkit {

// Runs `exe` with `argv` and `envp` (null-terminated); its standard output
// goes to `stdoutFd` when that is not negative. The child's pid, or -1.
pid_t SpawnEndingWithThisProcess(const std::string& exe, char* const argv[], char* const envp[],
                                 int stdoutFd = -1);

}  // namespace corvane::testkit
