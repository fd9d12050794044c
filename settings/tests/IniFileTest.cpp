/*
 * Tests INI reading and writing: FindItem and SetItem on text in memory, then ReadItem, WriteItem
 * and WriteItems on files in a private temporary folder. It also covers UTF-8 detection and the
 * cleanup of stale temporaries. Parameterized suites give each case a name that Label turns into a
 * test name and PrintTo prints. The disk tests require a write to replace the file under a new
 * inode with mode 0600, leave only the settings file behind, refuse symbolic links and report the
 * system's error text. Calls that could block run in a forked child under an alarm, and one test
 * forks a process that holds the folder's flock.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/AtomicFile.h"
#include "settings/IniFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "text/TextCodec.h"

using namespace corvane::settings;
using namespace corvane::testkit;
using namespace std::string_literals;

namespace {

// GBK names used by the settings file.
const std::string kMainDomain = "\xD6\xF7\xD3\xF2\xC3\xFB";                        // 主域名
const std::string kInterval = "\xD7\xD4\xB6\xAF\xB8\xFC\xD0\xC2\xCA\xB1\xBC\xE4";  // 自动更新时间
// Two GBK characters whose trail bytes are ASCII letters of different case:
// 0x81 0x41 and 0x81 0x61 are different characters.
const std::string kTrailUpper = "\x81\x41";
// Lookups fold only single-byte ASCII letters, so these two must stay distinct keys.
const std::string kTrailLower = "\x81\x61";

// gtest parameter names allow only letters, digits and underscores, so "lf file" becomes
// "lf_file".
std::string Label(std::string n) {
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

struct FindCase {
    const char* name;
    std::string content;
    std::string section;
    std::string key;
    std::string expected;
};
// gtest prints a parameter through a PrintTo found for its type; printing only the name keeps
// failure output free of raw content bytes.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class IniFileFindItemTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(IniFileFindItemTest, Reads) {
    const FindCase& c = GetParam();
    EXPECT_EQ(FindItem(c.content, c.section, c.key), c.expected);
}

// A missing key and an empty value both read as "". Values are trimmed of spaces and tabs at both
// ends, the first duplicate key or section wins, and a value ends at a NUL byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniFileFindItemTest,
    ::testing::Values(
        FindCase{"crlf file", "[Config]\r\nIP=1.2.3.4\r\n", "Config", "IP", "1.2.3.4"},
        FindCase{"lf file", "[Config]\nIP=1.2.3.4\n", "Config", "IP", "1.2.3.4"},
        FindCase{"no final line end", "[Config]\nIP=1.2.3.4", "Config", "IP", "1.2.3.4"},
        FindCase{"section case", "[config]\nIP=x\n", "CONFIG", "IP", "x"},
        FindCase{"key case", "[Config]\naccesskeyid=x\n", "Config", "AccessKeyId", "x"},
        FindCase{"gbk key", "[Config]\n" + kMainDomain + "=example.org\n", "Config", kMainDomain,
                 "example.org"},
        FindCase{"gbk trail bytes never fold", "[Config]\n" + kTrailUpper + "=x\n", "Config",
                 kTrailLower, ""},
        FindCase{"blanks around value", "[Config]\nIP = \t1.2.3.4 \t\r\n", "Config", "IP",
                 "1.2.3.4"},
        FindCase{"blanks around names", "  [ Config ]  \n  IP  =x\n", "Config", "IP", "x"},
        FindCase{"inner blanks kept", "[Config]\nk=a  b\n", "Config", "k", "a  b"},
        FindCase{"empty value", "[Config]\nk=\n", "Config", "k", ""},
        FindCase{"value holding =", "[Config]\nk=a=b\n", "Config", "k", "a=b"},
        FindCase{"quotes kept", "[Config]\nk=\"a\"\n", "Config", "k", "\"a\""},
        FindCase{"missing key", "[Config]\nIP=x\n", "Config", "Other", ""},
        FindCase{"missing section", "[Other]\nIP=x\n", "Config", "IP", ""},
        FindCase{"key of another section", "[Config]\na=1\n[Other]\nIP=x\n", "Config", "IP", ""},
        FindCase{"key before any section", "IP=x\n[Config]\n", "Config", "IP", ""},
        FindCase{"first duplicate key wins", "[Config]\nIP=first\nIP=second\n", "Config", "IP",
                 "first"},
        FindCase{"first duplicate section wins", "[Config]\na=1\n[Config]\nIP=x\n", "Config", "IP",
                 ""},
        FindCase{"comment is no key", "[Config]\n;IP=x\n#IP=y\n", "Config", "IP", ""},
        FindCase{"line without equals", "[Config]\nIP\nIP=x\n", "Config", "IP", "x"},
        FindCase{"header without bracket is no section", "[Config\nIP=x\n", "Config", "IP", ""},
        FindCase{"value ends at nul", "[Config]\nk=ab\0cd\n"s, "Config", "k", "ab"},
        FindCase{"invalid gbk kept", "[Config]\nk=\xFF\xFE\x81\n", "Config", "k", "\xFF\xFE\x81"},
        FindCase{"empty content", "", "Config", "IP", ""},
        FindCase{"binary garbage", "\x00\x01[\xFF]\n=\n\x7F"s, "Config", "IP", ""}),
    [](const auto& info) { return Label(info.param.name); });

TEST(IniFileFindItemLimitsTest, ValueIsCutToMaxBytes) {
    // Lengths just around kMaxItemBytes and two far above it; each value is cut to its first
    // kMaxItemBytes bytes rather than dropped.
    for (const std::size_t length : {kMaxItemBytes - 1, kMaxItemBytes, kMaxItemBytes + 1,
                                     std::size_t{10240}, std::size_t{3'000'000}}) {
        const std::string value(length, 'v');
        const std::string got = FindItem("[Config]\r\nk=" + value + "\r\n", "Config", "k");
        EXPECT_EQ(got.size(), std::min(length, kMaxItemBytes)) << length;
        EXPECT_EQ(got, value.substr(0, kMaxItemBytes)) << length;
    }
}

struct SetCase {
    const char* name;
    std::string before;
    std::string key;
    std::string value;
    std::string after;
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class IniFileSetItemTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(IniFileSetItemTest, Writes) {
    const SetCase& c = GetParam();
    std::string content = c.before;
    // Reading back the value catches any written form that FindItem cannot parse.
    ASSERT_TRUE(SetItem(content, "Config", c.key, c.value));
    EXPECT_EQ(content, c.after);
    EXPECT_EQ(FindItem(content, "Config", c.key), c.value);
}

// New files get CRLF line ends, while existing files keep their line-end style and key spelling.
// Only the first duplicate is replaced, and a new key goes right after its section's last
// non-blank line, or after the header of an empty section.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniFileSetItemTest,
    ::testing::Values(
        SetCase{"new content", "", "IP", "1.2.3.4", "[Config]\r\nIP=1.2.3.4\r\n"},
        SetCase{"empty value written as key=", "", "k", "", "[Config]\r\nk=\r\n"},
        SetCase{"replace keeps other lines", "; note\r\n[Config]\r\na=1\r\nIP=old\r\nb=2\r\n", "IP",
                "new", "; note\r\n[Config]\r\na=1\r\nIP=new\r\nb=2\r\n"},
        SetCase{"replace keeps the file's key spelling", "[CONFIG]\nip = old\n", "IP", "new",
                "[CONFIG]\nip =new\n"},
        SetCase{"replace first duplicate only", "[Config]\nIP=1\nIP=2\n", "IP", "3",
                "[Config]\nIP=3\nIP=2\n"},
        SetCase{"replace with empty", "[Config]\nk=abc\n", "k", "", "[Config]\nk=\n"},
        SetCase{"add key after section's last line", "[Config]\na=1\n\n[Other]\nz=9\n", "b", "2",
                "[Config]\na=1\nb=2\n\n[Other]\nz=9\n"},
        SetCase{"add key to empty section", "[Config]\r\n[Other]\r\n", "k", "v",
                "[Config]\r\nk=v\r\n[Other]\r\n"},
        SetCase{"add key at end without line end", "[Config]\na=1", "b", "2",
                "[Config]\na=1\nb=2\n"},
        SetCase{"add section keeps lf", "[Other]\nz=9\n", "k", "v",
                "[Other]\nz=9\n[Config]\nk=v\n"},
        SetCase{"add section after missing line end", "[Other]\r\nz=9", "k", "v",
                "[Other]\r\nz=9\r\n[Config]\r\nk=v\r\n"},
        SetCase{"gbk key and value", "[Config]\r\n", kInterval, "5\xB7\xD6",
                "[Config]\r\n" + kInterval + "=5\xB7\xD6\r\n"},
        SetCase{"gbk trail bytes never fold", "[Config]\n" + kTrailUpper + "=a\n", kTrailLower, "b",
                "[Config]\n" + kTrailUpper + "=a\n" + kTrailLower + "=b\n"},
        SetCase{"garbage lines kept", "\xFF\x00junk\n[Config]\n\x01\x02\n"s, "k", "v",
                "\xFF\x00junk\n[Config]\n\x01\x02\nk=v\n"s}),
    [](const auto& info) { return Label(info.param.name); });

TEST(IniFileSetItemRefusesTest, NamesAndValuesThatWouldChangeTheFileShape) {
    struct Bad {
        std::string section, key, value;
    };
    // Each row would add, split or hide a line: a line end or NUL in the value, an empty, blank or
    // '='-holding key, one starting with ';' or '[', or a bad section name.
    const std::vector<Bad> cases = {
        {"Config", "k", "a\r\n[Evil]"},
        {"Config", "k", "a\nb=c"},
        {"Config", "k", "a\rb"},
        {"Config", "k", "a\0b"s},
        {"Config", "", "v"},
        {"Config", "  ", "v"},
        {"Config", "a=b", "v"},
        {"Config", "k\n", "v"},
        {"Config", ";k", "v"},
        {"Config", "[k", "v"},
        {"", "k", "v"},
        {"Con]fig", "k", "v"},
        {"Con\nfig", "k", "v"},
    };
    for (const Bad& bad : cases) {
        std::string content = "[Config]\r\nk=old\r\n";
        // A refusal must leave the content exactly as it was.
        EXPECT_FALSE(SetItem(content, bad.section, bad.key, bad.value))
            << bad.section << "/" << bad.key << "/" << bad.value;
        EXPECT_EQ(content, "[Config]\r\nk=old\r\n");
    }
}

// A private folder per test, removed afterwards.
class IniFileOnDiskTest : public ::testing::Test {
protected:
    // An empty path means the temporary folder could not be made, and every test needs it.
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    static std::string Slurp(const std::string& path) { return ReadFile(path); }
    static void Put(const std::string& path, const std::string& content) {
        ASSERT_TRUE(WriteFile(path, content));
    }
    // Every name but . and .., used to show that no temporary file was left beside the settings
    // file.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        DIR* d = opendir(dir_.c_str());
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
        return names;
    }
    // Declared first, because members are initialized in declaration order and dir_ and path_ read
    // its path.
    TempFolder folder_{"ini"};
    const std::string dir_ = folder_.Path();
    const std::string path_ = dir_ + "/velmora.ini";
};

TEST_F(IniFileOnDiskTest, MissingFileReadsEmptyAndWriteCreatesItOwnerOnly) {
    EXPECT_EQ(ReadItem(path_, "Config", "IP"), "");
    ASSERT_TRUE(WriteItem(path_, "Config", "IP", "1.2.3.4"));
    EXPECT_EQ(ReadItem(path_, "config", "ip"), "1.2.3.4");
    EXPECT_EQ(Slurp(path_), "[Config]\r\nIP=1.2.3.4\r\n");
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // Only the owner's read and write bits are set on a file the write creates.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniFileOnDiskTest, WriteReplacesTheFileAtomicallyAndLeavesNoTemporary) {
    const std::string original = "; hand-written\n[Config]\n" + kMainDomain + "=a.org\nIP=old\n";
    Put(path_, original);
    chmod(path_.c_str(), 0644);
    struct stat before {};
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    // A reader holding the old file keeps seeing the old content in full.
    std::ifstream held(path_, std::ios::binary);

    ASSERT_TRUE(WriteItem(path_, "Config", "IP", "5.6.7.8"));

    struct stat after {};
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "the file must be replaced, not rewritten in place";
    EXPECT_EQ(after.st_mode & 0777, 0600u) << "group and other access is dropped";
    EXPECT_EQ(Slurp(path_), "; hand-written\n[Config]\n" + kMainDomain + "=a.org\nIP=5.6.7.8\n");
    std::ostringstream old;
    old << held.rdbuf();
    EXPECT_EQ(old.str(), original);
    // No temporary is left in the folder after the replace.
    EXPECT_EQ(Entries(), std::vector<std::string>{"velmora.ini"});
}

TEST_F(IniFileOnDiskTest, MissingFolderIsNeverCreated) {
    const std::string inMissing = dir_ + "/Profiles/velmora.ini";
    EXPECT_FALSE(WriteItem(inMissing, "Config", "IP", "x"));
    EXPECT_EQ(ReadItem(inMissing, "Config", "IP"), "");
    struct stat st {};
    // The write does not create the Profiles folder as a side effect.
    EXPECT_NE(stat((dir_ + "/Profiles").c_str(), &st), 0);
}

TEST_F(IniFileOnDiskTest, ReadOnlyFileIsLeftAlone) {
    Put(path_, "[Config]\nIP=old\n");
    chmod(path_.c_str(), 0400);
    // With mode 0400 the write is refused, and no temporary is left behind.
    EXPECT_FALSE(WriteItem(path_, "Config", "IP", "new"));
    EXPECT_EQ(Slurp(path_), "[Config]\nIP=old\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"velmora.ini"});
}

TEST_F(IniFileOnDiskTest, ReadOnlyFolderFailsWithoutHarm) {
    // root ignores a folder's write bit, so the failure could not occur.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    Put(path_, "[Config]\nIP=old\n");
    // The folder forbids creating the temporary, so the write fails while the old value still
    // reads back.
    chmod(dir_.c_str(), 0500);
    EXPECT_FALSE(WriteItem(path_, "Config", "IP", "new"));
    EXPECT_EQ(ReadItem(path_, "Config", "IP"), "old");
}

TEST_F(IniFileOnDiskTest, RefusedValueLeavesTheFileUntouched) {
    Put(path_, "[Config]\r\nIP=old\r\n");
    // Written as is, the value would add a line holding another key; it is refused before the file
    // is touched.
    EXPECT_FALSE(WriteItem(path_, "Config", "IP", "x\r\n[Config]\r\nAccessKeyId=y"));
    EXPECT_EQ(Slurp(path_), "[Config]\r\nIP=old\r\n");
}

TEST_F(IniFileOnDiskTest, FolderAsPathFails) {
    EXPECT_FALSE(WriteItem(dir_, "Config", "IP", "x"));
    EXPECT_EQ(ReadItem(dir_, "Config", "IP"), "");
}

TEST_F(IniFileOnDiskTest, SymbolicLinkIsNeitherWrittenThroughNorReplaced) {
    const std::string real = dir_ + "/real.ini";
    Put(real, "[Config]\nIP=old\n");
    ASSERT_EQ(symlink(real.c_str(), path_.c_str()), 0);
    const Item items[] = {{"IP", "new"}};
    // The reason tells why, and both the link and its target stay unchanged.
    EXPECT_EQ(WriteItems(path_, "Config", items).reason, "the file is a symbolic link");
    struct stat st {};
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Slurp(real), "[Config]\nIP=old\n");
}

TEST_F(IniFileOnDiskTest, ConcurrentWritersLoseNoKey) {
    // One thread keeps writing IP while another saves the other keys, as a
    // pass and the window's thread may.
    constexpr int kRounds = 100;
    std::thread pass([&] {
        // Return values are ignored; only the final file shows whether a write was lost.
        for (int i = 0; i < kRounds; ++i) WriteItem(path_, "Config", "IP", std::to_string(i));
    });
    std::thread window([&] {
        for (int i = 0; i < kRounds; ++i) {
            WriteItem(path_, "Config", "k" + std::to_string(i % 10), std::to_string(i));
            // Right after its own write, this thread must see its key even while the other thread
            // keeps replacing the file.
            EXPECT_NE(ReadItem(path_, "Config", "k" + std::to_string(i % 10)), "");
        }
    });
    pass.join();
    window.join();
    EXPECT_EQ(ReadItem(path_, "Config", "IP"), std::to_string(kRounds - 1));
    for (int k = 0; k < 10; ++k) {
        // Each key holds its last round: for k3 that is i = 93, which is kRounds - 10 + 3.
        EXPECT_EQ(ReadItem(path_, "Config", "k" + std::to_string(k)),
                  std::to_string(kRounds - 10 + k));
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"velmora.ini"});
}

TEST_F(IniFileOnDiskTest, WriteItemsSetsEveryKeyInOneReplaceOrNone) {
    // Keys present in [Config] are replaced in place, new ones are appended in the order given,
    // and the IP under [Other] is left alone.
    Put(path_, "; mine\n[Other]\nIP=keep\n[Config]\nb=old\nIP=9.9.9.9\n");
    const Item items[] = {{"a", "1"}, {"b", "2"}, {kMainDomain, "\xC0\xFD.cn"}};
    ASSERT_TRUE(WriteItems(path_, "Config", items));
    EXPECT_EQ(Slurp(path_), "; mine\n[Other]\nIP=keep\n[Config]\nb=2\nIP=9.9.9.9\na=1\n" +
                                kMainDomain + "=\xC0\xFD.cn\n");

    // One item that cannot be written: none is, and the reason names no value.
    const std::string before = Slurp(path_);
    // The first item is valid, but the second holds a line end, so the file stays the same and a
    // is not written either.
    const Item bad[] = {{"a", "changed"}, {"b", "x\r\n[Config]\r\nAccessKeyId=y"}};
    const WriteResult refused = WriteItems(path_, "Config", bad);
    EXPECT_FALSE(refused);
    // The reason describes the fault without quoting the value.
    EXPECT_EQ(refused.reason, "value holds a line end or NUL");
    EXPECT_EQ(Slurp(path_), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"velmora.ini"});
}

TEST_F(IniFileOnDiskTest, FailedWritesGiveTheSystemsReason) {
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // returns the path to write
        const char* reason;
        bool needsNonRoot;
    };
    // Reasons are the standard error texts for ENOENT, EACCES and EISDIR.
    const Case cases[] = {
        {"missing folder", [&] { return dir_ + "/Profiles/velmora.ini"; },
         "No such file or directory", false},
        {"read-only file",
         [&] {
             Put(path_, "[Config]\nIP=old\n");
             chmod(path_.c_str(), 0400);
             return path_;
         },
         "Permission denied", false},
        {"read-only folder",
         [&] {
             chmod(dir_.c_str(), 0500);
             return path_;
         },
         "Permission denied", true},
        {"folder in place of the file",
         [&] {
             mkdir(path_.c_str(), 0700);
             return path_;
         },
         "Is a directory", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && geteuid() == 0) continue;  // root writes anywhere
        const std::string path = c.prepare();
        const Item items[] = {{"IP", "new"}};
        const WriteResult result = WriteItems(path, "Config", items);
        EXPECT_FALSE(result);
        EXPECT_EQ(result.reason, c.reason);
        // Clears the folder so a leftover from this case, such as a 0400 file or a folder at
        // path_, cannot change the next case.
        folder_.Empty();
    }
}

// Runs f in a child process that SIGALRM ends after two seconds, so an open
// or read that blocks fails the test instead of hanging it. The child's
// status: 0 when f returned true.
int InChildWithDeadline(const std::function<bool()>& f) {
    // The child runs f and exits with its result; if f blocks, SIGALRM's default action ends the
    // child.
    const pid_t child = fork();
    if (child == 0) {
        alarm(2);
        // _exit skips the exit handlers and gtest teardown inside the forked copy.
        _exit(f() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A death by signal returns 128 plus its number, so a blocked call shows as 128+14 with
    // SIGALRM.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

TEST_F(IniFileOnDiskTest, NonRegularFilesReadAsMissingWithoutWaiting) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool replacedByWrite;  // a write then leaves a regular file
    };
    const Case cases[] = {
        {"fifo", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, true},
        {"folder", [](const std::string& p) { mkdir(p.c_str(), 0700); }, false},
        // Reading it as a file would never end.
        {"link to /dev/zero", [](const std::string& p) { symlink("/dev/zero", p.c_str()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(path_);
        // Run in a child so that an open or read that blocks ends by alarm instead of hanging the
        // whole run.
        EXPECT_EQ(InChildWithDeadline([&] { return ReadItem(path_, "Config", "IP").empty(); }), 0)
            << "128+14: the read blocked";
        if (c.replacedByWrite) {
            EXPECT_EQ(
                InChildWithDeadline([&] { return WriteItem(path_, "Config", "IP", "1.2.3.4"); }),
                0);
            struct stat st {};
            ASSERT_EQ(lstat(path_.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(Slurp(path_), "[Config]\r\nIP=1.2.3.4\r\n");
        }
        // Clears whatever now sits at path_ so the next case can make its own kind of entry there.
        ASSERT_TRUE(RemoveTree(path_));
    }
}

// Reads a fixture from the source tree byte for byte; a missing fixture yields an empty string,
// which the caller asserts against.
std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(CORVANE_TEST_SOURCE_DIR) + "/settings/tests/fixtures/" + name,
                     std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST_F(IniFileOnDiskTest, Utf8FilesAreReadAsUtf8AndWrittenBackAsGbk) {
    using corvane::text::Utf8ToGbk;
    const std::string utf8 = Fixture("velmora-utf8.ini");
    ASSERT_FALSE(utf8.empty());
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"without byte-order mark", utf8},
        {"with byte-order mark", "\xEF\xBB\xBF" + utf8},
    };
    // Keys and values are written in UTF-8 here and converted to GBK for each lookup.
    const std::pair<const char*, const char*> expected[] = {
        {"主域名", "例子.cn"},
        {"记录值", "A"},
        {"二级域名", "家"},
        {"IP网页", "http://127.0.0.1:8080/ip"},
        {"地域", "cn-hangzhou"},
        {"自动更新时间", "5"},
        {"AccessKeyId", "c3RvcmVkLWlk"},
        {"IP", "203.0.113.7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(path_, c.content);
        // Both forms must count as UTF-8, the byte-order mark being optional.
        EXPECT_TRUE(IsUtf8Content(c.content));
        for (const auto& [key, value] : expected) {
            EXPECT_EQ(ReadItem(path_, "Config", Utf8ToGbk(key)), Utf8ToGbk(value)) << key;
        }
        // The pass's one-key write: the whole file comes back as GBK, one
        // section, no mark.
        ASSERT_TRUE(WriteItem(path_, "Config", "IP", "203.0.113.8"));
        std::string want = Utf8ToGbk(utf8);
        want.replace(want.find("203.0.113.7"), 11, "203.0.113.8");
        EXPECT_EQ(Slurp(path_), want);
        EXPECT_FALSE(IsUtf8Content(Slurp(path_)));
        // A second write to the now-GBK file must not convert it again: other GBK values still
        // read back unchanged.
        ASSERT_TRUE(WriteItem(path_, "Config", Utf8ToGbk("地域"), "cn-beijing"));
        EXPECT_EQ(ReadItem(path_, "Config", Utf8ToGbk("地域")), "cn-beijing");
        EXPECT_EQ(ReadItem(path_, "Config", Utf8ToGbk("主域名")), Utf8ToGbk("例子.cn"));
    }
}

TEST(IniFileEncodingTest, TellsUtf8FromGbk) {
    using corvane::text::Utf8ToGbk;
    const std::string gbkFile = Utf8ToGbk("[Config]\n主域名=例子.cn\n地域=cn\n");
    const std::string utf8File = "[Config]\n主域名=例子.cn\n地域=cn\n";
    EXPECT_FALSE(IsUtf8Content(gbkFile));
    EXPECT_TRUE(IsUtf8Content(utf8File));
    EXPECT_TRUE(IsUtf8Content("\xEF\xBB\xBF[Config]\nIP=1\n"));
    // ASCII-only content gives no sign of UTF-8 and counts as not UTF-8, while the mark alone is
    // enough.
    EXPECT_FALSE(IsUtf8Content("[Config]\nIP=1\n"));
    // Only even-length names in UTF-8: the bytes also pair up as GBK, the
    // key names still tell.
    EXPECT_TRUE(IsUtf8Content("[Config]\n地域=cn\n二级域名=www\n"));
    // GBK names beside UTF-8 ones: kept as GBK, nothing is converted.
    EXPECT_FALSE(IsUtf8Content(Utf8ToGbk("[Config]\n地域=cn\n") + "二级域名=www\n"));
}

TEST_F(IniFileOnDiskTest, StaleTemporariesGoAndEverythingElseStays) {
    Put(path_, "[Config]\nIP=1\n");
    const std::string dead = std::to_string(0x3FFFFFFF);  // above any pid
    const std::vector<std::string> stale = {
        ".velmora.ini.saving-" + dead + "-a1B2c3",
        ".velmora.ini.saving-" + std::to_string(getpid()) + "-XXXXXX",
        // Under the folder's lock no live writer has one, whoever it was.
        ".velmora.ini.saving-1-abcdef",
    };
    // Kept: a pid part that is not a number, a suffix that is not six characters, other suffixes,
    // another file's temporary and unrelated files.
    const std::vector<std::string> kept = {
        "velmora.ini",      ".velmora.ini.saving-x-abcdef",          ".velmora.ini.saving-12-abc",
        ".velmora.ini.bak", ".other.ini.saving-" + dead + "-abcdef", "notes.txt",
    };
    for (const auto& n : stale) Put(dir_ + "/" + n, "AccessKeyId=x\n");
    for (const auto& n : kept) {
        if (n != "velmora.ini") Put(dir_ + "/" + n, "mine\n");
    }
    // The result is how many files were removed.
    EXPECT_EQ(corvane::files::RemoveStaleTemporaries(path_), 3);
    std::vector<std::string> left = Entries();
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = kept;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
}

TEST_F(IniFileOnDiskTest, ATemporaryIsLeftWhileAnotherProcessWrites) {
    // Another process inside its write holds the folder's lock.
    const std::string temp = dir_ + "/.velmora.ini.saving-1-abcdef";
    // Stands for a file the other process is still writing.
    Put(temp, "being written\n");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        // The child takes the folder's exclusive flock, reports through the pipe, then waits until
        // killed.
        const int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        flock(fd, LOCK_EX);
        [[maybe_unused]] const ssize_t n = write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char byte;
    // Blocks until the child holds the lock, so the checks below cannot run before it does.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(corvane::files::RemoveStaleTemporaries(path_), 0);
    // The cleanup waits at least a second for the lock, then gives up without removing anything.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(Slurp(temp), "being written\n");
    const Item items[] = {{"IP", "x"}};
    // WriteItems needs the same lock and gives up with this reason.
    EXPECT_EQ(WriteItems(path_, "Config", items).reason, "settings file busy");
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    // The killed holder's lock is released, so the same temporary now counts as stale and goes.
    EXPECT_EQ(corvane::files::RemoveStaleTemporaries(path_), 1);
}

}  // namespace
