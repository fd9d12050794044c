// What a replace refuses to touch: a symbolic link at the target (it would
// otherwise be written through, or cut) and another user's file (it would be
// handed to this user). Whoever can write the folder must not be able to aim
// a save, perhaps one run by root, at another file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/AtomicFile.h"
#include "files/tests/RefusedTargets.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace corvane::files {
namespace {

using testkit::ReadFile;
using testkit::WriteFile;

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder_.Path().empty()); }
    testkit::TempFolder folder_{"atomicfile"};
    const std::string target_ = folder_ / "velmora.ini";
    const std::string elsewhere_ = folder_ / "elsewhere.ini";
};

TEST_F(AtomicFileTest, ALinkOrAnotherUsersFileIsRefusedAndLeftAsItWas) {
    for (const refusal::RefusedTarget& c : refusal::RefusedTargets(target_, elsewhere_)) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) continue;
        c.make();
        struct stat before {};
        ASSERT_EQ(lstat(target_.c_str(), &before), 0);

        const WriteResult result = ReplaceFile(target_, "[Config]\nIP=1.2.3.4\n", 0600);
        EXPECT_FALSE(result);
        EXPECT_EQ(result.reason, c.reason);

        struct stat after {};
        ASSERT_EQ(lstat(target_.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(ReadFile(target_),
                  S_ISLNK(before.st_mode) && !testkit::Exists(elsewhere_) ? "" : "theirs\n");
        folder_.Empty();
    }
}

TEST_F(AtomicFileTest, EitherDurabilityReplacesTheWholeFileAndLeavesNoTemporary) {
    for (const Durability durability : {Durability::kSynced, Durability::kRenameOnly}) {
        SCOPED_TRACE(durability == Durability::kSynced ? "synced" : "rename only");
        ASSERT_TRUE(WriteFile(target_, "[Config]\nIP=1.1.1.1\nold=line\n"));
        ASSERT_EQ(chmod(target_.c_str(), 0644), 0);

        EXPECT_TRUE(ReplaceFile(target_, "[Config]\nIP=1.2.3.4\n", 0600, durability));
        EXPECT_EQ(ReadFile(target_), "[Config]\nIP=1.2.3.4\n");
        struct stat written {};
        ASSERT_EQ(stat(target_.c_str(), &written), 0);
        EXPECT_EQ(written.st_mode & 07777, 0600u);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"velmora.ini"});
        folder_.Empty();
    }
}

TEST_F(AtomicFileTest, StaleTemporariesAreLookedForBesideTheLinkNotItsTarget) {
    // A link in a folder someone else can write must not send the clean-up
    // (perhaps run by root) into another folder.
    const std::string other = folder_ / "other";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(other + "/real.ini", "x\n"));
    const std::string stale = other + "/.real.ini.saving-999999999-abcdef";
    ASSERT_TRUE(WriteFile(stale, "y\n"));
    ASSERT_EQ(symlink((other + "/real.ini").c_str(), target_.c_str()), 0);
    EXPECT_EQ(RemoveStaleTemporaries(target_), 0);
    EXPECT_TRUE(testkit::Exists(stale));
}

}  // namespace
}  // namespace corvane::files
