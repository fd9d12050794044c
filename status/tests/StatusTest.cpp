// The status after a pass, its file and what --status prints of it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "settings/IniDocument.h"
#include "settings/Records.h"
#include "status/Status.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace corvane::status {
namespace {

using update::PassReport;
using update::RecordReport;
using Outcome = RecordReport::Outcome;

// Host and reason reach the status as GBK Text, so test strings written in UTF-8 are converted
// here, and converted back with GbkToUtf8 when compared.
Text Gbk(const std::string& utf8) { return text::Utf8ToGbk(utf8); }

// Builds the report of one record in example.com of type A; the host and the reason are converted
// to GBK, while address, previous and setAt stay as given, and both defaults are empty.
RecordReport Record(const std::string& host, Outcome outcome, const std::string& address,
                    const std::string& previous, const std::string& reason = {},
                    const std::string& setAt = {}) {
    RecordReport report;
    // The last member is left as nullopt in every record these tests make.
    report.record = {"example.com", Gbk(host), "A", std::nullopt};
    report.outcome = outcome;
    report.address = address;
    report.previous = previous;
    report.reason = Gbk(reason);
    report.setAt = setAt;
    return report;
}

TEST(StatusAfterPassTest, RecordsAsThePassLeftThem) {
    PassReport pass;
    pass.records = {
        Record("home", Outcome::kSet, "203.0.113.9", "203.0.113.1",
               "解析成功 -> 域名:example.com 主机:home 记录类型:A 记录值:203.0.113.9",
               "2026-12-17T10:00:00+00:00"),
        Record("nas", Outcome::kUnchanged, "203.0.113.9", "203.0.113.9", {},
               "2026-12-01T08:00:00+00:00"),
        // A failed record still has the address set before, not the one it was to get.
        Record("vpn", Outcome::kFailed, "203.0.113.9", "203.0.113.1",
               "× 解析失败 -> AccessKey 被拒绝: InvalidAccessKeyId.NotFound",
               "2026-11-01T08:00:00+00:00"),
    };
    // Only IPv4 was read this pass, so only ipv4 takes the pass's address and source.
    pass.families = {{update::IpFamily::kIPv4, Text("203.0.113.9"), Text("http://ip.example/")}};
    // A fixed clock, so that checkedAt, readAt and nextPass can be compared with SetTimeText of
    // known values; the next pass is 300 seconds after this one.
    const std::time_t now = 1'800'000'000;
    // An empty earlier status, so every value checked comes from the pass.
    const Status status = StatusAfterPass({}, pass, now, now + 300);

    ASSERT_EQ(status.records.size(), 3u);
    EXPECT_EQ(status.records[0].address, "203.0.113.9");
    EXPECT_EQ(status.records[0].result, "set");
    EXPECT_EQ(status.records[0].setAt, "2026-12-17T10:00:00+00:00");
    EXPECT_EQ(status.records[1].result, "unchanged");
    // An empty reason in the report stays empty in the status.
    EXPECT_EQ(status.records[1].reason, "");
    EXPECT_EQ(status.records[2].address, "203.0.113.1");
    EXPECT_EQ(status.records[2].result, "failed");
    EXPECT_EQ(text::GbkToUtf8(status.records[2].reason),
              "× 解析失败 -> AccessKey 被拒绝: InvalidAccessKeyId.NotFound");
    // checkedAt is the pass time for every record, whatever its outcome, while setAt is copied
    // from the report.
    for (const RecordStatus& r : status.records) EXPECT_EQ(r.checkedAt, settings::SetTimeText(now));
    EXPECT_EQ(status.nextPass, settings::SetTimeText(now + 300));
    EXPECT_EQ(status.ipv4.address, "203.0.113.9");
    EXPECT_EQ(status.ipv4.readAt, settings::SetTimeText(now));
}

// A family whose read failed, given by a nullopt address, and a family that is not in the pass at
// all both keep the whole earlier FamilyStatus.
TEST(StatusAfterPassTest, AFamilyNotReadKeepsItsLastAddress) {
    Status before;
    before.ipv6 = {"2001:db8::7", "interface:lan0", "2026-12-17T09:00:00+00:00"};
    before.ipv4 = {"203.0.113.1", "http://ip.example/", "2026-12-17T09:00:00+00:00"};
    PassReport pass;
    // IPv4 failed this pass, IPv6 was not asked for.
    pass.families = {{update::IpFamily::kIPv4, std::nullopt, {}}};
    // A nullopt next pass, meaning none is due, is written as an empty nextPass.
    const Status status = StatusAfterPass(before, pass, 1'800'000'000, std::nullopt);
    // The whole struct is compared, so the pass's empty source must not replace the earlier source
    // or readAt.
    EXPECT_EQ(status.ipv4, before.ipv4);
    EXPECT_EQ(status.ipv6, before.ipv6);
    EXPECT_EQ(status.nextPass, "");
}

TEST(StatusFileTest, WrittenForItsOwnerAndReadBack) {
    testkit::TempFolder folder("status");
    // The status file takes the name status.ini in the folder of the settings file it is given.
    const std::string path = StatusPathFor(folder.Path() + "/velmora.ini");
    EXPECT_EQ(path, folder.Path() + "/status.ini");
    // Before anything is written, a read reports kMissing rather than a damaged file.
    EXPECT_EQ(ReadStatusFile(path).outcome, StatusRead::Outcome::kMissing);

    Status status;
    status.nextPass = "2026-12-17T10:05:00+00:00";
    status.ipv4 = {"203.0.113.9", "http://ip.example/?a=1", "2026-12-17T10:00:00+00:00"};
    // Fields in order: domain, host, type, address, setAt, checkedAt, result, reason; the second
    // record was never set, so its address and setAt are empty.
    status.records = {
        {"example.com", "@", "A", "203.0.113.9", "2026-12-17T10:00:00+00:00",
         "2026-12-17T10:00:00+00:00", "failed",
         Gbk("× 解析失败 -> 域名不在此账号中: line one line two")},
        {"example.com", "home", "AAAA", "", "", "2026-12-17T10:00:00+00:00", "unchanged", ""}};
    ASSERT_TRUE(WriteStatusFile(path, status));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits; 0600 leaves reading and writing to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadStatusFile(path).status, status);

    // A shorter status over it: nothing of the longer one is left.
    Status shorter = status;
    // The second record is dropped and the first reason emptied: if the read-back still held
    // either, it would not equal shorter.
    shorter.records.pop_back();
    shorter.records[0].reason = "";
    ASSERT_TRUE(WriteStatusFile(path, shorter));
    EXPECT_EQ(ReadStatusFile(path).status, shorter);
    // What a writer killed before cutting the file leaves: the same status.
    EXPECT_EQ(ParseStatusFile(StatusFileContent(status) + std::string(300, '\n')), status);
}

// The file as an IniDocument makes it, key by key from empty: what any INI
// reader of the file (and an earlier Corvane) takes it to be.
std::string ThroughIniDocument(const Status& status) {
    settings::IniDocument document;
    // Flattens a value to one line: each run of CR and LF becomes one space, none is added at the
    // start of the line, and trailing spaces are trimmed. For example, "one\r\ntwo" becomes "one
    // two", and " spaced " becomes " spaced".
    const auto put = [&](const std::string& section, const char* key, const Text& value) {
        // A value on one line, as the status keeps a log entry.
        Text line;
        for (const char c : value) {
            if (c == '\r' || c == '\n') {
                if (!line.empty() && line.back() != ' ') line += ' ';
            } else {
                line += c;
            }
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // When Set refuses the line, the key is still written, with an empty value, so that every
        // key appears in the same order.
        if (!document.Set(section, key, line)) static_cast<void>(document.Set(section, key, ""));
    };
    // Sections in order: status, ipv4, ipv6, then one per record.
    put("status", "next_pass", status.nextPass);
    for (const bool v4 : {true, false}) {
        const FamilyStatus& family = v4 ? status.ipv4 : status.ipv6;
        const std::string section = v4 ? "ipv4" : "ipv6";
        put(section, "address", family.address);
        put(section, "source", family.source);
        put(section, "read_at", family.readAt);
    }
    for (std::size_t n = 0; n < status.records.size(); ++n) {
        const RecordStatus& r = status.records[n];
        // Record sections count from 1: the first record is record1.
        const std::string section = "record" + std::to_string(n + 1);
        put(section, "domain", r.domain);
        put(section, "host", r.host);
        put(section, "type", r.type);
        put(section, "address", r.address);
        put(section, "set_at", r.setAt);
        put(section, "checked_at", r.checkedAt);
        put(section, "result", r.result);
        put(section, "reason", r.reason);
    }
    return document.Content();
}

// StatusFileContent must be byte for byte what IniDocument builds from the same values, for an
// empty status, a full one with CRLF, "[x] a=b" and "&" in its values, and one with an embedded
// NUL and a source padded with spaces.
TEST(StatusFileTest, TheFileIsTheIniDocumentOfItsValues) {
    Status full;
    full.nextPass = "2026-12-17T10:05:00+08:00";
    full.ipv4 = {"203.0.113.9", "http://ip.example/?a=1&b=2", "2026-12-17T10:00:00+08:00"};
    full.ipv6 = {"2001:db8::7", "interface:lan0", "2026-12-17T10:00:00+08:00"};
    full.records = {{"example.com", "@", "A", "203.0.113.9", "2026-12-17T10:00:00+08:00",
                     "2026-12-17T10:00:00+08:00", "set", Gbk("解析成功 -> 域名:example.com")},
                    {"example.com", "home", "AAAA", "", "", "2026-12-17T10:00:00+08:00", "failed",
                     Gbk("× 获取IP失败 -> line one\r\nline two; [x] a=b")}};
    Status nul = full;
    // The explicit length of 8 keeps the NUL and "here"; the literal alone would end at the NUL.
    nul.records[1].reason = std::string("cut\0here", 8);
    nul.ipv4.source = " spaced ";
    for (const Status& status : {Status{}, full, nul}) {
        EXPECT_EQ(StatusFileContent(status), ThroughIniDocument(status));
    }
}

// In the JSON, empty strings become null, quotes and backslashes are escaped, the GBK reason comes
// out as UTF-8, both families are always present, and the output ends with a newline.
TEST(StatusJsonTest, SchemaWithNullsAndEscapes) {
    Status status;
    status.nextPass = "2026-12-17T10:05:00+08:00";
    status.ipv4 = {"203.0.113.9", "http://ip.example/", "2026-12-17T10:00:00+08:00"};
    status.records = {{"example.com", "home", "A", "", "", "2026-12-17T10:00:00+08:00", "failed",
                       Gbk("× 获取IP失败 -> \"quoted\" \\ back")}};
    EXPECT_EQ(StatusJson(status, true),
              "{\"running\": true, \"next_pass\": \"2026-12-17T10:05:00+08:00\", \"records\": "
              "[{\"domain\": \"example.com\", \"host\": \"home\", \"type\": \"A\", \"address\": "
              "null, \"set_at\": null, \"checked_at\": \"2026-12-17T10:00:00+08:00\", \"result\": "
              "\"failed\", \"reason\": \"× 获取IP失败 -> \\\"quoted\\\" \\\\ back\"}], "
              "\"families\": {\"ipv4\": {\"address\": \"203.0.113.9\", \"source\": "
              "\"http://ip.example/\", \"read_at\": \"2026-12-17T10:00:00+08:00\"}, \"ipv6\": "
              "{\"address\": null, \"source\": null, \"read_at\": null}}}\n");
    // No instance runs: no pass is due.
    EXPECT_NE(StatusJson(status, false).find("{\"running\": false, \"next_pass\": null,"),
              std::string::npos);
}

// Each record is shown by type and name: host "@" gives the bare domain, any other host gives
// host.domain, and an empty domain gives "(no main domain set)". An empty address gives "(never
// set)", and " -> reason" follows only a non-empty reason.
TEST(StatusTextTest, EachRecordByItsNameAndOneWithoutADomainSaysSo) {
    Status status;
    status.records = {
        {"example.com", "@", "A", "203.0.113.7", "", "t1", "unchanged", ""},
        {"example.com", "www", "AAAA", "", "", "t1", "failed", "why"},
        {"", "", "", "", "", "t1", "failed", "no domain"},
    };
    // false gives the header for a status read from file with no instance running.
    EXPECT_EQ(StatusText(status, false),
              "Corvane does not run; the last status written:\n"
              "A example.com 203.0.113.7; checked t1: unchanged\n"
              "AAAA www.example.com (never set); checked t1: failed -> why\n"
              "(no main domain set) (never set); checked t1: failed -> no domain\n");
}

TEST(StatusFileTest, AFileThatHoldsNoStatusSaysWhyRatherThanLookingMissingOrEmpty) {
    using Outcome = StatusRead::Outcome;
    // One way to fill the status path, with the outcome and reason a read must then give.
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        Outcome outcome;
        std::string reason;
    };
    // A [status] section with an empty next_pass and CRLF line ends reads as kRead, while an empty
    // file, a file without [status], a folder and a self-referencing link each say why. The last
    // reason is the system's message for a symlink loop.
    const Case cases[] = {
        {"a status without records",
         [](const std::string& p) { testkit::WriteFile(p, "[status]\r\nnext_pass=\r\n"); },
         Outcome::kRead, ""},
        {"an empty file", [](const std::string& p) { testkit::WriteFile(p, ""); },
         Outcome::kDamaged, "it is empty"},
        {"text of another kind",
         [](const std::string& p) { testkit::WriteFile(p, "\x89PNG\r\n\x1a\n garbage"); },
         Outcome::kDamaged, "it holds no [status] section"},
        {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
         Outcome::kDamaged, "it is no regular file"},
        {"a link that points at itself",
         [](const std::string& p) { ASSERT_EQ(::symlink(p.c_str(), p.c_str()), 0); },
         Outcome::kUnreadable, "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so that one case's file, folder or link cannot affect the
        // next.
        testkit::TempFolder folder("status");
        const std::string path = folder.Path() + "/status.ini";
        c.make(path);
        const StatusRead read = ReadStatusFile(path);
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.reason, c.reason);
        // A status is returned exactly when the outcome is kRead.
        EXPECT_EQ(read.status.has_value(), c.outcome == Outcome::kRead);
    }
}

}  // namespace
}  // namespace corvane::status
