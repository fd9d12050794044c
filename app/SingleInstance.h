#pragma once

// One running instance per user session: the running instance holds an
// exclusive lock on a file named after "a9" in the user's runtime folder.
// The kernel drops the lock when the process ends, however it ends.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/FrontKind.h"
#include "files/UniqueFd.h"

namespace corvane::app {

// The folder for the lock file. Whoever else can write it could take the
// lock's name first and so switch the one-instance rule off, so a folder is
// used only when it belongs to this user and nobody else can write it.
struct LockFolder {
    std::string path;     // the folder to use; empty when none may be used
    std::string refusal;  // then one line saying why and what to do
};

// `runtimeDir` (null or empty: none) when it is such a folder, else
// `fallback`, created with mode 0700 when missing; a fallback that is not a
// real folder, belongs to another user or is open to others is refused.
[[nodiscard]] LockFolder ChooseLockFolder(const char* runtimeDir, const std::string& fallback);

// ChooseLockFolder($XDG_RUNTIME_DIR, /tmp/corvane-<uid>).
[[nodiscard]] LockFolder FindLockFolder();

// FindLockFolder()'s folder, nullopt when it was refused.
[[nodiscard]] std::optional<std::string> RuntimeFolder();

class InstanceLock {
public:
    enum class Result {
        kAcquired,       // this is the running instance
        kOtherInstance,  // another process holds the lock
        kUnavailable,    // no usable lock file; the instance runs unguarded
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock on `lockFile` without waiting.
    [[nodiscard]] Result Acquire(const std::string& lockFile);
    // As Acquire, but when the holder has marked itself as ending, waits up to
    // `maxWait` for it to go: a start right after a close or a stop signal
    // runs once the old instance is gone, instead of ending silently.
    [[nodiscard]] Result AcquireAfterEndingInstance(const std::string& lockFile,
                                                    std::chrono::milliseconds maxWait);
    // Says in the held lock's file which front this instance runs, for the
    // settings commands (RunningFront).
    void Announce(FrontKind front);
    // Marks the held lock as that of an instance on its way out. The mark
    // lives in the lock file, in place of the front, and is cleared by the
    // next holder.
    void MarkEnding();
    // Gives the lock up; a new instance may then start. Safe to call twice.
    void Release();
    [[nodiscard]] bool Held() const { return fd_.Valid(); }

    // The lock file of the running instance: RuntimeFolder() + "/a9.lock".
    [[nodiscard]] static std::optional<std::string> DefaultLockFile();

    // The front of the instance holding the lock on `lockFile`, without
    // taking it; nullopt when none holds it. One that has not said (it is
    // starting, or ending) counts as the window, whose loaded settings stay.
    [[nodiscard]] static std::optional<FrontKind> RunningFront(const std::string& lockFile);

private:
    files::UniqueFd fd_;
};

// The socket beside `lockFile` on which a running window waits for a second
// start: the lock file's name with ".sock" in place of ".lock". Only the
// lock's holder listens there, so the lock folder's rules guard it too.
[[nodiscard]] std::string SecondStartSocket(const std::string& lockFile);

// What a second start sends, and what the window answers once it shows.
inline constexpr std::string_view kShowRequest = "show\n";
inline constexpr char kShownAnswer = '1';

// Asks the window of the running instance to come to the front: a plain
// AF_UNIX connection to SecondStartSocket(lockFile). True when it answered
// within `timeout`.
[[nodiscard]] bool AskRunningWindowToShow(const std::string& lockFile,
                                          std::chrono::milliseconds timeout);

}  // namespace corvane::app
