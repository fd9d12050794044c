#include "files/FileLock.h"

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace corvane::files {
namespace {

constexpr auto kLockWait = std::chrono::seconds(2);
constexpr auto kLockPoll = std::chrono::milliseconds(5);

}  // namespace

LockTaken LockWithin(int fd, bool exclusive) {
    const int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    std::chrono::steady_clock::time_point deadline{};
    for (;;) {
        if (::flock(fd, operation) == 0) return LockTaken::kLocked;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return LockTaken::kUnsupported;
        // The clock is read only when the lock is busy: the usual case costs one call.
        const auto now = std::chrono::steady_clock::now();
        if (deadline == std::chrono::steady_clock::time_point{}) deadline = now + kLockWait;
        if (now >= deadline) return LockTaken::kTimedOut;
        std::this_thread::sleep_for(kLockPoll);
    }
}

}  // namespace corvane::files
