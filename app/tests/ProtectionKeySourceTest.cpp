#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/ProtectionKeySource.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

using namespace corvane::app;
using namespace corvane::testkit;

namespace {

// The three environment values the key may come from, restored afterwards.
class KeyEnvironment {
public:
    KeyEnvironment() {
        for (int i = 0; i < 3; ++i) {
            if (const char* v = std::getenv(kNames[i])) saved_[i] = v;
        }
    }
    ~KeyEnvironment() {
        for (int i = 0; i < 3; ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    static void Set(const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    static constexpr const char* kNames[3] = {"CORVANE_PROTECTION_KEY_FILE",
                                              "CREDENTIALS_DIRECTORY", "CORVANE_PROTECTION_KEY"};

private:
    std::optional<std::string> saved_[3];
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
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((folder / "creds").c_str(), 0700), 0);
    WriteFile(folder / "creds/corvane-protection-key", "from credential\n");
    ASSERT_EQ(mkdir((folder / "other-creds").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder / "dir-creds").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder / "dir-creds/corvane-protection-key").c_str(), 0700), 0);

    const std::string file = folder / "key";
    const std::string creds = folder / "creds";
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
            EXPECT_FALSE(choice) << c.what;
            EXPECT_EQ(choice.key, "") << c.what;
            EXPECT_NE(choice.error.find(c.error), std::string::npos)
                << c.what << ": " << choice.error;
        }
        // Messages name the source, never the key.
        EXPECT_EQ(choice.error.find("my key"), std::string::npos) << c.what;
        EXPECT_EQ(choice.source.find("from"), std::string::npos) << c.what;
    }
}

TEST(ProtectionKeySourceTest, UnreadableFileIsAnError) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    KeyEnvironment environment;
    TempFolder folder;
    WriteFile(folder / "key", "secret\n");
    ASSERT_EQ(chmod((folder / "key").c_str(), 0), 0);
    KeyEnvironment::Set("CORVANE_PROTECTION_KEY_FILE", (folder / "key").c_str());
    const ProtectionKeyChoice choice = ReadProtectionKey();
    EXPECT_FALSE(choice);
    EXPECT_NE(choice.error.find("Permission denied"), std::string::npos) << choice.error;
}

}  // namespace
