/*
 * Rewrites a small file through its own descriptor instead of a rename. Anything that cannot be
 * rewritten in place goes to ReplaceFile under the folder's lock. RewriteInPlace opens without
 * following links and checks the owner, type, link count and both sizes. It then takes the file's
 * own exclusive lock, fixes the mode, writes from offset 0 and cuts.
 */
#include "files/InPlaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/FileLock.h"
#include "files/UniqueFd.h"

namespace corvane::files {
namespace {

WriteResult ReplaceUnderFolderLock(const std::string& target, std::string_view content,
                                   mode_t mode) {
    const FolderLock lock(FolderOf(target));
    // Held() is false only when another process kept the folder lock for the whole wait; a file
    // system without such locks still proceeds.
    if (!lock.Held()) return WriteResult::Failed("the folder is locked by another writer");
    return ReplaceFile(target, content, mode, Durability::kRenameOnly);
}

// Why open refused the file, in ReplaceFile's words where they apply.
WriteResult OpenRefusal(const std::string& target, int error) {
    // O_NOFOLLOW refuses a link at the last part of the path, dangling or not.
    if (error == ELOOP) return WriteResult::Failed(std::string(kIsLinkReason));
    struct stat st {};
    // A permission refusal on a file owned by someone else gets the same words ReplaceFile would
    // use.
    if ((error == EACCES || error == EPERM) && ::lstat(target.c_str(), &st) == 0 &&
        st.st_uid != ::geteuid()) {
        return WriteResult::Failed(std::string(kOtherUsersReason));
    }
    return WriteResult::FromErrno(error);
}

bool WriteWhole(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // pwrite at the running offset writes from byte 0 whatever the descriptor's file position.
        const ssize_t n =
            ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

WriteResult RewriteInPlace(const std::string& target, std::string_view content, mode_t mode) {
    // O_NONBLOCK: a FIFO put there must not hold the writer up.
    UniqueFd fd(::open(target.c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode));
    if (!fd) return OpenRefusal(target, errno);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return WriteResult::FromErrno(errno);
    if (st.st_uid != ::geteuid()) return WriteResult::Failed(std::string(kOtherUsersReason));
    const std::size_t oldSize = static_cast<std::size_t>(st.st_size);
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || content.size() > kInPlaceLimit ||
        oldSize > kInPlaceLimit) {
        // The descriptor is closed before the fallback; a file that O_CREAT has just made is then
        // replaced like any other.
        fd.Reset();
        return ReplaceUnderFolderLock(target, content, mode);
    }

    // Only a timeout refuses; a file system without such locks is written anyway.
    if (LockWithin(fd.Get(), true) == LockTaken::kTimedOut) {
        return WriteResult::Failed("the file is locked by another process");
    }
    if ((st.st_mode & 07777) != mode && ::fchmod(fd.Get(), mode) != 0) {
        return WriteResult::FromErrno(errno);
    }
    std::string padded;
    std::string_view written = content;
    if (content.size() < oldSize) {
        padded.reserve(oldSize);
        padded.append(content);
        // Example: with an old size of 100 and 60 bytes of content, one write puts 60 bytes plus
        // 40 line ends, then the file is cut to 60.
        padded.append(oldSize - content.size(), '\n');
        written = padded;
    }
    if (!WriteWhole(fd.Get(), written)) return WriteResult::FromErrno(errno);
    if (content.size() < oldSize &&
        ::ftruncate(fd.Get(), static_cast<off_t>(content.size())) != 0) {
        return WriteResult::FromErrno(errno);
    }
    // Closing also lets readers waiting for the lock go on.
    if (const int closed = fd.Close(); closed != 0) return WriteResult::FromErrno(closed);
    return WriteResult::Done();
}

}  // namespace corvane::files
