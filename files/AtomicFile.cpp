/*
 * Replaces a file by filling a uniquely named temporary beside it and renaming that over the
 * target, and removes temporaries that dead writers left behind. The temporary's name carries the
 * writer's process id, which ReplaceTemporaryWriter parses back out. RemoveStaleTemporaries takes
 * the in-process mutex and then the folder lock before it decides which temporaries are orphaned.
 */
#include "files/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/FileLock.h"

namespace corvane::files {
namespace {

constexpr std::string_view kTemporaryMark = ".saving-";

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A zero-byte write sets EIO, so the caller's errno-based reason still names an error.
            if (n == 0) errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TemporaryPrefix(const std::string& targetName) {
    return "." + targetName + std::string(kTemporaryMark);
}

// Signal 0 only probes: EPERM means the process exists under another user, so it still counts as
// running.
bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The rename would replace a link rather than write through it, but the save
// would then silently cut the link, or take another user's file from them:
// both are refused with a reason instead.
WriteResult CheckReplaceable(const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        return errno == ENOENT ? WriteResult::Done() : WriteResult::FromErrno(errno);
    }
    if (S_ISLNK(st.st_mode)) return WriteResult::Failed(std::string(kIsLinkReason));
    if (st.st_uid != ::geteuid()) return WriteResult::Failed(std::string(kOtherUsersReason));
    return WriteResult::Done();
}

}  // namespace

WriteResult WriteResult::FromErrno(int error) {
    const char* text = ::strerrordesc_np(error);
    return Failed(text != nullptr ? text : "error " + std::to_string(error));
}

std::mutex& SettingsFileMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string WriteTarget(const std::string& path) { return path; }

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

FolderLock::FolderLock(const std::string& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // If the open fails, fd_ stays invalid and held_ stays true, so Held() lets the caller go on
    // with nothing locked.
    if (!fd_) return;
    switch (LockWithin(fd_.Get(), true)) {
        case LockTaken::kLocked:
            return;
        case LockTaken::kUnsupported:
            // Closing the descriptor makes Locked() false while Held() stays true.
            fd_.Reset();
            return;
        case LockTaken::kTimedOut:
            // The descriptor stays open but unlocked, so Held() and Locked() are both false.
            held_ = false;
            return;
    }
}

WriteResult ReplaceFile(const std::string& target, std::string_view content, mode_t mode,
                        Durability durability) {
    const bool synced = durability == Durability::kSynced;
    if (WriteResult replaceable = CheckReplaceable(target); !replaceable) return replaceable;
    const std::string folder = FolderOf(target);
    // Example: the target /x/a.ini in process 1234 gives /x/.a.ini.saving-1234-XXXXXX, and
    // mkostemp replaces the six X's. A target at the root avoids a double slash.
    std::string temp = (folder == "/" ? "/" : folder + "/") + TemporaryPrefix(BaseName(target)) +
                       std::to_string(::getpid()) + "-XXXXXX";

    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return WriteResult::FromErrno(errno);
    int error = 0;
    // The permission bits are set before any content goes in. The first failing step's errno is
    // kept, and a close error counts only when nothing failed earlier.
    if (::fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), content) ||
        (synced && ::fsync(fd.Get()) != 0)) {
        error = errno;
    }
    if (const int closed = fd.Close(); closed != 0 && error == 0) error = closed;
    // The rename happens only after a clean write and close, so the target never holds partial
    // content. On any failure the temporary is unlinked instead.
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return WriteResult::FromErrno(error);
    }
    if (!synced) return WriteResult::Done();
    // The rename itself reaches the disk with the folder.
    const UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd) ::fsync(dirFd.Get());
    return WriteResult::Done();
}

pid_t ReplaceTemporaryWriter(std::string_view name, std::string_view targetName) {
    const std::string prefix = TemporaryPrefix(std::string(targetName));
    if (!name.starts_with(prefix)) return 0;
    name.remove_prefix(prefix.size());
    // <pid>-XXXXXX
    const std::size_t dash = name.find('-');
    // Example: with targetName a.ini, the name .a.ini.saving-1234-aB3xYz leaves 1234-aB3xYz. The
    // dash is at 4 with six characters after it, so 1234 is returned.
    if (dash == std::string_view::npos || dash == 0 || name.size() - dash - 1 != 6) return 0;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
    // Every character before the dash must be a digit, and the pid must be positive.
    if (ec != std::errc() || end != name.data() + dash || pid <= 0) return 0;
    return pid;
}

int RemoveStaleTemporaries(const std::string& settingsPath) {
    if (settingsPath.empty()) return 0;
    const std::string target = WriteTarget(settingsPath);
    const std::string folder = FolderOf(target);
    const std::string targetName = BaseName(target);

    std::lock_guard<std::mutex> inProcess(SettingsFileMutex());
    const FolderLock lock(folder);
    // Another process kept the lock for the whole wait, so its temporaries may be live and nothing
    // is touched.
    if (!lock.Held()) return 0;

    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t writer = ReplaceTemporaryWriter(entry->d_name, targetName);
        if (writer == 0) continue;
        // With a real lock held, no writer in another process can be mid-replace, so every match
        // is stale. Without one, only this process's own temporaries and those of processes that
        // no longer run are taken.
        if (lock.Locked() || writer == ::getpid() || !ProcessRuns(writer)) {
            stale.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);

    int removed = 0;
    const UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) return 0;
    for (const std::string& name : stale) {
        struct stat st {};
        // Each name is checked again through the folder descriptor without following links, and
        // only regular files are unlinked.
        if (::fstatat(dirFd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && ::unlinkat(dirFd.Get(), name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace corvane::files
