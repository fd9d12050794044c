#pragma once

// Taking a flock on an open file or folder, waiting a bounded time for
// another holder: a write or read it guards takes microseconds, so only a
// stopped or stuck process holds such a lock longer.

namespace corvane::files {

enum class LockTaken {
    kLocked,
    kUnsupported,  // the file system has no such locks (some network file systems)
    kTimedOut,     // another process kept the lock all the time waited
};

// flock(fd, LOCK_EX) when `exclusive`, else LOCK_SH, polled for about two
// seconds.
LockTaken LockWithin(int fd, bool exclusive);

}  // namespace corvane::files
