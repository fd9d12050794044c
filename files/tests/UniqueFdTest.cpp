// The owning file descriptor: it closes exactly what it owns, once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files/UniqueFd.h"

namespace corvane::files {
namespace {

// fcntl with F_GETFD fails with -1 on a number that is not an open descriptor, so this tells open
// from closed without changing the descriptor.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// O_CLOEXEC keeps the test's descriptors out of any child process.
int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFdTest, ClosesWhatItOwnsWhenItGoes) {
    int raw = -1;
    {
        const UniqueFd fd(OpenNull());
        raw = fd.Get();
        ASSERT_TRUE(fd);
        EXPECT_TRUE(IsOpen(raw));
    }
    // No other open happens between the scope's end and this check, so the number cannot have been
    // handed out again.
    EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueFdTest, MoveHandsOwnershipOverAndAssignmentClosesTheOldOne) {
    UniqueFd a(OpenNull());
    UniqueFd b(OpenNull());
    const int rawA = a.Get();
    const int rawB = b.Get();
    b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), rawA);
    // Move assignment closes b's own descriptor before it takes over a's.
    EXPECT_FALSE(IsOpen(rawB));
    EXPECT_TRUE(IsOpen(rawA));

    UniqueFd c(std::move(b));
    EXPECT_FALSE(b);
    EXPECT_EQ(c.Get(), rawA);
}

TEST(UniqueFdTest, ReleaseKeepsItOpenAndCloseTellsTheOutcomeOnce) {
    UniqueFd fd(OpenNull());
    const int raw = fd.Release();
    EXPECT_FALSE(fd);
    EXPECT_TRUE(IsOpen(raw));

    UniqueFd again(raw);
    EXPECT_EQ(again.Close(), 0);
    EXPECT_FALSE(IsOpen(raw));
    EXPECT_EQ(again.Close(), 0);  // nothing left to close
}

TEST(UniqueFdTest, ResetKeepsTheErrnoOfTheFailureBeforeIt) {
    UniqueFd fd(OpenNull());
    // errno is set by hand before Reset; the close that Reset makes must leave it as it was.
    errno = ENOSPC;
    fd.Reset();
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(fd);
}

}  // namespace
}  // namespace corvane::files
