// The in-place rewrite: the whole content after every write whatever the
// file held before, the same refusals as the replace, and no reader or
// killed writer ever left with part of one content and part of another.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/InPlaceFile.h"
#include "files/ReadFile.h"
#include "files/tests/RefusedTargets.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace corvane::files {
namespace {

using testkit::ReadFile;
using testkit::WriteFile;

// An INI text of `lines` lines, each telling `tag` and its number.
std::string Lines(char tag, int lines) {
    std::string text = "[status]\n";
    for (int n = 0; n < lines; ++n) {
        text += std::string("key") + tag + std::to_string(n) + "=" + std::string(40, tag) + "\n";
    }
    return text;
}

// What a reader may find: one of the contents, at most followed by blank lines.
bool OneWholeContent(const std::string& found, const std::vector<std::string>& contents) {
    for (const std::string& content : contents) {
        if (found.compare(0, content.size(), content) == 0 &&
            found.find_first_not_of('\n', content.size()) == std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A writer in a process of its own, rewriting the file with each content in
// turn until it is killed.
class LoopingWriter {
public:
    LoopingWriter(const std::string& target, const std::vector<std::string>& contents) {
        pid_ = ::fork();
        if (pid_ != 0) return;
        for (std::size_t n = 0;; n = (n + 1) % contents.size()) {
            if (!RewriteInPlace(target, contents[n], 0600)) ::_exit(1);
        }
    }
    ~LoopingWriter() { Kill(); }
    LoopingWriter(const LoopingWriter&) = delete;
    LoopingWriter& operator=(const LoopingWriter&) = delete;

    bool Started() const { return pid_ > 0; }
    // Kills the writer wherever it is; false when it had ended on its own (a failed write).
    bool Kill() {
        if (pid_ <= 0) return true;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status);
    }

private:
    pid_t pid_ = -1;
};

class InPlaceFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder_.Path().empty()); }
    testkit::TempFolder folder_{"inplacefile"};
    const std::string target_ = folder_ / "status.ini";
    const std::string elsewhere_ = folder_ / "elsewhere.ini";
};

TEST_F(InPlaceFileTest, TheFileHoldsExactlyTheNewContentWhateverItHeldBefore) {
    const std::string content = Lines('a', 10);
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file
        mode_t mode;
    };
    const std::string shorter = Lines('b', 3), longer = Lines('c', 30), same = Lines('d', 10);
    const Case cases[] = {
        {"no file yet", nullptr, 0},
        {"a longer file", longer.c_str(), 0600},
        {"a shorter file", shorter.c_str(), 0600},
        {"a file of the same length", same.c_str(), 0600},
        {"a file others may read", shorter.c_str(), 0644},
        {"an empty file", "", 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ino_t before = 0;
        if (c.before != nullptr) {
            ASSERT_TRUE(WriteFile(target_, c.before));
            ASSERT_EQ(chmod(target_.c_str(), c.mode), 0);
            before = Inode(target_);
        }
        ASSERT_TRUE(RewriteInPlace(target_, content, 0600));
        EXPECT_EQ(ReadFile(target_), content);
        struct stat written {};
        ASSERT_EQ(stat(target_.c_str(), &written), 0);
        EXPECT_EQ(written.st_mode & 07777, 0600u);
        if (c.before != nullptr) {
            EXPECT_EQ(written.st_ino, before) << "not rewritten in place";
        }
        EXPECT_EQ(Names(folder_.Path()), std::vector<std::string>{"status.ini"});
        folder_.Empty();
    }
}

TEST_F(InPlaceFileTest, ALinkOrAnotherUsersFileIsRefusedAsAReplaceRefusesIt) {
    std::vector<refusal::RefusedTarget> cases = refusal::RefusedTargets(target_, elsewhere_);
    // Too long to go in place: refused all the same.
    cases.push_back(refusal::RefusedTargets(target_, elsewhere_,
                                            "theirs\n" + std::string(2 * kInPlaceLimit, '\n'))
                        .back());
    cases.back().name = "another user's long file";
    for (const refusal::RefusedTarget& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) continue;
        c.make();
        struct stat before {};
        ASSERT_EQ(lstat(target_.c_str(), &before), 0);
        const std::string beforeContent = ReadFile(target_);

        const WriteResult result = RewriteInPlace(target_, Lines('a', 3), 0600);
        EXPECT_FALSE(result);
        EXPECT_EQ(result.reason, c.reason);

        struct stat after {};
        ASSERT_EQ(lstat(target_.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(ReadFile(target_), beforeContent);
        EXPECT_FALSE(testkit::Exists(elsewhere_) && ReadFile(elsewhere_) != "theirs\n");
        folder_.Empty();
    }
}

TEST_F(InPlaceFileTest, WhatCannotGoInPlaceIsReplacedWhole) {
    const std::string small = Lines('a', 3);
    const std::string large = Lines('b', 200);
    ASSERT_GT(large.size(), kInPlaceLimit);

    // Growing past the limit, then back below it from a file past it.
    ASSERT_TRUE(RewriteInPlace(target_, small, 0600));
    ASSERT_TRUE(RewriteInPlace(target_, large, 0600));
    EXPECT_EQ(ReadFile(target_), large);
    ASSERT_TRUE(RewriteInPlace(target_, small, 0600));
    EXPECT_EQ(ReadFile(target_), small);
    EXPECT_EQ(Names(folder_.Path()), std::vector<std::string>{"status.ini"});
    // Small again: in place from now on.
    const ino_t inode = Inode(target_);
    ASSERT_TRUE(RewriteInPlace(target_, Lines('c', 5), 0600));
    EXPECT_EQ(Inode(target_), inode);

    // A second name of the file keeps what it held.
    ASSERT_EQ(link(target_.c_str(), elsewhere_.c_str()), 0);
    ASSERT_TRUE(RewriteInPlace(target_, small, 0600));
    EXPECT_EQ(ReadFile(target_), small);
    EXPECT_EQ(ReadFile(elsewhere_), Lines('c', 5));
}

TEST_F(InPlaceFileTest, AReaderNeverFindsPartOfOneContentAndPartOfAnother) {
    // Lengths that differ, so each write either grows the file or pads and cuts it.
    const std::vector<std::string> contents = {Lines('a', 5), Lines('b', 70), Lines('c', 30)};
    ASSERT_LE(contents[1].size(), kInPlaceLimit);
    ASSERT_TRUE(RewriteInPlace(target_, contents[0], 0600));
    LoopingWriter writer(target_, contents);
    ASSERT_TRUE(writer.Started());

    ReadOptions options;
    options.waitForWriter = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int reads = 0;
    while (std::chrono::steady_clock::now() < until) {
        std::string found;
        ASSERT_EQ(ReadWholeFile(target_, found, options), FileRead::kRead);
        ASSERT_TRUE(OneWholeContent(found, contents)) << "after " << reads << " reads:\n" << found;
        ++reads;
    }
    EXPECT_TRUE(writer.Kill()) << "the writer failed";
}

TEST_F(InPlaceFileTest, AKilledWriterLeavesOneWholeContent) {
    const std::vector<std::string> contents = {Lines('a', 5), Lines('b', 70), Lines('c', 30)};
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(RewriteInPlace(target_, contents[0], 0600));
        LoopingWriter writer(target_, contents);
        ASSERT_TRUE(writer.Started());
        // Anywhere in its first several hundred writes.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + 37 * round));
        ASSERT_TRUE(writer.Kill()) << "the writer failed";
        const std::string found = ReadFile(target_);
        ASSERT_TRUE(OneWholeContent(found, contents)) << found;
        // What the next write makes of it.
        ASSERT_TRUE(RewriteInPlace(target_, contents[2], 0600));
        ASSERT_EQ(ReadFile(target_), contents[2]);
    }
}

}  // namespace
}  // namespace corvane::files
