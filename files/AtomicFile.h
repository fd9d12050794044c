#pragma once

// Replacing a file atomically, and clearing away what a killed writer left
// behind: the settings file and the cookie file are both written this way.
//
// A replace writes the new content to a temporary file next to the target,
// named "." + the target's name + ".saving-" + the writer's process id + "-"
// + six random characters (owner read/write only), flushes it to disk and
// renames it over the target. While it does so it holds an exclusive lock
// (flock) on the target's folder, so writers of several processes (the
// program and a settings command) take turns, and a temporary that exists
// while nobody holds that lock belongs to a writer that was killed.

#include <sys/types.h>

#include <mutex>
#include <string>
#include <string_view>

#include "files/UniqueFd.h"

namespace corvane::files {

// What a write did: ok, or a short reason fit for the run log (the system's
// error text, never a value or a path).
struct [[nodiscard]] WriteResult {
    bool ok = false;
    std::string reason;
    explicit operator bool() const { return ok; }

    static WriteResult Done() { return {true, {}}; }
    static WriteResult Failed(std::string reason) { return {false, std::move(reason)}; }
    // The English text of an errno value, the same under every locale.
    static WriteResult FromErrno(int error);
};

// Why a save refuses its target.
inline constexpr std::string_view kIsLinkReason = "the file is a symbolic link";
inline constexpr std::string_view kOtherUsersReason = "the file belongs to another user";

// Serialises every read and write of a settings file within this process.
std::mutex& SettingsFileMutex();

// The file a write replaces: `path` itself. A symbolic link there is never
// followed (ReplaceFile refuses it): whoever can write the folder could
// otherwise aim a save, perhaps one run by root, at any other file.
std::string WriteTarget(const std::string& path);

// An exclusive lock on a folder, shared by every process that writes a
// settings file there, and released when the lock object goes. Waits a bounded time for another
// holder. Where the folder cannot be opened or the file system has no such locks, nothing is locked
// and Held() is still true (writes then rely on the rename alone); Held() is false only when
// another process kept the lock all that time.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    [[nodiscard]] bool Held() const { return held_; }
    // True when a lock is really held (not merely unavailable).
    [[nodiscard]] bool Locked() const { return fd_.Valid() && held_; }

private:
    UniqueFd fd_;
    bool held_ = true;
};

// The folder part of path ("." when it has none), without a trailing slash
// unless it is "/".
std::string FolderOf(const std::string& path);

// Whether a replace waits for the disk. Settings and cookies must survive a
// power cut whole; a file the program rewrites after every pass from what it
// knows (the status) needs only the rename's atomicity, and syncing it every
// few minutes for months would be most of a quiet pass's cost.
enum class Durability { kSynced, kRenameOnly };

// Replaces target by a file holding content, with the given permission bits,
// through a temporary and a rename. The caller holds the folder's lock.
// Refused, with nothing written, when target is a symbolic link or a file of
// another user (the replace would hand that user's file to this one).
WriteResult ReplaceFile(const std::string& target, std::string_view content, mode_t mode,
                        Durability durability = Durability::kSynced);

// The writer's process id when `name` (a name within a folder) is a
// temporary of a replace of the file named `targetName`, else 0.
pid_t ReplaceTemporaryWriter(std::string_view name, std::string_view targetName);

// Removes the temporaries that killed writers left next to the settings file
// at settingsPath (a symbolic link there is not followed).
// Under the folder's lock no live writer has a temporary, so all go; where
// the file system has no such locks, only those whose writer is this process
// or no longer runs. When another process keeps the lock, nothing is
// removed. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& settingsPath);

}  // namespace corvane::files
