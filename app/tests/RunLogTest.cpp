// The log's time stamps and how standard output shows an entry, on a
// terminal and in the journal.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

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

}  // namespace
}  // namespace corvane::app
