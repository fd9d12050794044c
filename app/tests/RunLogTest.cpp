// The log's time stamps, how standard output shows an entry, on a terminal
// and in the journal, and how entries reach it when its reader is slow.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/RunLog.h"

namespace corvane::app {
namespace {

text::Text Gbk(const std::string& utf8) { return text::Utf8ToGbk(utf8); }

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(StampLogEntryTest, TheLocalTimeBeforeTheFirstLine) {
    const std::time_t when = LocalTime(2026, 12, 7, 9, 5, 3);
    EXPECT_EQ(StampLogEntry(Gbk("× 获取IP失败 -> x\r\n"), when),
              Gbk("2026-12-07 09:05:03 × 获取IP失败 -> x\r\n"));
    // The start-up entry begins with a line end: the time goes on its line.
    EXPECT_EQ(StampLogEntry("\r\nline\r\n---", when), "\r\n2026-12-07 09:05:03 line\r\n---");
    EXPECT_EQ(StampLogEntry("", when).size(), kLogStampSize);
}

TEST(EchoLinesTest, TerminalAndJournal) {
    const struct {
        const char* name;
        std::string entry;
        bool journal;
        std::string out;
    } cases[] = {
        {"terminal keeps the time", "2026-12-07 09:05:03 × 解析失败 -> x\r\n", false,
         "2026-12-07 09:05:03 × 解析失败 -> x\n"},
        {"journal: no time, error priority", "2026-12-07 09:05:03 × 解析失败 -> x\r\n", true,
         "<3>× 解析失败 -> x\n"},
        {"journal: other lines keep the default priority",
         "2026-12-07 09:05:03 ---------   IP 没有改变   ---\r\n", true,
         "---------   IP 没有改变   ---\n"},
        {"journal: an entry without a time", "解析成功 -> 域名:example.com\r\n", true,
         "解析成功 -> 域名:example.com\n"},
        {"journal: each failure line of an entry", "× one\r\n× two\r\n", true,
         "<3>× one\n<3>× two\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EchoLines(Gbk(c.entry), c.journal), c.out) << c.name;
    }
}

TEST(StandardOutputIsJournalTest, OnlyWhenTheStreamIsStandardOutput) {
    struct stat out {};
    ASSERT_EQ(::fstat(STDOUT_FILENO, &out), 0);
    const std::string mine = std::to_string(out.st_dev) + ":" + std::to_string(out.st_ino);
    const std::string other = std::to_string(out.st_dev) + ":" + std::to_string(out.st_ino + 1);
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(StandardOutputIsJournal());
    ::setenv("JOURNAL_STREAM", mine.c_str(), 1);
    EXPECT_TRUE(StandardOutputIsJournal());
    // Inherited by a program whose output goes elsewhere.
    ::setenv("JOURNAL_STREAM", other.c_str(), 1);
    EXPECT_FALSE(StandardOutputIsJournal());
    ::setenv("JOURNAL_STREAM", "garbage", 1);
    EXPECT_FALSE(StandardOutputIsJournal());
    ::unsetenv("JOURNAL_STREAM");
}

// Standard output as a pipe, in a process of its own (the program's echo
// is one per process): `threads` threads log `each` entries apiece, numbered,
// while the pipe's reader reads nothing until `readAfter` has passed. Exits
// 0 when every entry that came out came whole, once, in its thread's order,
// the dropped ones were counted, and no thread waited for the reader;
// another status says what went wrong.
[[noreturn]] void EchoThroughPipe(int threads, int each, std::chrono::milliseconds readAfter) {
    int ends[2];
    if (::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) std::_Exit(10);
    ::close(ends[1]);
    std::string out;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::this_thread::sleep_for(readAfter);
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
            if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
            if (n <= 0 || (done && out.ends_with("END\n"))) return;
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t) {
        loggers.emplace_back([t, each] {
            for (int n = 0; n < each; ++n)
                EchoLogEntry("entry " + std::to_string(t) + " " + std::to_string(n) + " " +
                             std::string(80, 'x') + "\r\n");
        });
    }
    for (std::thread& logger : loggers) logger.join();
    const bool waited =
        readAfter.count() > 0 && std::chrono::steady_clock::now() - start > readAfter / 2;
    // What waits is written once the reader reads, then what was dropped.
    if (!FlushLogEcho(readAfter + std::chrono::seconds(30))) std::_Exit(11);
    done = true;
    EchoLogEntry("END");
    if (!FlushLogEcho(std::chrono::seconds(30))) std::_Exit(11);
    reader.join();
    if (waited) std::_Exit(12);

    std::map<int, int> next;  // per thread, the number it logs next
    long dropped = 0, shown = 0;
    const std::string droppedHead = "--- 标准输出读取过慢, 略去 ";
    for (std::size_t begin = 0; begin < out.size();) {
        const std::size_t end = out.find('\n', begin);
        const std::string line = out.substr(begin, end - begin);
        begin = end + 1;
        int t = -1, n = -1;
        if (line == "END") continue;
        if (line.starts_with(droppedHead)) {
            dropped += std::atol(line.c_str() + droppedHead.size());
        } else if (std::sscanf(line.c_str(), "entry %d %d ", &t, &n) == 2 &&
                   line.size() == line.find('x') + 80) {
            if (n < next[t]) std::_Exit(13);  // out of order, or twice
            next[t] = n + 1;
            ++shown;
        } else {
            std::_Exit(14);  // a torn or mixed line
        }
    }
    std::_Exit(shown + dropped == long{threads} * each ? 0 : 15);
}

class EchoThroughPipeTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(EchoThroughPipeTest, EntriesFromSeveralThreadsComeOutWholeAndInOrder) {
    EXPECT_EXIT(EchoThroughPipe(4, 500, std::chrono::milliseconds(0)), ::testing::ExitedWithCode(0),
                "");
}

// The reader stops for a while: far more than the pipe holds is logged
// meanwhile, and no one who logs waits for it.
TEST_F(EchoThroughPipeTest, AReaderThatStopsHoldsNoOneUp) {
    EXPECT_EXIT(EchoThroughPipe(2, 3000, std::chrono::milliseconds(3000)),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvane::app
