/*
 * Checks where ReadProtectionKey takes the protection key from and how it fails. The cases fix the
 * precedence: a named file, then a descriptor, then a credentials folder, then the
 * CORVANE_PROTECTION_KEY value, and finally the default 'q4' when nothing is set. A chosen source
 * that fails ends the search with an error instead of falling through. KeyEnvironment saves the
 * four variables when a test starts and restores them when it ends, so each case sets only those
 * it needs.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "app/ProtectionKeySource.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

using namespace corvane::app;
using namespace corvane::testkit;

namespace {

// The environment values the key may come from, restored afterwards.
class KeyEnvironment {
public:
    // Only variables that are present are saved. Absent ones stay empty, so the destructor removes
    // them again instead of leaving them set.
    KeyEnvironment() {
        for (int i = 0; i < kCount; ++i) {
            if (const char* v = std::getenv(kNames[i])) saved_[i] = v;
        }
    }
    ~KeyEnvironment() {
        for (int i = 0; i < kCount; ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    // A null value removes the variable; any other value, even an empty one, is set with
    // overwrite.
    static void Set(const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    static constexpr int kCount = 4;
    static constexpr const char* kNames[kCount] = {
        "CORVANE_PROTECTION_KEY_FILE", "CORVANE_PROTECTION_KEY_FD", "CREDENTIALS_DIRECTORY",
        "CORVANE_PROTECTION_KEY"};

private:
    // Indexed like kNames.
    std::optional<std::string> saved_[kCount];
};

TEST(ProtectionKeySourceTest, FileThenCredentialThenEnvironmentThenDefault) {
    KeyEnvironment environment;
    TempFolder folder;
    WriteFile(folder / "key", "from file\n");
    WriteFile(folder / "crlf", "crlf key\r\n");
    WriteFile(folder / "two-ends", "two ends\n\n");
    WriteFile(folder / "utf8", "\xE5\xAF\x86\xE9\x92\xA5");  // 密钥, no line end
    WriteFile(folder / "empty", "");
    WriteFile(folder / "only-end", "\n");
    WriteFile(folder / "long", std::string(5000, 'k'));
    // Nothing ever writes to this FIFO. Its case expects a prompt 'not a regular file' error, not
    // a read that waits.
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((folder / "creds").c_str(), 0700), 0);
    WriteFile(folder / "creds/corvane-protection-key", "from credential\n");
    ASSERT_EQ(mkdir((folder / "other-creds").c_str(), 0700), 0);
    // other-creds lacks the key file, so the lookup moves on to the environment. dir-creds holds a
    // folder under the key file's name, which gives an error.
    ASSERT_EQ(mkdir((folder / "dir-creds").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder / "dir-creds/corvane-protection-key").c_str(), 0700), 0);

    const std::string file = folder / "key";
    const std::string creds = folder / "creds";
    // An absent optional leaves a variable unset, and a present empty one sets it empty. key is
    // the expected result in GBK; error is a fragment, empty for success.
    struct Case {
        const char* what;
        std::optional<std::string> file, credentials, value;
        std::string key;    // expected key (GBK) when no error
        std::string error;  // a part of the expected error
    } cases[] = {
        {"nothing set", {}, {}, {}, "q4", ""},
        {"empty values count as unset", "", "", "", "q4", ""},
        {"environment", {}, {}, "my key", "my key", ""},
        {"UTF-8 value becomes GBK", {}, {}, "\xE5\xAF\x86\xE9\x92\xA5", "\xC3\xDC\xD4\xBF", ""},
        {"non-UTF-8 value kept as GBK", {}, {}, "\xC3\xDC\xD4\xBF", "\xC3\xDC\xD4\xBF", ""},
        {"credential before environment", {}, creds, "my key", "from credential", ""},
        {"credential folder without the key", {}, folder / "other-creds", "my key", "my key", ""},
        {"file before everything", file, creds, "my key", "from file", ""},
        {"one CR LF stripped", folder / "crlf", {}, {}, "crlf key", ""},
        {"only one line end stripped", folder / "two-ends", {}, {}, "two ends\n", ""},
        {"file without a line end, UTF-8", folder / "utf8", {}, {}, "\xC3\xDC\xD4\xBF", ""},
        {"missing file: no fallback", folder / "missing", creds, "my key", "", "No such file"},
        {"empty file", folder / "empty", {}, "my key", "", "is empty"},
        {"a line end only", folder / "only-end", {}, {}, "", "is empty"},
        {"a folder is no key file", folder.Path(), {}, {}, "", "not a regular file"},
        {"too long for a key", folder / "long", {}, {}, "", "too long"},
        {"a FIFO without a writer does not block", folder / "fifo", {}, {}, "", "not a regular"},
        {"credential that is no file", {}, folder / "dir-creds", "my key", "", "not a regular"},
    };
    // Cases share one environment, so each case sets all three variables it governs, clearing
    // those it leaves out; this test does not set the descriptor variable. Worked trace: 'missing
    // file: no fallback' sets all three, yet the result is the named file's open error, not the
    // credential or the value. Likewise, 'only one line end stripped' turns 'two ends\n\n' into
    // 'two ends\n'.
    for (const Case& c : cases) {
        KeyEnvironment::Set("CORVANE_PROTECTION_KEY_FILE", c.file ? c.file->c_str() : nullptr);
        KeyEnvironment::Set("CREDENTIALS_DIRECTORY",
                            c.credentials ? c.credentials->c_str() : nullptr);
        KeyEnvironment::Set("CORVANE_PROTECTION_KEY", c.value ? c.value->c_str() : nullptr);
        const ProtectionKeyChoice choice = ReadProtectionKey();
        if (c.error.empty()) {
            EXPECT_TRUE(choice) << c.what << ": " << choice.error;
            EXPECT_EQ(choice.key, c.key) << c.what;
        } else {
            // A failure carries no key at all, not even part of one.
            EXPECT_FALSE(choice) << c.what;
            EXPECT_EQ(choice.key, "") << c.what;
            EXPECT_NE(choice.error.find(c.error), std::string::npos)
                << c.what << ": " << choice.error;
        }
        // Messages name the source, never the key.
        EXPECT_EQ(choice.error.find("my key"), std::string::npos) << c.what;
        // Every file and credential key in the table begins with 'from', so a source text holding
        // that word would be quoting key content. The error is likewise checked against the
        // environment value 'my key'.
        EXPECT_EQ(choice.source.find("from"), std::string::npos) << c.what;
    }
}

// What root hands to a command run as another user: a descriptor of a file
// that user could not open itself.
TEST(ProtectionKeySourceTest, AnOpenDescriptorIsReadToItsEndAndClosed) {
    // Each case builds its descriptor value through a callback, so descriptors are opened only
    // when the case runs and can be checked afterwards for being closed.
    KeyEnvironment environment;
    TempFolder folder;
    WriteFile(folder / "key", "from descriptor\n");
    WriteFile(folder / "other", "from file\n");
    WriteFile(folder / "empty", "");
    WriteFile(folder / "long", std::string(5000, 'k'));
    ASSERT_EQ(mkdir((folder / "creds").c_str(), 0700), 0);
    WriteFile(folder / "creds/corvane-protection-key", "from credential\n");
    // Returns the new descriptor as decimal text. A failed open gives '-1', which the digit test
    // below treats as no number.
    auto open = [&](const char* name) {
        return std::to_string(::open((folder / name).c_str(), O_RDONLY));
    };
    struct Case {
        const char* what;
        std::function<std::string()> descriptor;  // the variable's value
        std::optional<std::string> file;
        std::string key;    // expected key when no error
        std::string error;  // a part of the expected error
    } cases[] = {
        {"a file's descriptor", [&] { return open("key"); }, {}, "from descriptor", ""},
        {"a pipe",
         [] {
             // The six bytes are written and the write end is closed before the read, so the
             // reader meets end of file after 'piped\n' and strips its line end.
             int p[2];
             if (pipe(p) != 0) return std::string("-1");
             [[maybe_unused]] const ssize_t n = write(p[1], "piped\n", 6);
             close(p[1]);
             return std::to_string(p[0]);
         },
         {},
         "piped",
         ""},
        {"a named file still comes first", [&] { return open("key"); }, folder / "other",
         "from file", ""},
        {"not a number", [] { return std::string("three"); }, {}, "", "not a descriptor"},
        {"the program's own streams", [] { return std::string("0"); }, {}, "", "not a descriptor"},
        {"a number with more after it",
         [] { return std::string("3x"); },
         {},
         "",
         "not a descriptor"},
        {"no such descriptor", [] { return std::string("987"); }, {}, "", "Bad file descriptor"},
        {"empty", [&] { return open("empty"); }, {}, "", "is empty"},
        {"too long for a key", [&] { return open("long"); }, {}, "", "too long"},
    };
    // A credential exists for every case. Each success therefore shows the descriptor coming
    // before it, and each failure shows that the credential is no fallback.
    KeyEnvironment::Set("CREDENTIALS_DIRECTORY", (folder / "creds").c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string descriptor = c.descriptor();
        // Only all-digit text counts as a number, so for 'three' or '3x' fd is -1.
        const bool number = descriptor.find_first_not_of("0123456789") == std::string::npos;
        const int fd = number ? std::atoi(descriptor.c_str()) : -1;
        // opened is true only for a descriptor at 3 or above that is open right now. It stays
        // false for 0 and 987, so the close checks below apply only to descriptors a case made.
        const bool opened = fd >= 3 && fcntl(fd, F_GETFD) != -1;
        KeyEnvironment::Set("CORVANE_PROTECTION_KEY_FD", descriptor.c_str());
        KeyEnvironment::Set("CORVANE_PROTECTION_KEY_FILE", c.file ? c.file->c_str() : nullptr);
        const ProtectionKeyChoice choice = ReadProtectionKey();
        if (c.error.empty()) {
            EXPECT_TRUE(choice) << choice.error;
            EXPECT_EQ(choice.key, c.key);
        } else {
            EXPECT_FALSE(choice);
            EXPECT_NE(choice.error.find(c.error), std::string::npos) << choice.error;
            // Every descriptor error names the variable it came from.
            EXPECT_NE(choice.error.find("CORVANE_PROTECTION_KEY_FD"), std::string::npos);
        }
        // Read, it is closed; a named file that came first leaves it alone.
        if (opened && !c.file) {
            // A descriptor that was read must be closed by the reader. When a named file wins, the
            // descriptor is untouched, and the test closes it so it does not leak into later
            // cases.
            EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "left open";
        }
        if (opened && c.file) close(fd);
    }
}

TEST(ProtectionKeySourceTest, UnreadableFileIsAnError) {
    // Root ignores file modes, so the test cannot make a file root cannot read.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    KeyEnvironment environment;
    TempFolder folder;
    WriteFile(folder / "key", "secret\n");
    // Mode 0 takes all permissions away, the owner's included.
    ASSERT_EQ(chmod((folder / "key").c_str(), 0), 0);
    KeyEnvironment::Set("CORVANE_PROTECTION_KEY_FILE", (folder / "key").c_str());
    const ProtectionKeyChoice choice = ReadProtectionKey();
    EXPECT_FALSE(choice);
    EXPECT_NE(choice.error.find("Permission denied"), std::string::npos) << choice.error;
}

}  // namespace
