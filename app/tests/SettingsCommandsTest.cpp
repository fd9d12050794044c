/*
 * Runs the command-line settings commands against a profile file in a temporary folder: setting
 * keys, setting values, and adding, removing and listing records. For each command it checks the
 * status, the standard output and error, and the file left behind. Capture swaps descriptors 1 and
 * 2 for temporary files while a command runs, and PipeWith or a pseudo-terminal feeds key input.
 * Status 0 means done, 1 a refused value or a failed write, and 2 a usage fault; refusals leave
 * the file as it was, or absent. Stored keys are matched against reference encryptions from a
 * fixture, and RunSetCommand is checked against the window's own save of the same input.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "app/SettingsCommands.h"
#include "app/window/MainWindow.h"
#include "app/window/SettingsOperations.h"
#include "settings/IniFile.h"
#include "settings/KeyProtection.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestApp.h"

using namespace corvane::app;
using namespace corvane::testkit;
namespace text = corvane::text;
namespace settings = corvane::settings;

namespace {

// Test texts are written in UTF-8 and converted, since the profile file holds GBK.
text::Text Gbk(const char* utf8) { return text::Utf8ToGbk(utf8); }

// What a command printed, and its status.
struct CommandRun {
    // Stays -1 unless f returns.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs f with standard output and error going to files, and collects them.
CommandRun Capture(const std::function<int()>& f) {
    // Flushing before the swap keeps earlier buffered output out of the capture. Flushing after f
    // gets f's buffered output into the files before the streams go back.
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* outFile = std::tmpfile();
    FILE* errFile = std::tmpfile();
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    // Swapping the descriptors rather than the stdio streams catches output however it is written:
    // through stdio, iostreams or plain write.
    dup2(fileno(outFile), 1);
    dup2(fileno(errFile), 2);
    CommandRun run;
    run.status = f();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    // Each file is rewound and read whole into its string, then closed, which also deletes it
    // because tmpfile made it.
    for (auto [file, text] : {std::pair{outFile, &run.out}, std::pair{errFile, &run.err}}) {
        std::rewind(file);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text->append(buffer, n);
        std::fclose(file);
    }
    return run;
}

// A pipe already holding `input` and closed for writing.
int PipeWith(const std::string& input) {
    // Everything is written before returning and the write end is closed, so a reader gets the
    // input and then end of file. Since nothing reads yet, the input must fit the pipe's buffer or
    // the write blocks.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    [[maybe_unused]] const ssize_t n = write(fds[1], input.data(), input.size());
    close(fds[1]);
    return fds[0];
}

// The stored forms the openssl command line made for the default key "q4"
// (settings/tests/fixtures/key-vectors.txt): plain text -> stored form.
std::map<std::string, std::string> DefaultKeyVectors() {
    // Fixture lines hold four tab-separated fields: key, IV, plain text in hex, and stored form.
    // Blank and '#' lines are skipped, and only rows whose key and IV are both '7134' are kept,
    // indexed by the decoded plain text.
    std::ifstream in(std::string(CORVANE_TEST_SOURCE_DIR) +
                     "/settings/tests/fixtures/key-vectors.txt");
    std::map<std::string, std::string> vectors;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string key, iv, plainHex, stored;
        std::getline(fields, key, '\t');
        std::getline(fields, iv, '\t');
        std::getline(fields, plainHex, '\t');
        std::getline(fields, stored, '\t');
        if (key != "7134" || iv != "7134") continue;
        std::string plain;
        // Two hex digits give one byte, so '4c54' becomes the bytes 0x4c and 0x54; a stray last
        // digit is dropped by the i + 1 bound.
        for (size_t i = 0; i + 1 < plainHex.size(); i += 2) {
            plain.push_back(static_cast<char>(std::stoi(plainHex.substr(i, 2), nullptr, 16)));
        }
        vectors[plain] = stored;
    }
    return vectors;
}

// Tests search the commands' output for these two texts to show that neither is ever printed. The
// fixture must hold stored forms of both.
const std::string kId = "LTAI5tQw8sXbN2rYk7VmPz3J";
const std::string kSecret = "Zx9vT2mL6qR1nB8cW4yH0jK5gF3dSa";

class SettingsCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mkdir((folder / "Profiles").c_str(), 0700), 0); }
    TempFolder folder;
    // folder is declared first and so is built first, and ini is made from its path. The Profiles
    // folder comes from SetUp, while 'gone' never exists, which is how the failing writes are
    // produced.
    std::string ini = folder / "Profiles/velmora.ini";
};

TEST_F(SettingsCommandsTest, SetKeysFromAPipeStoresTheKeyPagesFormsAndPrintsNoKey) {
    const std::map<std::string, std::string> vectors = DefaultKeyVectors();
    ASSERT_TRUE(vectors.count(kId) && vectors.count(kSecret));
    // An old ID and a domain are already present. The command must replace the ID, add the secret
    // and leave the domain alone.
    WriteFile(ini, Gbk("[Config]\r\n主域名=example.cn\r\nAccessKeyId=old\r\n"));

    // What a running Corvane does with the new keys, by its front.
    const struct {
        const char* name;
        std::optional<FrontKind> running;
        const char* says;  // nullptr: nothing about an instance
    } instances[] = {
        {"no instance", std::nullopt, nullptr},
        {"the window runs", FrontKind::kWindow, "restart it to apply the new ones"},
        {"no window runs", FrontKind::kTerminal, "uses the new keys from its next pass on"},
    };
    // The same pair goes into the same file three times. Each run must give the same stored forms,
    // so the file is checked afresh after each.
    for (const auto& instance : instances) {
        SCOPED_TRACE(instance.name);
        // As pasted into a terminal or written by a script: blanks and CR LF.
        const int fd = PipeWith(" " + kId + "\r\n" + kSecret + " \r\n");
        const CommandRun run =
            Capture([&] { return RunSetKeysCommand(ini, "q4", fd, instance.running); });
        close(fd);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(settings::ReadItem(ini, "Config", "AccessKeyId"), vectors.at(kId));
        EXPECT_EQ(settings::ReadItem(ini, "Config", "AccessKeySecret"), vectors.at(kSecret));
        EXPECT_EQ(settings::DecryptKeyText(settings::ReadItem(ini, "Config", "AccessKeyId"), "q4"),
                  kId);
        EXPECT_EQ(settings::ReadItem(ini, "Config", Gbk("主域名")), "example.cn");
        // Neither stream may hold the ID, the secret or the secret's stored form.
        for (const std::string* printed : {&run.out, &run.err}) {
            EXPECT_EQ(printed->find(kId), std::string::npos) << *printed;
            EXPECT_EQ(printed->find(kSecret), std::string::npos) << *printed;
            EXPECT_EQ(printed->find(vectors.at(kSecret)), std::string::npos) << *printed;
        }
        // With no instance running, the output says nothing about one.
        if (instance.says == nullptr) {
            EXPECT_EQ(run.out.find("Corvane"), std::string::npos) << run.out;
        } else {
            EXPECT_NE(run.out.find(instance.says), std::string::npos) << run.out;
        }
    }
}

TEST_F(SettingsCommandsTest, SetKeysWithoutAWholePairWritesNothing) {
    struct Case {
        const char* name;
        std::string input;
        const char* says;
    };
    const Case cases[] = {
        {"no input", "", "no AccessKey ID"},
        {"only the ID", kId + "\n", "no AccessKey secret"},
        {"empty ID", "\n" + kSecret + "\n", "AccessKey ID is empty"},
        {"blank secret", kId + "\n \t\r\n", "AccessKey secret is empty"},
        {"a line too long for a key", std::string(100000, 'k') + "\n" + kSecret + "\n", "too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Input is cut to 60000 bytes to fit the pipe. The long case therefore arrives as 60000
        // 'k' bytes with no line end and no secret, yet it must still be refused as too long.
        const int fd = PipeWith(c.input.substr(0, 60000));
        const CommandRun run =
            Capture([&] { return RunSetKeysCommand(ini, "q4", fd, std::nullopt); });
        close(fd);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // A refused pair leaves no file behind, not even an empty one.
        EXPECT_FALSE(Exists(ini));
        EXPECT_EQ(run.err.find(kSecret), std::string::npos);
    }

    // A write that fails says why.
    const int fd = PipeWith(kId + "\n" + kSecret + "\n");
    // The folder 'gone' does not exist, so the write fails, and the message carries the system's
    // reason after '->'.
    const CommandRun run = Capture(
        [&] { return RunSetKeysCommand(folder / "gone/velmora.ini", "q4", fd, std::nullopt); });
    close(fd);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("-> No such file or directory"), std::string::npos) << run.err;
}

TEST_F(SettingsCommandsTest, SetKeysOnATerminalDoesNotEchoTheSecret) {
    // A pseudo-terminal pair: the command reads from the terminal side as it would from a user's
    // terminal, and the test types on the master side.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);

    std::atomic<int> status{-1};
    // The command blocks while reading its input, so it runs on a thread while this thread types
    // and watches the echo flag.
    std::thread command([&] { status = RunSetKeysCommand(ini, "q4", terminal, std::nullopt); });
    // Polls the ECHO flag up to 500 times, 10 ms apart (about five seconds), until it matches on;
    // returns false if it never does.
    const auto echoIs = [&](bool on) {
        for (int i = 0; i < 500; ++i) {
            termios t{};
            tcgetattr(terminal, &t);
            if (((t.c_lflag & ECHO) != 0) == on) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(echoIs(true));
    ASSERT_EQ(write(master, (kId + "\n").data(), kId.size() + 1), ssize_t(kId.size() + 1));
    // Once the ID line is read, the command must turn echo off before the secret is typed.
    ASSERT_TRUE(echoIs(false)) << "echo stays on for the secret";
    ASSERT_EQ(write(master, (kSecret + "\n").data(), kSecret.size() + 1),
              ssize_t(kSecret.size() + 1));
    command.join();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(echoIs(true)) << "echo is given back";

    std::string shown;
    // Non-blocking, so the read loop ends when the master has nothing left instead of waiting.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[1024];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
    // What the terminal echoed back holds the typed ID but not the secret.
    EXPECT_NE(shown.find(kId), std::string::npos) << "the ID is echoed as typed";
    EXPECT_EQ(shown.find(kSecret), std::string::npos) << shown;
    EXPECT_EQ(settings::DecryptKeyText(settings::ReadItem(ini, "Config", "AccessKeySecret"), "q4"),
              kSecret);
    close(terminal);
    close(master);
}

TEST_F(SettingsCommandsTest, SetStoresExactlyWhatTheSaveButtonStores) {
    // Called before any MainWindow is built below.
    TestApp();
    const std::string original = ReadFile(CORVANE_APP_FIXTURES "/velmora-gbk-crlf.ini");
    ASSERT_FALSE(original.empty());
    struct Case {
        const char* name;
        std::vector<std::string> assignments;
        // The set keys map to window fields: domain to 主域名, type to 记录, host to 二级, ip-page to
        // ip网页, region to 地域, and interval to upt. Whatever trimming happens, both paths must
        // produce the same file.
        std::map<QString, text::Text> fields;  // what a user would type for 按钮5
    };
    const Case cases[] = {
        {"one key", {"domain=例子.cn"}, {{"主域名", Gbk("例子.cn")}}},
        {"all six, trimmed",
         {"domain= b.org ", "type=AAAA\n", "host=家", "ip-page=http://127.0.0.1:9/ip\r\n",
          "region=cn-beijing", "interval=30"},
         {{"主域名", " b.org "},
          {"记录", "AAAA\n"},
          {"二级", Gbk("家")},
          {"ip网页", "http://127.0.0.1:9/ip\r\n"},
          {"地域", "cn-beijing"},
          {"upt", "30"}}},
        {"an empty value", {"interval="}, {{"upt", ""}}},
        {"a value holding '='",
         {"ip-page=http://127.0.0.1:9/ip?a=b"},
         {{"ip网页", "http://127.0.0.1:9/ip?a=b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same fixture, for both the command's file and the window's.
        WriteFile(ini, original);
        const CommandRun run =
            Capture([&] { return RunSetCommand(ini, c.assignments, std::nullopt); });
        EXPECT_EQ(run.status, 0) << run.err;
        // No instance is running, so there is no restart advice.
        EXPECT_EQ(run.out.find("restart"), std::string::npos);

        // The same through the window: load, type, press 按钮5.
        const std::string byWindow = folder / "Profiles/by-window.ini";
        WriteFile(byWindow, original);
        MainWindow window;
        LoadSettings(window, byWindow);
        for (const auto& [field, value] : c.fields) window.SetFieldText(field, value);
        ASSERT_TRUE(SaveResolutionSettings(window, byWindow));
        // The two files must match byte for byte and must differ from the fixture, so a command
        // that wrote nothing cannot pass.
        EXPECT_EQ(ReadFile(ini), ReadFile(byWindow));
        EXPECT_NE(ReadFile(ini), original);
    }

    // The window keeps its fields until a restart; without a window the next
    // pass reads the file.
    const CommandRun window =
        Capture([&] { return RunSetCommand(ini, {"interval=5"}, FrontKind::kWindow); });
    // A running window needs a restart to see the change, while a front without a window reads the
    // file on its next pass.
    EXPECT_EQ(window.status, 0);
    EXPECT_NE(window.out.find("restart"), std::string::npos) << window.out;
    const CommandRun terminal =
        Capture([&] { return RunSetCommand(ini, {"interval=6"}, FrontKind::kTerminal); });
    EXPECT_EQ(terminal.status, 0);
    EXPECT_NE(terminal.out.find("uses the new settings from its next pass on"), std::string::npos)
        << terminal.out;
    EXPECT_EQ(terminal.out.find("restart"), std::string::npos) << terminal.out;
}

TEST_F(SettingsCommandsTest, SetRefusesWhatItCannotStoreAndWritesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> assignments;
        const char* says;
    };
    const Case cases[] = {
        {"no assignment", {}, "no KEY=VALUE"},
        {"missing '='", {"domain=a.cn", "LTAIsomething"}, "argument 2 has no '='"},
        {"unknown key", {"domain=a.cn", "secret=x"}, "unknown key 'secret'"},
        {"key in capitals", {"DOMAIN=a.cn"}, "unknown key 'DOMAIN'"},
        {"key given twice", {"domain=a.cn", "domain=b.cn"}, "'domain' given twice"},
        {"character GBK lacks", {"host=\xF0\x9F\x98\x80"}, "cannot hold"},
    };
    // Each case writes this file first and must leave it unchanged.
    const std::string original = Gbk("[Config]\r\n主域名=keep.cn\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(ini, original);
        const CommandRun run =
            Capture([&] { return RunSetCommand(ini, c.assignments, std::nullopt); });
        // Usage faults give status 2, list the allowed keys, and print nothing on standard output.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("domain, type, host, ip-page, region, interval"), std::string::npos);
        // An argument without '=' is named by its position only; its text never appears in the
        // error.
        EXPECT_EQ(run.err.find("LTAIsomething"), std::string::npos);
        EXPECT_EQ(ReadFile(ini), original);
        EXPECT_EQ(run.out, "");
    }

    // A value the window would refuse too: status 1, the setting and why.
    const struct {
        // Values the window refuses too give status 1 and an error naming the field label and the
        // reason; 'interval=0.01', for example, is under the 0.1-minute minimum.
        const char* assignment;
        const char* says;
    } refusals[] = {
        {"interval=abc", "自动更新时间: 自动更新时间须是不小于 0.1 的分钟数"},
        {"interval=0.01", "不小于 0.1"},
        {"domain=", "主域名: 请填写主域名"},
        {"ip-page=ip.example.net", "IP网页: 获取IP的网页须以 http:// 或 https:// 开头"},
        {"type=CNAME", "A 或 AAAA"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.assignment);
        WriteFile(ini, original);
        const CommandRun refused =
            Capture([&] { return RunSetCommand(ini, {c.assignment}, std::nullopt); });
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
        EXPECT_EQ(ReadFile(ini), original);
    }

    // A write that fails: status 1 and the reason.
    const CommandRun run = Capture(
        [&] { return RunSetCommand(folder / "gone/velmora.ini", {"domain=a.cn"}, std::nullopt); });
    // A missing folder makes the write fail with status 1 and the system's reason.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("-> No such file or directory"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------- further records

TEST_F(SettingsCommandsTest, AddAndRemoveRecordsWithTheirStatuses) {
    // All cases run in order on this one file, so each sees what earlier ones left: the first adds
    // [记录2], later rows run into it, and the last removes it.
    const std::string first =
        Gbk("[Config]\r\n主域名=example.com\r\n二级域名=home\r\n记录值=A\r\n");
    struct Case {
        const char* name;
        bool add;  // else remove
        std::vector<std::string> assignments;
        int status;
        const char* says;  // on stdout for 0, on stderr otherwise
    };
    // Matching ignores letter case: 'WWW' finds the added 'www', and 'EXAMPLE.com' with 'aaaa'
    // removes it. The add message shows the type in capitals, while the remove message repeats the
    // spelling given.
    const Case cases[] = {
        {"add",
         true,
         {"domain=example.com", "host=www", "type=aaaa", "ttl=600"},
         0,
         "Added AAAA www.example.com (TTL 600) as [记录2] in "},
        {"add the same again",
         true,
         {"type=AAAA", "host=WWW", "domain=example.com"},
         1,
         "cannot add the record -> AAAA WWW.example.com exists already ([记录2])"},
        {"add the first record",
         true,
         {"domain=example.com", "host=home", "type=A"},
         1,
         "A home.example.com is the first record"},
        {"an unknown type",
         true,
         {"domain=example.com", "host=mx", "type=MX"},
         1,
         "unknown record type \"MX\" (A or AAAA)"},
        {"a bad name",
         true,
         {"domain=example com", "host=x", "type=A"},
         1,
         "the domain \"example com\" is not a domain name"},
        {"a TTL that is no number",
         true,
         {"domain=example.com", "host=x", "type=A", "ttl=10m"},
         1,
         "the TTL is not a positive number of seconds"},
        {"no type", true, {"domain=example.com", "host=x"}, 2, "no type="},
        {"an unknown key",
         true,
         {"domain=example.com", "host=x", "type=A", "line=default"},
         2,
         "unknown key 'line'"},
        {"a key twice",
         true,
         {"domain=a.cn", "domain=b.cn", "host=x", "type=A"},
         2,
         "key 'domain' given twice"},
        {"no assignment", true, {}, 2, "no KEY=VALUE given"},
        {"remove with a TTL",
         false,
         {"domain=example.com", "host=www", "type=AAAA", "ttl=1"},
         2,
         "unknown key 'ttl'"},
        {"remove the first record",
         false,
         {"domain=example.com", "host=home", "type=A"},
         1,
         "is the first record: it is edited, not removed"},
        {"remove a missing one",
         false,
         {"domain=example.com", "host=www", "type=A"},
         1,
         "no record A www.example.com"},
        {"remove",
         false,
         {"domain=EXAMPLE.com", "host=www", "type=aaaa"},
         0,
         "Removed aaaa www.EXAMPLE.com from "},
    };
    WriteFile(ini, first);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = ReadFile(ini);
        const CommandRun run = Capture([&] {
            return c.add ? RunAddRecordCommand(ini, c.assignments, std::nullopt)
                         : RunRemoveRecordCommand(ini, c.assignments, std::nullopt);
        });
        EXPECT_EQ(run.status, c.status) << run.err;
        // Success is reported on standard output, anything else on standard error.
        const std::string& said = c.status == 0 ? run.out : run.err;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        // Any refused row leaves the file exactly as it was before that row.
        if (c.status != 0) {
            EXPECT_EQ(ReadFile(ini), before);
        }
        // Usage faults also print the usage line.
        if (c.status == 2) {
            EXPECT_NE(run.err.find("Usage: corvane --"), std::string::npos);
        }
    }
    // After the final removal, the file is byte for byte its starting text.
    EXPECT_EQ(ReadFile(ini), first);

    // A running Corvane takes the change from its next pass, whatever its
    // front: no restart.
    const CommandRun running = Capture([&] {
        // With a window running, a record change still takes effect on the next pass, unlike a
        // --set change, which needs a restart.
        return RunAddRecordCommand(ini, {"domain=example.com", "host=www", "type=A"},
                                   FrontKind::kWindow);
    });
    EXPECT_EQ(running.status, 0);
    EXPECT_NE(running.out.find("from its next pass on"), std::string::npos) << running.out;
    EXPECT_EQ(running.out.find("restart"), std::string::npos);
}

TEST_F(SettingsCommandsTest, RecordsListsEveryRecordWithTheAddressLastSetForIt) {
    // Five records are set up. The first two have addresses set for the names they hold now, [记录3]
    // was set under another host, [记录4] has no address, and [记录5] has a type the listing does not
    // know.
    WriteFile(
        ini, Gbk("[Config]\r\n主域名=example.com\r\n二级域名=home\r\n记录值=A\r\nIP=203.0.113.7\r\n"
                 "已设主域名=example.com\r\n已设二级域名=home\r\n已设记录值=A\r\n"
                 "已设时间=2026-12-17T16:11:37+08:00\r\n"
                 "[记录2]\r\n主域名=example.com\r\n二级域名=@\r\n记录值=AAAA\r\nIP=2001:db8::1\r\n"
                 "已设主域名=example.com\r\n已设二级域名=@\r\n已设记录值=AAAA\r\n已设TTL=\r\n"
                 "已设时间=2026-12-17T16:11:38+08:00\r\n"
                 // Renamed since its address was set: not set for what it names now.
                 "[记录3]\r\n主域名=example.org\r\n二级域名=家\r\n记录值=A\r\nIP=203.0.113.7\r\n"
                 "已设主域名=example.org\r\n已设二级域名=old\r\n已设记录值=A\r\n"
                 "[记录4]\r\n主域名=example.org\r\n二级域名=www\r\n记录值=A\r\n"
                 "[记录5]\r\n主域名=example.org\r\n二级域名=www\r\n记录值=SRV\r\n"));
    const CommandRun run = Capture([&] { return RunRecordsCommand(ini); });
    EXPECT_EQ(run.status, 0);
    // Columns are padded to their widest entry plus two spaces, counted in display width. For
    // example, 'home.example.com' is 16 wide and pads to 18, while '家.example.org' has 13
    // characters, one of them two columns wide, and gets four spaces. A record whose set-for names
    // differ from its current ones shows '-' for address and time.
    EXPECT_EQ(run.out,
              "A     home.example.com  203.0.113.7  2026-12-17T16:11:37+08:00\n"
              "AAAA  example.com       2001:db8::1  2026-12-17T16:11:38+08:00\n"
              "A     家.example.org    -            -\n"
              "A     www.example.org   -            -\n");
    // A record with an unknown type is skipped with a warning; the others are still listed and the
    // status stays 0.
    EXPECT_EQ(run.err,
              "corvane --records: [记录5] is skipped -> unknown record type \"SRV\" (A or AAAA)\n");

    // The original's file: its address, and no time.
    WriteFile(ini,
              Gbk("[Config]\r\n主域名=example.com\r\n二级域名=home\r\n记录值=A\r\nIP=1.2.3.4\r\n"));
    // A file with an IP but none of the set-for keys still shows its address. With a single row,
    // the columns shrink to fit that row.
    EXPECT_EQ(Capture([&] { return RunRecordsCommand(ini); }).out,
              "A  home.example.com  1.2.3.4  -\n");
    // 2 << 20 gives 2 MiB of ';', past the 1 MiB limit, so the command refuses with status 1.
    WriteFile(ini, std::string(2 << 20, ';'));
    const CommandRun huge = Capture([&] { return RunRecordsCommand(ini); });
    EXPECT_EQ(huge.status, 1);
    EXPECT_EQ(huge.err, "corvane --records: the settings file is larger than 1 MiB\n");
}

}  // namespace
