// Whole-file reads: what each kind of path gives, the size limit and what a
// secret read leaves behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "files/ReadFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace corvane::files {
namespace {

class ReadFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder_.Path().empty()); }
    testkit::TempFolder folder_{"readfile"};
};

// Each case builds its path through make, inside its own trace, and errno is cleared first so an
// expected error can only come from this call.
TEST_F(ReadFileTest, EachKindOfPathGivesItsOutcome) {
    struct Case {
        const char* name;
        std::function<std::string()> make;  // returns the path to read
        FileRead expected;
        int error;  // errno after it, 0: not looked at
    };
    const Case cases[] = {
        {"missing", [&] { return folder_ / "none"; }, FileRead::kMissing, ENOENT},
        {"below a file",
         [&] {
             // The path's parent is a plain file, so open fails with ENOTDIR, which ReadWholeFile
             // reports as kMissing.
             testkit::WriteFile(folder_ / "plain", "x");
             return folder_ / "plain/below";
         },
         FileRead::kMissing, ENOTDIR},
        {"folder", [&] { return folder_.Path(); }, FileRead::kNotRegular, 0},
        // Opening a FIFO without a writer would wait for ever.
        {"fifo",
         [&] {
             // O_NONBLOCK lets this open return at once although no writer exists; fstat then
             // shows it is not regular.
             const std::string path = folder_ / "fifo";
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             return path;
         },
         FileRead::kNotRegular, 0},
        {"device", [] { return std::string("/dev/null"); }, FileRead::kNotRegular, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All these outcomes return before ReadWholeFile clears content, so it keeps "left over";
        // the test does not check that.
        std::string content = "left over";
        errno = 0;
        EXPECT_EQ(ReadWholeFile(c.make(), content), c.expected);
        // kNotRegular sets errno to EINVAL, but those cases use 0 and it is not compared.
        if (c.error != 0) {
            EXPECT_EQ(errno, c.error);
        }
    }
}

TEST_F(ReadFileTest, ReadsEveryByteAndTheMode) {
    // Larger than one read, with NUL and high bytes.
    std::string bytes(200000, 'a');
    bytes[7] = '\0';
    bytes[100000] = '\xFF';
    const std::string path = folder_ / "big";
    ASSERT_TRUE(testkit::WriteFile(path, bytes));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    std::string content = "left over";
    mode_t mode = 0;
    // The mode is filled in only after the file passed the regular-file check.
    ASSERT_EQ(ReadWholeFile(path, content, {}, &mode), FileRead::kRead);
    EXPECT_EQ(content, bytes);
    EXPECT_TRUE(S_ISREG(mode));
    EXPECT_EQ(mode & 0777, 0640u);

    // An empty file gives one read of 0 bytes; the earlier clear is what leaves content empty.
    ASSERT_TRUE(testkit::WriteFile(path, ""));
    EXPECT_EQ(ReadWholeFile(path, content), FileRead::kRead);
    EXPECT_EQ(content, "");
}

TEST_F(ReadFileTest, LimitAllowsExactlyMaxBytesAndASecretIsNotKeptPastIt) {
    const std::string path = folder_ / "key";
    ASSERT_TRUE(testkit::WriteFile(path, "12345"));
    std::string content;
    // With maxBytes 5 the 5-byte file gives size 5, which is not above the limit.
    EXPECT_EQ(ReadWholeFile(path, content, {.maxBytes = 5}), FileRead::kRead);
    EXPECT_EQ(content, "12345");

    EXPECT_EQ(ReadWholeFile(path, content, {.maxBytes = 4}), FileRead::kTooLong);
    EXPECT_EQ(errno, EFBIG);
    // The non-secret call before this one leaves "12345" in content; the secret one wipes and
    // clears it on failure.
    EXPECT_EQ(ReadWholeFile(path, content, {.maxBytes = 4, .secret = true}), FileRead::kTooLong);
    EXPECT_EQ(content, "");

    // On success a secret read keeps what it read; only the stack buffer is wiped.
    EXPECT_EQ(ReadWholeFile(path, content, {.maxBytes = 5, .secret = true}), FileRead::kRead);
    EXPECT_EQ(content, "12345");
}

TEST_F(ReadFileTest, UnreadableFileFailsWithTheSystemsReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
    const std::string path = folder_ / "closed";
    ASSERT_TRUE(testkit::WriteFile(path, "x"));
    // Mode 0 makes open fail with EACCES, which ReadWholeFile reports as kFailed because it is
    // neither ENOENT nor ENOTDIR.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    std::string content;
    EXPECT_EQ(ReadWholeFile(path, content), FileRead::kFailed);
    EXPECT_EQ(errno, EACCES);
}

}  // namespace
}  // namespace corvane::files
