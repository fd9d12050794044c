/*
 * Tests RunUpdatePass by driving it through test doubles: a window that holds field values and
 * collects log entries, IP pages that return canned answers through the program's real
 * SourceAddressReader, and a record setter that answers each record of a domain request. Each pass
 * builds a new reader, so anything carried from one pass to the next lives in PassState and in the
 * settings file kept in a temporary folder. The fixture fills the fields with a record and with
 * key fields encrypted under kKey, runs one or more passes, and then checks the setter's requests,
 * the log (newest entry first), the returned PassReport and the items stored on disk. The groups
 * cover one record, matching stored state to the record it was set for, several records grouped by
 * domain, address sources per IP family, and the periodic checks of records that are believed to
 * be set.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "settings/IniFile.h"
#include "settings/KeyProtection.h"
#include "settings/RecordEdits.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "update/AddressAnswer.h"
#include "update/SourceAddressReader.h"
#include "update/UpdatePass.h"

using namespace corvane;
using namespace corvane::update;
using settings::SettingId;
using settings::SettingSet;

namespace {

// The protection key used both to encrypt the key fields in SetUp and as
// PassSettings::protectionKey, so the pass decrypts them back to the plain values that the first
// test compares.
const Text kKey = "q4";
// Window fields, file contents and log entries are compared as GBK bytes, so every non-ASCII
// literal goes through this conversion before it is compared.
Text Gbk(const char* utf8) { return text::Utf8ToGbk(utf8); }

// Stands in for the window: it answers field reads from a table and collects the log in one
// string.
class FakeWindow : public PassWindow {
public:
    // The value a real window would show for each setting; ReadInputs copies only the ids a visit
    // asks for.
    PassInputs fields;
    // Tests compare this against an expected sequence of SettingSets to prove which fields were
    // read, and when.
    std::vector<SettingSet> reads;  // each visit, in order
    // Starts as "banner" so tests can see that entries are added in front of it; expected logs
    // therefore end with "banner".
    Text log = "banner";

    // Records the wanted set before answering, then walks the whole settings table and copies each
    // wanted field. The result holds exactly the requested ids.
    PassInputs ReadInputs(SettingSet wanted) override {
        reads.push_back(wanted);
        PassInputs inputs;
        for (const settings::Setting& setting : settings::SettingsTable()) {
            if (wanted.Holds(setting.id)) inputs[setting.id] = fields[setting.id];
        }
        return inputs;
    }
    // True if any visit asked for either key field. Tests use it to show that an unchanged pass
    // neither reads nor decrypts the keys.
    bool KeysRead() const {
        for (SettingSet read : reads) {
            if (read.Holds(SettingId::kAccessKeyId) || read.Holds(SettingId::kAccessKeySecret)) {
                return true;
            }
        }
        return false;
    }
    // Newest entry first; each entry carries its own "\r\n", so a log with one success line reads
    // Success(...) + "\r\nbanner".
    void PrependToLog(const Text& entry) override { log = entry + log; }
    // The newest entry, without its line end.
    std::string Newest() const { return text::GbkToUtf8(log.substr(0, log.find("\r\n"))); }
};

// The IP pages, read through the program's own reader: what a page answers
// reaches the pass as it does in the program.
class FakePage : public AddressPage {
public:
    // The fields are: whether the fetch completed, the HTTP status, the body, then a failure text
    // and a failure kind, which are used only when the fetch did not complete. Here the default is
    // one public IPv4 address with status 200.
    PageAnswer answer{true, 200, "203.0.113.7", {}};  // of every page without its own
    // Keyed by the exact URL text; a URL that is missing here gets the default answer.
    std::map<Text, PageAnswer> answers;               // pages with their own answer
    // Every fetch appends its URL in order, so tests can count fetches and see in which order the
    // sources were tried.
    std::vector<Text> urls;
    std::vector<std::optional<IpFamily>> families;  // each fetch's, none: either
    // Runs after the URL and family are recorded and before the answer is chosen, which models an
    // edit that lands in the middle of a pass.
    std::function<void()> whileFetching;            // the operator's edits meanwhile
    // Returns the URL's own answer if one is set, otherwise the shared default answer.
    PageAnswer Fetch(const Text& url, const PageFetch& fetch) override {
        urls.push_back(url);
        families.push_back(fetch.family);
        if (whileFetching) whileFetching();
        const auto own = answers.find(url);
        return own != answers.end() ? own->second : answer;
    }
    // Never aborts, so the reader always goes through its sources to the end.
    bool Aborted() const override { return false; }
};

// Builds the success line that the default setter returns for a set record. Tests rebuild it from
// the request they captured and compare it with the log and with report reasons.
Text Success(const DomainRequest& request, const RecordRequest& record) {
    return Gbk("解析成功 -> 域名:") + request.domain + Gbk(" 主机:") + record.host +
           Gbk(" 记录类型:") + record.type + Gbk(" 记录值:") + record.address;
}

// The module as SettleRecords answers: by default every record set (with
// today's success line) or, when checking, held.
class FakeSetter : public RecordSetter {
public:
    // One entry per SettleDomain call, which means one per domain per pass; Calls() is its size.
    std::vector<DomainRequest> requests;
    // Per record: the answer; unset: the default.
    std::function<RecordResult(const DomainRequest&, const RecordRequest&)> answer;
    // Runs before any result is built, so a test can change the settings file while the request is
    // in flight.
    std::function<void()> whileSetting;
    std::optional<std::size_t> answerCount;  // a module answering the wrong number of items

    // Gives one result per record, in request order. A custom answer wins; otherwise a check
    // request gets kHeld with no text and a setting request gets kSet with its Success line.
    std::vector<RecordResult> SettleDomain(const DomainRequest& request) override {
        requests.push_back(request);
        if (whileSetting) whileSetting();
        std::vector<RecordResult> results;
        for (const RecordRequest& record : request.records) {
            if (answer) {
                results.push_back(answer(request, record));
            } else if (request.check) {
                results.push_back({RecordResult::Kind::kHeld, {}});
            } else {
                results.push_back({RecordResult::Kind::kSet, Success(request, record)});
            }
        }
        // Truncates the results, or pads them with copies of the first one, to the forced count.
        // For two records and a count of 1 the pass receives one result for two records.
        if (answerCount) results.resize(*answerCount, results.front());
        return results;
    }
    std::size_t Calls() const { return requests.size(); }
};

// Each test starts with a fresh temporary folder, a fresh PassState and fresh doubles. The
// settings file does not exist until something writes it.
class UpdatePassTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops the test before settings_ gets a path built on an empty folder name.
        ASSERT_FALSE(folder_.Path().empty());
        settings_.settingsPath = folder_ / "velmora.ini";
        settings_.protectionKey = kKey;
        window_.fields[SettingId::kIpPage] = "http://127.0.0.1:1/ip";
        window_.fields[SettingId::kAccessKeyId] = settings::EncryptKeyText("LTAIexampleid", kKey);
        window_.fields[SettingId::kAccessKeySecret] =
            settings::EncryptKeyText("secret-value", kKey);
        window_.fields[SettingId::kRegion] = "cn-hangzhou";
        window_.fields[SettingId::kDomain] = "example.com";
        window_.fields[SettingId::kHost] = Gbk("家");
        window_.fields[SettingId::kRecordType] = "A";
    }

    // Builds a new reader for each pass, with no extra options. Its interface lookup answers from
    // interfaces_ and gives "no such interface" for any unknown name, so "interface:NAME" sources
    // can be tested without real network interfaces.
    PassReport RunReport() {
        SourceAddressReader reader(page_, {}, [this](const std::string& name, IpFamily) {
            const auto it = interfaces_.find(name);
            return it != interfaces_.end() ? it->second
                                           : InterfaceReading{std::nullopt, "no such interface"};
        });
        return RunUpdatePass(window_, reader, setter_, settings_, state_);
    }
    PassOutcome Run() { return RunReport().outcome; }
    // Runs the given number of passes one after another on the same state_ and file, and returns
    // each outcome in order.
    std::vector<PassOutcome> RunTimes(int passes) {
        std::vector<PassOutcome> outcomes;
        for (int i = 0; i < passes; ++i) outcomes.push_back(Run());
        return outcomes;
    }
    // Reads one item straight from the file on disk. Section and key are given in UTF-8 and
    // converted, and tests expect "" for an item that was never written.
    Text Stored(const char* section, const char* key) {
        return settings::ReadItem(settings_.settingsPath, Gbk(section), Gbk(key));
    }
    // The address stored for the first record, in the [Config] section.
    Text StoredAddress() { return Stored("Config", "IP"); }
    std::string ReadSettingsFile() { return testkit::ReadFile(settings_.settingsPath); }
    // Replaces the whole file with the given text converted to GBK; the tests spell the lines with
    // "\r\n".
    void WriteSettings(const char* utf8) {
        ASSERT_TRUE(testkit::WriteFile(settings_.settingsPath, Gbk(utf8)));
    }
    // Adds a further record through the settings code. The first one added becomes section 记录2,
    // the next 记录3, and so on, as the Stored calls in the tests show.
    void AddRecord(const char* domain, const char* host, const char* type,
                   std::optional<int> ttl = std::nullopt) {
        ASSERT_TRUE(settings::AddRecord(settings_.settingsPath, {domain, host, type, ttl}).ok);
    }

    // Declared first because SetUp builds the settings path from it.
    testkit::TempFolder folder_{"pass"};
    PassSettings settings_;
    // Carries over between passes within one test: the count of unchanged passes until a check,
    // and checkEveryPass.
    PassState state_;
    FakeWindow window_;
    FakePage page_;
    // Readings for "interface:NAME" sources, keyed by NAME.
    std::map<std::string, InterfaceReading> interfaces_;
    FakeSetter setter_;
};

// ------------------------------------------------------ one record, as the original

// A short key lives inside the string object: the copy a pass gets is wiped
// there when it ends (a longer one is wiped the same way before it is freed).
TEST(PassSettingsTest, APassesCopyOfAShortKeyLeavesNoBytesBehind) {
    // Six characters is short enough for the standard library's small-string storage, which the
    // ASSERT below confirms rather than assumes.
    const std::string key = "q4-key";
    // Raw storage that outlives the object, so its bytes can still be read after the destructor
    // has run.
    alignas(PassSettings) unsigned char storage[sizeof(PassSettings)];
    auto* settings = new (storage) PassSettings{"velmora.ini", key};
    // If the key is stored inside the object, this pointer lands within storage.
    const char* held = settings->protectionKey.data();
    ASSERT_TRUE(held >= reinterpret_cast<const char*>(storage) &&
                held < reinterpret_cast<const char*>(storage) + sizeof(storage))
        << "a key this short is held inside the object";
    // The destructor is called explicitly and there is no delete, because the object was built
    // into a local buffer with placement new.
    settings->~PassSettings();
    // Every byte the key used to occupy must now be zero.
    EXPECT_EQ(std::string(held, key.size()), std::string(key.size(), '\0'));
}

TEST_F(UpdatePassTest, ChangedAddressSetsTheRecordAndStoresItsState) {
    const PassReport report = RunReport();
    EXPECT_EQ(report.outcome, PassOutcome::kSet);
    ASSERT_EQ(setter_.Calls(), 1u);
    const DomainRequest& request = setter_.requests[0];
    // The plain values from SetUp, which shows the encrypted fields were decrypted with kKey.
    EXPECT_EQ(request.keyId, "LTAIexampleid");
    EXPECT_EQ(request.keySecret, "secret-value");
    EXPECT_EQ(request.region, "cn-hangzhou");
    EXPECT_EQ(request.domain, "example.com");
    EXPECT_FALSE(request.check);
    ASSERT_EQ(request.records.size(), 1u);
    EXPECT_EQ(request.records[0].host, Gbk("家"));
    EXPECT_EQ(request.records[0].type, "A");
    EXPECT_EQ(request.records[0].address, "203.0.113.7");
    // No TTL is sent for the first record.
    EXPECT_EQ(request.records[0].ttl, std::nullopt);
    EXPECT_EQ(page_.urls, std::vector<Text>{"http://127.0.0.1:1/ip"});

    EXPECT_EQ(StoredAddress(), "203.0.113.7");
    // The 已设 items record what the address was set for: domain, host and type. Later passes
    // compare the current record against them.
    EXPECT_EQ(Stored("Config", "已设主域名"), "example.com");
    EXPECT_EQ(Stored("Config", "已设二级域名"), Gbk("家"));
    EXPECT_EQ(Stored("Config", "已设记录值"), "A");
    // Only the first ten characters are compared with the text for the current time; the rest is
    // taken from the stored value itself, so the check still holds if the clock moves while the
    // pass runs.
    EXPECT_EQ(Stored("Config", "已设时间"), settings::SetTimeText(time(nullptr)).substr(0, 10) +
                                                Stored("Config", "已设时间").substr(10));
    EXPECT_EQ(window_.log, Success(request, request.records[0]) + "\r\nbanner");

    ASSERT_EQ(report.records.size(), 1u);
    EXPECT_EQ(report.records[0].outcome, RecordReport::Outcome::kSet);
    EXPECT_EQ(report.records[0].section, "Config");
    EXPECT_EQ(report.records[0].address, "203.0.113.7");
    // Empty, because no address was stored before this pass.
    EXPECT_EQ(report.records[0].previous, "");
    EXPECT_EQ(report.records[0].reason, Success(request, request.records[0]));
}

// The fields change only from inside whileFetching, which is after the pass has read them.
TEST_F(UpdatePassTest, TheFirstRecordIsReadOnceAtTheStartAndAnEditMeanwhileCountsNextPass) {
    // The fields are read in one visit as the pass starts: an edit made while
    // the page is fetched does not mix into this pass, and the next pass
    // settles the record it names, although the address did not change.
    page_.answer.body = "2001:db8::1 203.0.113.7\n";
    page_.whileFetching = [this] {
        window_.fields[SettingId::kRecordType] = "AAAA";
        window_.fields[SettingId::kDomain] = "example.net";
    };
    EXPECT_EQ(Run(), PassOutcome::kSet);
    ASSERT_EQ(setter_.Calls(), 1u);
    EXPECT_EQ(setter_.requests[0].domain, "example.com");
    EXPECT_EQ(setter_.requests[0].records[0].address, "203.0.113.7");
    // Two visits: record and source fields first, then the key fields and region, read only once
    // the address shows a record must be settled.
    const std::vector<SettingSet> reads = {
        {SettingId::kIpPage, SettingId::kDomain, SettingId::kHost, SettingId::kRecordType,
         SettingId::kIpv4Sources, SettingId::kIpv6Sources},
        {SettingId::kAccessKeyId, SettingId::kAccessKeySecret, SettingId::kRegion}};
    EXPECT_EQ(window_.reads, reads);

    // The address is the same, but the record now names example.net and AAAA, which differs from
    // the stored state, so it is settled again.
    page_.whileFetching = nullptr;
    EXPECT_EQ(Run(), PassOutcome::kSet);
    ASSERT_EQ(setter_.Calls(), 2u);
    EXPECT_EQ(setter_.requests[1].domain, "example.net");
    EXPECT_EQ(setter_.requests[1].records[0].type, "AAAA");
    EXPECT_EQ(setter_.requests[1].records[0].address, "2001:db8::1");
    EXPECT_EQ(Stored("Config", "已设主域名"), "example.net");
}

// The file holds the record's fields and its IP but no 已设 items. Such a file is judged by its
// address alone, and the address matches.
TEST_F(UpdatePassTest, UnchangedAddressLogsOneLineAndTouchesNothing) {
    // A file of the original program: its address, nothing about what it was set for.
    WriteSettings(
        "[Config]\r\n主域名=example.com\r\n记录值=A\r\n二级域名=家\r\nIP=203.0.113.7\r\n");
    const std::string before = ReadSettingsFile();
    // The modification time is compared as well as the content, to show that the file was not
    // written back even with identical bytes.
    const auto written = std::filesystem::last_write_time(settings_.settingsPath);
    EXPECT_EQ(Run(), PassOutcome::kUnchanged);
    EXPECT_EQ(Run(), PassOutcome::kUnchanged);
    EXPECT_EQ(setter_.Calls(), 0u);
    // Two passes leave two unchanged lines, newest first, and nothing else.
    EXPECT_EQ(window_.log, UnchangedLogEntry() + UnchangedLogEntry() + "banner");
    EXPECT_EQ(ReadSettingsFile(), before);
    EXPECT_EQ(std::filesystem::last_write_time(settings_.settingsPath), written);
    // The key fields are neither read nor decrypted.
    EXPECT_FALSE(window_.KeysRead());
}

TEST_F(UpdatePassTest, UnchangedLineIsTheLogText) {
    // Fixes the exact text of the unchanged line, trailing "\r\n" included.
    EXPECT_EQ(text::GbkToUtf8(UnchangedLogEntry()),
              "---------   IP 没有改变   ----------------- ------------- ---------------- "
              "--------------\r\n");
}

TEST_F(UpdatePassTest, AnswerWithLineEndIsStoredAndSentTrimmedAndThenUnchanged) {
    // The trailing "\r\n" is stripped before the address is stored or sent, so the next pass,
    // given the same body, finds it unchanged.
    page_.answer.body = "203.0.113.7\r\n";
    Run();
    ASSERT_EQ(setter_.Calls(), 1u);
    EXPECT_EQ(setter_.requests[0].records[0].address, "203.0.113.7");
    EXPECT_EQ(StoredAddress(), "203.0.113.7");
    Run();
    EXPECT_EQ(setter_.Calls(), 1u);
    EXPECT_TRUE(window_.log.starts_with(UnchangedLogEntry()));
}

// A kFailed result leaves no stored address, so the next pass still sees a change and calls the
// setter again.
TEST_F(UpdatePassTest, FailedUpdateIsNotStoredAndIsRetriedByTheNextPass) {
    const Text refused = Gbk("× 解析失败 -> HTTP Status: 400 Error:Throttling");
    setter_.answer = [&](const DomainRequest&, const RecordRequest&) {
        return RecordResult{RecordResult::Kind::kFailed, refused};
    };
    EXPECT_EQ(Run(), PassOutcome::kFailed);
    EXPECT_EQ(StoredAddress(), "");
    // The failure text is logged exactly as the setter gave it, because there is only one record.
    EXPECT_EQ(window_.log, refused + "\r\nbanner");

    setter_.answer = nullptr;
    EXPECT_EQ(Run(), PassOutcome::kSet);
    EXPECT_EQ(setter_.Calls(), 2u);
    EXPECT_EQ(StoredAddress(), "203.0.113.7");
}

// A file made read-only with mode 0400 lets the setter succeed while the state cannot be written
// back.
TEST_F(UpdatePassTest, AStateThatCannotBeStoredSaysWhyAndTheNextPassSetsAgain) {
    WriteSettings("[Config]\r\nIP=198.51.100.1\r\n");
    ASSERT_EQ(chmod(settings_.settingsPath.c_str(), 0400), 0);
    for (int pass = 0; pass < 2; ++pass) {
        // Log reset at the start of each pass so that Newest() refers to this pass alone.
        window_.log = "banner";
        EXPECT_EQ(Run(), PassOutcome::kSet);
        // The save failure is the newest line; the success line for the record was logged before
        // it.
        EXPECT_EQ(window_.Newest(), "× 保存失败 -> Permission denied");
        EXPECT_NE(window_.log.find(Gbk("解析成功")), Text::npos);
    }
    EXPECT_EQ(setter_.Calls(), 2u);
    // The stored IP keeps the value from before the passes, since neither write went through.
    EXPECT_EQ(StoredAddress(), "198.51.100.1");
}

TEST_F(UpdatePassTest, NewAddressAfterStoredOneIsSetAgain) {
    Run();
    page_.answer.body = "198.51.100.2";
    Run();
    ASSERT_EQ(setter_.Calls(), 2u);
    EXPECT_EQ(setter_.requests[1].records[0].address, "198.51.100.2");
    EXPECT_EQ(StoredAddress(), "198.51.100.2");
}

// ModuleFailedReport builds the line for a module that could not be called; the pass logs it
// unchanged and stores nothing.
TEST_F(UpdatePassTest, ModuleThatCannotBeCalledLogsWhyAndStoresNothing) {
    setter_.answer = [](const DomainRequest&, const RecordRequest&) {
        return RecordResult{RecordResult::Kind::kFailed,
                            ModuleFailedReport("the interpreter is not running")};
    };
    EXPECT_EQ(Run(), PassOutcome::kFailed);
    EXPECT_EQ(StoredAddress(), "");
    EXPECT_EQ(text::GbkToUtf8(window_.log),
              "× 调用 velmora 失败 -> 无法调用更新模块: the interpreter is not running\r\nbanner");
}

// The first record plus www in the same domain make two records, and answerCount 1 cuts the answer
// down to one result.
TEST_F(UpdatePassTest, AModuleAnsweringTheWrongNumberOfResultsFailsEveryRecord) {
    AddRecord("example.com", "www", "A");
    setter_.answerCount = 1;
    EXPECT_EQ(Run(), PassOutcome::kFailed);
    // One entry covers the mismatch, with both counts and the domain whose records all failed.
    EXPECT_EQ(window_.Newest(),
              "× 调用 velmora 失败 -> 无法调用更新模块: the module answered 1 results for 2 "
              "records (all 2 records "
              "of example.com)");
    EXPECT_EQ(StoredAddress(), "");
}

TEST_F(UpdatePassTest, PageFailureLogsReasonAndChangesNothing) {
    // An address is stored first so that the byte comparison at the end proves that no case
    // rewrote the file.
    ASSERT_TRUE(settings::WriteItem(settings_.settingsPath, "Config", "IP", "203.0.113.7"));
    const std::string before = ReadSettingsFile();
    struct Case {
        const char* recordType;
        PageAnswer answer;
        std::string logged;
        // The start of the log line, which is chosen by how the source failed.
        std::string cause;  // what the line says first
    };
    // "a" counts as an A record and reads IPv4. AAAA given only an IPv4 body finds no IPv6
    // address. CNAME reads the page without a family, so its body must be one line of text, and
    // the HTML with newlines fails that test.
    const Case cases[] = {
        {"A",
         {false, 0, {}, "Couldn't connect to server", SourceFailureKind::kRefused},
         "Couldn't connect to server",
         "无法连接到 IP 网页"},
        {"A", {true, 503, "busy", {}}, "HTTP 503", "IP 网页返回了错误"},
        {"A", {true, 200, "", {}}, "empty answer", "IP 网页的应答中没有可用的地址"},
        {"A",
         {true, 200, "<html><body>Service Unavailable</body></html>", {}},
         "no IPv4 address in the answer",
         "IP 网页的应答中没有可用的地址"},
        {"a",
         {true, 200, "rate limited", {}},
         "no IPv4 address in the answer",
         "IP 网页的应答中没有可用的地址"},
        {"AAAA",
         {true, 200, "198.51.100.2\r\n", {}},
         "no IPv6 address in the answer",
         "IP 网页的应答中没有可用的地址"},
        {"A",
         {true, 200, std::string("198.51.100.2\0<script>", 21), {}},
         "answer holds a NUL byte",
         "IP 网页的应答中没有可用的地址"},
        {"CNAME",
         {true, 200, "<html>\n<body>1.2.3.4</body>\n</html>", {}},
         "answer is not one line of text",
         "IP 网页的应答中没有可用的地址"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        // Reset for each case so the whole log can be compared exactly.
        window_.log = "banner";
        window_.fields[SettingId::kRecordType] = c.recordType;
        page_.answer = c.answer;
        const PassReport report = RunReport();
        EXPECT_EQ(report.outcome, PassOutcome::kFailed);
        // An A or AAAA record's page is one of its family's sources: the
        // line names it, and one more says that no source gave an address.
        // Another type reads its one page and logs the reason alone.
        const std::string kind = KindOfRecordType(c.recordType) == AddressKind::kIPv4   ? "IPv4"
                                 : KindOfRecordType(c.recordType) == AddressKind::kIPv6 ? "IPv6"
                                                                                        : "";
        // Family sources prefix the reason with the URL; another type's single page gives the bare
        // reason.
        const std::string reason = kind.empty() ? c.logged : "http://127.0.0.1:1/ip: " + c.logged;
        // The summary that no source of the family gave an address comes in front of, and
        // therefore after, the failure of each source.
        const std::string summary = kind.empty() ? ""
                                                 : "× 获取IP失败 -> 所有来源都没有给出地址: no " +
                                                       kind + " source gave an address\r\n";
        const std::string line = "× 获取IP失败 -> " + c.cause + ": " + reason;
        EXPECT_EQ(text::GbkToUtf8(window_.log), summary + line + "\r\nbanner");
        ASSERT_EQ(report.records.size(), 1u);
        EXPECT_EQ(report.records[0].outcome, RecordReport::Outcome::kFailed);
        // addressUnread marks that the record failed before any address was known, as opposed to a
        // failure from the setter.
        EXPECT_TRUE(report.records[0].addressUnread);
        EXPECT_EQ(text::GbkToUtf8(report.records[0].reason), line);
    }
    EXPECT_EQ(setter_.Calls(), 0u);
    // No case wrote the file; the outcome stays kFailed without a settled record.
    EXPECT_EQ(ReadSettingsFile(), before);
}

TEST_F(UpdatePassTest, AddressOfTheRecordsFamilyIsTakenFromTheAnswer) {
    struct Case {
        const char* recordType;
        Text body;
        Text address;
    };
    // An IPv4 address is found inside surrounding text. With "aaaa" the IPv6 address is taken from
    // a mixed body, and for A the IPv4 address after it. The type is sent as typed, in lower case.
    const Case cases[] = {
        {"A", Gbk("当前 IP：203.0.113.77  来自于：中国 广东"), "203.0.113.77"},
        {"aaaa", "2001:db8::1 203.0.113.7\n", "2001:db8::1"},
        {"A", "2001:db8::1 203.0.113.8\n", "203.0.113.8"},
    };
    // The cases share state; each one changes either the type or the address, so each pass is
    // kSet.
    for (const Case& c : cases) {
        window_.fields[SettingId::kRecordType] = c.recordType;
        page_.answer.body = c.body;
        EXPECT_EQ(Run(), PassOutcome::kSet) << c.address;
        ASSERT_GT(setter_.Calls(), 0u);
        EXPECT_EQ(setter_.requests.back().records[0].type, c.recordType);
        EXPECT_EQ(setter_.requests.back().records[0].address, c.address);
        EXPECT_EQ(StoredAddress(), c.address);
    }
}

// A pass that fails at the page writes nothing, so it does not create the settings file either.
TEST_F(UpdatePassTest, PageFailureWithoutSettingsFileCreatesNone) {
    page_.answer = PageAnswer{false, 0, {}, "Timeout was reached", SourceFailureKind::kTimedOut};
    Run();
    EXPECT_FALSE(std::filesystem::exists(settings_.settingsPath));
}

// Text that is not in the encrypted form still goes through decryption and reaches the module
// changed. An empty field stays empty.
TEST_F(UpdatePassTest, KeyFieldsHoldingPlainTextReachTheModuleAsDecryptedNoise) {
    window_.fields[SettingId::kAccessKeyId] = "not a stored form";
    window_.fields[SettingId::kAccessKeySecret] = "";
    Run();
    ASSERT_EQ(setter_.Calls(), 1u);
    EXPECT_NE(setter_.requests[0].keyId, "not a stored form");
    EXPECT_EQ(setter_.requests[0].keySecret, "");
}

TEST_F(UpdatePassTest, ASettingsFileOverOneMebibyteIsRefusedAndLeftAlone) {
    // The header plus kMaxSettingsBytes semicolons is over the limit by the header's length.
    const std::string huge =
        "[Config]\r\nIP=1.2.3.4\r\n" + std::string(settings::kMaxSettingsBytes, ';');
    ASSERT_TRUE(testkit::WriteFile(settings_.settingsPath, huge));
    EXPECT_EQ(Run(), PassOutcome::kFailed);
    EXPECT_EQ(window_.Newest(), "× 读取设置失败 -> the settings file is larger than 1 MiB");
    // The file is refused before any source is fetched, and it is left byte for byte as written.
    EXPECT_TRUE(page_.urls.empty());
    EXPECT_EQ(setter_.Calls(), 0u);
    EXPECT_EQ(ReadSettingsFile(), huge);
}

// ------------------------------------------------------ what the state was set for

TEST_F(UpdatePassTest, ARecordNamedOtherwiseThanItsStateIsSettledWhateverTheAddressDid) {
    // settled says whether the changed field makes the record differ from its stored state.
    struct Case {
        const char* name;
        SettingId field;
        const char* value;
        bool settled;
    };
    // The domain in capitals and the type in lower case count as the same record, so the unchanged
    // address decides and nothing is called.
    const Case cases[] = {
        {"another domain", SettingId::kDomain, "example.net", true},
        {"another host", SettingId::kHost, "www", true},
        {"another type", SettingId::kRecordType, "TXT", true},
        {"the domain in capitals", SettingId::kDomain, "EXAMPLE.COM", false},
        {"the type in lower case", SettingId::kRecordType, "a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no file, so the first Run sets the record and stores its state.
        std::filesystem::remove(settings_.settingsPath);
        window_.fields[SettingId::kDomain] = "example.com";
        window_.fields[SettingId::kHost] = Gbk("家");
        window_.fields[SettingId::kRecordType] = "A";
        ASSERT_EQ(Run(), PassOutcome::kSet);
        const std::size_t calls = setter_.Calls();
        window_.fields[c.field] = c.value;
        if (c.field == SettingId::kRecordType && std::string(c.value) == "TXT") {
            // The default body is already this one line; it is set explicitly because a TXT record
            // takes the whole answer as its value.
            page_.answer.body = "203.0.113.7";  // one line: the text a TXT record takes
        }
        // A settled case calls the setter once more and stores the fields it was set for.
        EXPECT_EQ(Run(), c.settled ? PassOutcome::kSet : PassOutcome::kUnchanged);
        EXPECT_EQ(setter_.Calls(), calls + (c.settled ? 1 : 0));
        if (c.settled) {
            EXPECT_EQ(Stored("Config", "已设主域名"), window_.fields[SettingId::kDomain]);
            EXPECT_EQ(Stored("Config", "已设记录值"), window_.fields[SettingId::kRecordType]);
        }
    }
}

// The file has no 已设 items, so it does not say what the address was set for.
TEST_F(UpdatePassTest, AFileOfTheOriginalCountsAsSetForTheRecordAsTheFieldsNameIt) {
    // The nine keys only: no state says what IP was set for.
    WriteSettings(
        "[Config]\r\n主域名=example.com\r\n记录值=A\r\n二级域名=家\r\nIP网页=http://127.0.0.1:1/"
        "ip\r\n"
        "地域=cn-hangzhou\r\n自动更新时间=10\r\nAccessKeyId=x\r\nAccessKeySecret=y\r\n"
        "IP=198.51.100.1\r\n");
    // The fields were edited and not saved: today's rule, the address decides.
    window_.fields[SettingId::kHost] = "www";
    // Host edited to www with the same address: still kUnchanged, because without stored state the
    // address alone decides.
    page_.answer.body = "198.51.100.1";
    EXPECT_EQ(Run(), PassOutcome::kUnchanged);
    EXPECT_EQ(setter_.Calls(), 0u);

    page_.answer.body = "198.51.100.2";
    EXPECT_EQ(Run(), PassOutcome::kSet);
    EXPECT_EQ(Stored("Config", "IP"), "198.51.100.2");
    EXPECT_EQ(Stored("Config", "已设二级域名"), "www");
    // From now on the state names its record: the field back to 家 is a change.
    window_.fields[SettingId::kHost] = Gbk("家");
    // Now the state names www, so going back to 家 counts as a different record and is set again.
    EXPECT_EQ(Run(), PassOutcome::kSet);
    EXPECT_EQ(setter_.requests.back().records[0].host, Gbk("家"));
    // The original's keys are where they were, with their values.
    EXPECT_EQ(Stored("Config", "AccessKeyId"), "x");
    EXPECT_EQ(Stored("Config", "自动更新时间"), "10");
}

// ------------------------------------------------------ several records

TEST_F(UpdatePassTest, SeveralRecordsReadEachKindOnceAndCallOncePerDomain) {
    // One body with both families, so a single fetch serves A and AAAA.
    page_.answer.body = "203.0.113.7 2001:db8::7";
    AddRecord("example.com", "home", "AAAA");
    AddRecord("example.org", "@", "A", 600);
    // Domains are grouped ignoring case: this record joins example.com, which gives two calls, not
    // three.
    AddRecord("Example.COM", "www", "A");
    const PassReport report = RunReport();
    EXPECT_EQ(report.outcome, PassOutcome::kSet);
    EXPECT_EQ(page_.urls.size(), 1u) << "one fetch of the page for both kinds";
    ASSERT_EQ(setter_.Calls(), 2u);
    // Records in a request keep the file's order: the first record, then the further records in
    // the order they were added.
    const DomainRequest& com = setter_.requests[0];
    EXPECT_EQ(com.domain, "example.com");
    ASSERT_EQ(com.records.size(), 3u);
    EXPECT_EQ(com.records[0].host, Gbk("家"));
    EXPECT_EQ(com.records[1].host, "home");
    EXPECT_EQ(com.records[1].type, "AAAA");
    EXPECT_EQ(com.records[1].address, "2001:db8::7");
    EXPECT_EQ(com.records[2].host, "www");
    const DomainRequest& org = setter_.requests[1];
    ASSERT_EQ(org.records.size(), 1u);
    EXPECT_EQ(org.records[0].host, "@");
    // The TTL set on the record is passed through; records without one send nothing.
    EXPECT_EQ(org.records[0].ttl, 600);

    // One log entry per record, the states stored beside each.
    ASSERT_EQ(report.records.size(), 4u);
    for (const RecordReport& record : report.records) {
        EXPECT_EQ(record.outcome, RecordReport::Outcome::kSet) << record.section;
        // Each record's reason line is in the log, with its line end.
        EXPECT_NE(window_.log.find(record.reason + "\r\n"), Text::npos) << record.section;
    }
    // Each section stores its own state: address, type, and 已设TTL for the record that has a TTL.
    EXPECT_EQ(Stored("记录2", "IP"), "2001:db8::7");
    EXPECT_EQ(Stored("记录2", "已设记录值"), "AAAA");
    EXPECT_EQ(Stored("记录3", "已设TTL"), "600");
    EXPECT_EQ(Stored("记录4", "IP"), "203.0.113.7");

    // Nothing changed: one unchanged line for all of them, no call.
    window_.log = "banner";
    // Every record unchanged: one unchanged line and no call for any domain.
    EXPECT_EQ(Run(), PassOutcome::kUnchanged);
    EXPECT_EQ(setter_.Calls(), 2u);
    EXPECT_EQ(window_.log, UnchangedLogEntry() + "banner");
}

TEST_F(UpdatePassTest, AThousandRecordsStoreTheirStatesInOneReplaceOfTheFile) {
    // 999 further sections, 记录2 to 记录1000, whose domains cycle through d0 to d9.example. Together
    // with example.com that is eleven domains.
    std::string file = "[Config]\r\n";
    for (int i = 0; i < 999; ++i) {
        file += "[记录" + std::to_string(i + 2) + "]\r\n主域名=d" + std::to_string(i % 10) +
                ".example\r\n二级域名=h" + std::to_string(i) + "\r\n记录值=A\r\n";
    }
    WriteSettings(file.c_str());
    // Each replace renames a temporary onto the file.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Only renames into the folder are watched; a replace shows up as a rename onto velmora.ini.
    ASSERT_GE(inotify_add_watch(watch, folder_.Path().c_str(), IN_MOVED_TO), 0);
    EXPECT_EQ(Run(), PassOutcome::kSet);
    int replaces = 0;
    alignas(inotify_event) char events[65536];
    // Reads until read returns 0 or -1; with no events left, a nonblocking read returns -1.
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0 && std::string(event->name) == "velmora.ini") ++replaces;
            // Each event is its header followed by len bytes of name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    // The states of all thousand records, stored in one replace of the file, not one per record.
    EXPECT_EQ(replaces, 1);
    EXPECT_EQ(setter_.Calls(), 11u);  // example.com and the ten others
    EXPECT_EQ(Stored("记录1000", "IP"), "203.0.113.7");
    EXPECT_EQ(Stored("记录2", "IP"), "203.0.113.7");
}

// The body has no IPv6 address, so only the AAAA record (记录2) fails; the A records are set
// together in one call.
TEST_F(UpdatePassTest, AKindWhoseAddressCannotBeReadLeavesItsRecordsAlone) {
    AddRecord("example.com", "home", "AAAA");
    AddRecord("example.com", "www", "A");
    page_.answer.body = "203.0.113.7";  // no IPv6 address
    const PassReport report = RunReport();
    EXPECT_EQ(report.outcome, PassOutcome::kFailed);
    ASSERT_EQ(setter_.Calls(), 1u);
    ASSERT_EQ(setter_.requests[0].records.size(), 2u);
    EXPECT_EQ(setter_.requests[0].records[1].host, "www");
    // The failed record keeps no address.
    EXPECT_EQ(Stored("记录2", "IP"), "");
    EXPECT_EQ(Stored("记录3", "IP"), "203.0.113.7");
    EXPECT_EQ(report.records[1].outcome, RecordReport::Outcome::kFailed);
    EXPECT_EQ(text::GbkToUtf8(report.records[1].reason),
              "× 获取IP失败 -> IP 网页的应答中没有可用的地址: http://127.0.0.1:1/ip: no IPv6 "
              "address in the answer");
    // Four lines: the family summary, the page failure, and one success line for each of the two A
    // records.
    EXPECT_EQ(std::count(window_.log.begin(), window_.log.end(), '\n'), 4)
        << "the failure and its family's line once, two records set";

    // The A records unchanged, the AAAA one still without its address: the
    // failure again and the unchanged line for the others.
    window_.log = "banner";
    // The A records are unchanged and the AAAA one still has no address. The unchanged line is
    // newest, and below it the family failure is logged again.
    EXPECT_EQ(Run(), PassOutcome::kFailed);
    EXPECT_EQ(text::GbkToUtf8(window_.log),
              text::GbkToUtf8(UnchangedLogEntry()) +
                  "× 获取IP失败 -> 所有来源都没有给出地址: no IPv6 source gave an address\r\n"
                  "× 获取IP失败 -> IP 网页的应答中没有可用的地址: http://127.0.0.1:1/ip: no IPv6 "
                  "address in the answer\r\n"
                  "banner");

    // The page gives both: only the AAAA record is set.
    page_.answer.body = "203.0.113.7 2001:db8::9";
    // The A records' state still matches, so the request carries the AAAA record alone.
    EXPECT_EQ(Run(), PassOutcome::kSet);
    ASSERT_EQ(setter_.Calls(), 2u);
    ASSERT_EQ(setter_.requests[1].records.size(), 1u);
    EXPECT_EQ(setter_.requests[1].records[0].type, "AAAA");
}

// With three records in one domain, the setter fails www and sets the rest.
TEST_F(UpdatePassTest, OneRecordsFailureStopsNoOtherAndOnlyItIsTriedAgain) {
    AddRecord("example.com", "www", "A");
    AddRecord("example.com", "mail", "A");
    const Text conflict = Gbk("× 解析失败 -> HTTP Status: 400 Error:DomainRecordConflict");
    setter_.answer = [&](const DomainRequest& request, const RecordRequest& record) {
        if (record.host == "www") return RecordResult{RecordResult::Kind::kFailed, conflict};
        return RecordResult{RecordResult::Kind::kSet, Success(request, record)};
    };
    EXPECT_EQ(Run(), PassOutcome::kFailed);
    // Records that succeeded store their state even though another record in the same request
    // failed.
    EXPECT_EQ(StoredAddress(), "203.0.113.7");
    EXPECT_EQ(Stored("记录2", "IP"), "");
    EXPECT_EQ(Stored("记录3", "IP"), "203.0.113.7");
    // Several records: a failure's line says which one it is about.
    EXPECT_NE(window_.log.find(conflict + " (A www.example.com)\r\n"), Text::npos);

    // Only the failed record differs from its state, so the retry sends it alone.
    setter_.answer = nullptr;
    EXPECT_EQ(Run(), PassOutcome::kSet);
    ASSERT_EQ(setter_.requests.back().records.size(), 1u);
    EXPECT_EQ(setter_.requests.back().records[0].host, "www");
    EXPECT_EQ(Stored("记录2", "IP"), "203.0.113.7");
}

// Three of the four records are in example.com. When all of them fail, one entry names the domain
// and the count; the single record of example.org gets its own suffix.
TEST_F(UpdatePassTest, AFailureOfEveryRecordOfADomainIsOneEntry) {
    AddRecord("example.com", "www", "A");
    AddRecord("example.com", "mail", "A");
    AddRecord("example.org", "www", "A");
    const Text refused = Gbk("× 验证 aliyun key 失败 -> InvalidAccessKeyId.NotFound");
    setter_.answer = [&](const DomainRequest&, const RecordRequest&) {
        return RecordResult{RecordResult::Kind::kFailed, refused};
    };
    Run();
    // The example.org entry is newer, so it was logged after example.com's.
    EXPECT_EQ(text::GbkToUtf8(window_.log), text::GbkToUtf8(refused) + " (A www.example.org)\r\n" +
                                                text::GbkToUtf8(refused) +
                                                " (all 3 records of example.com)\r\nbanner");
}

// The edits land while the setter works: 记录2 is renamed, 记录3 is removed, and the first record's
// domain is changed in the file.
TEST_F(UpdatePassTest, ARecordEditedOrRemovedWhileThePassRunsGetsNoState) {
    AddRecord("example.com", "www", "A");
    AddRecord("example.com", "mail", "A");
    AddRecord("example.com", "ftp", "A");
    // EditRecordSection and RemoveRecordSection are given the section name and the record they
    // expect to find there.
    setter_.whileSetting = [this] {
        ASSERT_TRUE(settings::EditRecordSection(settings_.settingsPath, Gbk("记录2"),
                                                {"example.com", "www", "A", {}},
                                                {"example.com", "web", "A", {}})
                        .ok);
        ASSERT_TRUE(settings::RemoveRecordSection(settings_.settingsPath, Gbk("记录3"),
                                                  {"example.com", "mail", "A", {}})
                        .ok);
        // The first record is what the window showed: its state is stored.
        ASSERT_TRUE(settings::WriteItem(settings_.settingsPath, "Config", Gbk("主域名"), "x.cn"));
    };
    EXPECT_EQ(Run(), PassOutcome::kSet);
    // The renamed section is no longer the record that was sent, so no state is written for it.
    EXPECT_EQ(Stored("记录2", "IP"), "");
    EXPECT_EQ(Stored("记录2", "二级域名"), "web");
    // The removed section is not written back by the pass's store.
    EXPECT_FALSE(
        settings::ReadSettingsFile(settings_.settingsPath).document.HasSection(Gbk("记录3")));
    EXPECT_EQ(Stored("记录4", "IP"), "203.0.113.7");
    EXPECT_EQ(StoredAddress(), "203.0.113.7");
    // The first record's state names the domain it was sent for, not the value edited in the file.
    EXPECT_EQ(Stored("Config", "已设主域名"), "example.com");

    // The edited record is new to the next pass.
    setter_.whileSetting = nullptr;
    // The renamed record has no state, so the next pass sets it alone.
    EXPECT_EQ(Run(), PassOutcome::kSet);
    ASSERT_EQ(setter_.requests.back().records.size(), 1u);
    EXPECT_EQ(setter_.requests.back().records[0].host, "web");
}

TEST_F(UpdatePassTest, ANewTtlSettlesTheRecordAgain) {
    AddRecord("example.com", "www", "A", 600);
    Run();
    // Only the TTL changes from 600 to 120; the record's stored 已设TTL no longer matches.
    ASSERT_TRUE(settings::EditRecordSection(settings_.settingsPath, Gbk("记录2"),
                                            {"example.com", "www", "A", {}},
                                            {"example.com", "www", "A", 120})
                    .ok);
    EXPECT_EQ(Run(), PassOutcome::kSet);
    ASSERT_EQ(setter_.requests.back().records.size(), 1u);
    EXPECT_EQ(setter_.requests.back().records[0].ttl, 120);
    EXPECT_EQ(Stored("记录2", "已设TTL"), "120");
    // Once the new TTL is stored, the next pass finds nothing to do.
    EXPECT_EQ(Run(), PassOutcome::kUnchanged);
}

TEST_F(UpdatePassTest, UnusableSectionsAreNamedOnceWhileTheyLastAndTheOthersGoOn) {
    // 记录2 has no domain, 记录3 has an unsupported type, 记录4 a TTL that is not a number, 记录6 differs
    // from 记录5 only by case, and 记录7 repeats the first record with its domain in capitals. Only
    // 记录5 is usable, with its type "aaaa" taken as AAAA.
    WriteSettings(
        "[Config]\r\n主域名=example.com\r\n二级域名=家\r\n记录值=A\r\n"
        "[记录2]\r\n二级域名=www\r\n记录值=A\r\n"
        "[记录3]\r\n主域名=example.com\r\n二级域名=mx\r\n记录值=MX\r\n"
        "[记录4]\r\n主域名=example.com\r\n二级域名=ttl\r\n记录值=A\r\nTTL=10m\r\n"
        "[记录5]\r\n主域名=example.com\r\n二级域名=ok\r\n记录值=aaaa\r\n"
        "[记录6]\r\n主域名=example.com\r\n二级域名=OK\r\n记录值=AAAA\r\n"
        "[记录7]\r\n主域名=EXAMPLE.com\r\n二级域名=家\r\n记录值=A\r\n");
    page_.answer.body = "203.0.113.7 2001:db8::1";
    EXPECT_EQ(Run(), PassOutcome::kSet);
    const std::vector<std::string> named = {
        "× 记录设置有误, 已跳过 -> [记录2] no main domain (主域名)",
        "× 记录设置有误, 已跳过 -> [记录3] unknown record type \"MX\" (A or AAAA)",
        "× 记录设置有误, 已跳过 -> [记录4] TTL \"10m\" is not a positive number",
        "× 记录设置有误, 已跳过 -> [记录6] the same record as [记录5]",
        "× 记录设置有误, 已跳过 -> [记录7] the same record as the first record",
    };
    const std::string log = text::GbkToUtf8(window_.log);
    for (const std::string& line : named)
        EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << line;
    // One call, for example.com: the first record and 记录5.
    ASSERT_EQ(setter_.Calls(), 1u);
    ASSERT_EQ(setter_.requests[0].records.size(), 2u);
    EXPECT_EQ(setter_.requests[0].records[1].host, "ok");
    EXPECT_EQ(setter_.requests[0].records[1].type, "AAAA");

    // Not again while they last.
    window_.log = "banner";
    // The sections are still broken but are not named again; only the unchanged line is logged.
    EXPECT_EQ(Run(), PassOutcome::kUnchanged);
    EXPECT_EQ(window_.log, UnchangedLogEntry() + "banner");
    // Mended, then broken again: named again.
    ASSERT_TRUE(settings::WriteItem(settings_.settingsPath, Gbk("记录4"), "TTL", "600"));
    Run();
    // A TTL of 0 breaks it again, so it is named again, below the unchanged line for the others.
    ASSERT_TRUE(settings::WriteItem(settings_.settingsPath, Gbk("记录4"), "TTL", "0"));
    window_.log = "banner";
    Run();
    EXPECT_EQ(text::GbkToUtf8(window_.log),
              text::GbkToUtf8(UnchangedLogEntry()) +
                  "× 记录设置有误, 已跳过 -> [记录4] TTL \"0\" is not a positive number\r\nbanner");
}

TEST_F(UpdatePassTest, WithoutAMainDomainTheFirstRecordStandsAsideForTheFurtherOnes) {
    // An empty main domain means there is no first record: it is not sent and stores nothing,
    // while the further record is set.
    window_.fields[SettingId::kDomain] = "";
    AddRecord("example.com", "www", "A");
    EXPECT_EQ(Run(), PassOutcome::kSet);
    ASSERT_EQ(setter_.Calls(), 1u);
    ASSERT_EQ(setter_.requests[0].records.size(), 1u);
    EXPECT_EQ(setter_.requests[0].records[0].host, "www");
    EXPECT_EQ(StoredAddress(), "");
}

// ------------------------------------------------------ address sources

TEST_F(UpdatePassTest, EachKindReadsItsSourcesOverItsFamily) {
    // A name, which both families may reach.
    const Text page = "http://ip.example/";
    // A host name rather than a literal address, so the page can be fetched over either family.
    window_.fields[SettingId::kIpPage] = page;
    // A family of none means the fetch may use either family.
    const std::optional<IpFamily> v4 = IpFamily::kIPv4, v6 = IpFamily::kIPv6, either;
    using Fetches = std::vector<std::pair<Text, std::optional<IpFamily>>>;
    struct Case {
        const char* name;
        // Fetches lists each fetch as URL and family, in order. The page is read over the family
        // of the first record's kind; any other type, or no first record, reads it over either
        // family.
        const char* firstType;  // the first record's; empty: no main domain, no first record
        const char* further;    // a further record's type, or none
        const char* ipv4Sources;
        const char* ipv6Sources;
        bool pageFails;
        Fetches fetches;  // in order; a page that does not fail answers both addresses
    } cases[] = {
        {"one A record, no lists: the page alone", "A", nullptr, "", "", false, {{page, v4}}},
        {"an A and an AAAA record, no lists: one fetch for both",
         "A",
         "AAAA",
         "",
         "",
         false,
         {{page, v4}}},
        {"the first record AAAA: its family first, one fetch",
         "AAAA",
         "A",
         "",
         "",
         false,
         {{page, v6}}},
        {"the other family has a list: it reads that",
         "A",
         "AAAA",
         "",
         "http://v6.example/",
         false,
         {{page, v4}, {"http://v6.example/", v6}}},
        {"the list follows the page, tried in order while they fail",
         "A",
         nullptr,
         "http://dead.example/, http://v4.example/, http://unused.example/",
         "",
         true,
         {{page, v4}, {"http://dead.example/", v4}, {"http://v4.example/", v4}}},
        {"another type reads its page over either family; an A record its list",
         "CNAME",
         "A",
         "http://v4.example/",
         "",
         false,
         {{page, either}, {"http://v4.example/", v4}}},
        {"another type and an A record without a list: one fetch",
         "TXT",
         "A",
         "",
         "",
         false,
         {{page, either}}},
        {"no first record: an A record without a list reads the page as ever",
         "",
         "A",
         "",
         "",
         false,
         {{page, either}}},
    };
    // Each case starts with no file and a fresh FakePage, so the fetch lists do not carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(settings_.settingsPath);
        if (c.further) AddRecord("example.com", "www", c.further);
        // An empty type stands for "no first record", which is done by leaving the main domain
        // empty.
        window_.fields[SettingId::kDomain] = *c.firstType ? "example.com" : "";
        window_.fields[SettingId::kRecordType] = c.firstType;
        window_.fields[SettingId::kIpv4Sources] = c.ipv4Sources;
        window_.fields[SettingId::kIpv6Sources] = c.ipv6Sources;
        page_ = FakePage();
        page_.answer.body = "203.0.113.7 2001:db8::7";
        // A failing page answers 503 only to its own URL, so the list after it gets the default
        // answer with both addresses.
        if (c.pageFails) page_.answers[page] = {true, 503, "busy", {}};
        // dead.example always refuses, so a list that reaches it moves on to the next entry, and
        // unused.example is never fetched.
        page_.answers["http://dead.example/"] = {
            false, 0, {}, "Couldn't connect to server", SourceFailureKind::kRefused};
        // Prints the log if a case fails, so the failing source can be seen.
        EXPECT_NE(Run(), PassOutcome::kFailed) << text::GbkToUtf8(window_.log);
        Fetches fetched;
        for (std::size_t i = 0; i < page_.urls.size(); ++i) {
            fetched.emplace_back(page_.urls[i], page_.families[i]);
        }
        EXPECT_EQ(fetched, c.fetches);
    }
}

TEST_F(UpdatePassTest, AFailedSourceIsLoggedAlsoWhenALaterOneGivesTheAddress) {
    // The list names an interface, then a URL; the page is tried before both.
    window_.fields[SettingId::kIpv4Sources] = "interface:lan0, http://v4.example/";
    page_.answers["http://127.0.0.1:1/ip"] = {true, 200, "127.0.0.1", {}};
    interfaces_["lan0"] = {std::nullopt, "no global IPv4 address"};
    page_.answers["http://v4.example/"] = {true, 200, "198.51.100.4", {}};
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        window_.log = "banner";
        const PassReport report = RunReport();
        // The record takes the address; each failed source costs one line.
        EXPECT_EQ(report.outcome, pass == 0 ? PassOutcome::kSet : PassOutcome::kUnchanged);
        EXPECT_EQ(report.records[0].address, "198.51.100.4");
        EXPECT_EQ(StoredAddress(), "198.51.100.4");
        // Below the newest entry come the interface failure and then the page failure, which was
        // logged first, matching the order they were tried.
        const Text newest = pass == 0 ? report.records[0].reason + "\r\n" : UnchangedLogEntry();
        EXPECT_EQ(
            window_.log,
            newest +
                Gbk("× 获取IP失败 -> 无法读取网卡的地址: interface:lan0: no global IPv4 address\r\n"
                    "× 获取IP失败 -> 读到的地址不是公网地址: http://127.0.0.1:1/ip: 127.0.0.1 is "
                    "not a public "
                    "address\r\nbanner"));
    }
    // Only the first pass calls the setter.
    EXPECT_EQ(setter_.Calls(), 1u);
}

TEST_F(UpdatePassTest, AListThatIsNoListFailsItsFamilyAlone) {
    // Typed in the window and not saved, or written into the file by hand.
    AddRecord("example.com", "home", "AAAA");
    page_.answer.body = "203.0.113.7 2001:db8::7";
    // An ftp URL is neither http(s) nor interface:NAME, so the IPv4 list is rejected before any
    // fetch.
    window_.fields[SettingId::kIpv4Sources] = "ftp://ip.example/";
    const PassReport report = RunReport();
    EXPECT_EQ(report.outcome, PassOutcome::kFailed);
    EXPECT_NE(text::GbkToUtf8(window_.log)
                  .find("× 获取IP失败 -> 来源列表有误: ipv4-sources: 'ftp://ip.example/' is "
                        "neither an http:// "
                        "or https:// URL nor interface:NAME\r\nbanner"),
              std::string::npos)
        << text::GbkToUtf8(window_.log);
    EXPECT_EQ(report.records[0].outcome, RecordReport::Outcome::kFailed);
    EXPECT_EQ(StoredAddress(), "");
    // The AAAA record read the page the A record did not fetch.
    EXPECT_EQ(page_.urls, std::vector<Text>{"http://127.0.0.1:1/ip"});
    ASSERT_EQ(setter_.Calls(), 1u);
    EXPECT_EQ(setter_.requests[0].records[0].type, "AAAA");
    // The AAAA record in 记录2 is still set and stored.
    EXPECT_EQ(Stored("记录2", "IP"), "2001:db8::7");
}

TEST_F(UpdatePassTest, WhenEverySourceFailsTheRecordsWaitAndTheNextGoodPassSetsThem) {
    AddRecord("example.com", "www", "A");
    window_.fields[SettingId::kIpv4Sources] = "http://v4.example/";
    // Every URL refuses: the page first, then the IPv4 list's only entry.
    page_.answer = {false, 0, {}, "Couldn't connect to server", SourceFailureKind::kRefused};
    window_.log = "banner";
    EXPECT_EQ(Run(), PassOutcome::kFailed);
    EXPECT_EQ(
        text::GbkToUtf8(window_.log),
        "× 获取IP失败 -> 所有来源都没有给出地址: no IPv4 source gave an address\r\n"
        "× 获取IP失败 -> 无法连接到 IP 网页: http://v4.example/: Couldn't connect to server\r\n"
        "× 获取IP失败 -> 无法连接到 IP 网页: http://127.0.0.1:1/ip: Couldn't connect to "
        "server\r\nbanner");
    EXPECT_EQ(setter_.Calls(), 0u);
    // Nothing was stored, and no temporary file from a replace was left behind.
    EXPECT_FALSE(std::filesystem::exists(settings_.settingsPath + ".tmp"));
    EXPECT_EQ(StoredAddress(), "");

    // The second source comes back: both records are set from it.
    page_.answers["http://v4.example/"] = {true, 200, "198.51.100.9\n", {}};
    EXPECT_EQ(Run(), PassOutcome::kSet);
    ASSERT_EQ(setter_.Calls(), 1u);
    EXPECT_EQ(setter_.requests[0].records.size(), 2u);
    EXPECT_EQ(StoredAddress(), "198.51.100.9");
    EXPECT_EQ(Stored("记录2", "IP"), "198.51.100.9");
}

// ------------------------------------------------------ checks of records believed set

class UpdatePassUnchangedTest : public UpdatePassTest {
protected:
    // One setting pass first, so that each test starts from a record that is believed to be set.
    // The records of that pass are then cleared so counts start at zero.
    void SetUp() override {
        UpdatePassTest::SetUp();
        ASSERT_EQ(Run(), PassOutcome::kSet);
        setter_.requests.clear();
        window_.reads.clear();
        window_.log = "banner";
    }
    // Counts the requests sent as checks rather than to set records.
    std::size_t Checks() const {
        return static_cast<std::size_t>(std::count_if(setter_.requests.begin(),
                                                      setter_.requests.end(),
                                                      [](const auto& r) { return r.check; }));
    }
};

TEST_F(UpdatePassUnchangedTest, EveryTenthUnchangedPassChecksTheRecord) {
    // Checks happen on passes 10, 20 and 30, so after pass n there are n / 10 of them; 30 passes
    // give three.
    for (int pass = 1; pass <= 30; ++pass) {
        window_.reads.clear();
        EXPECT_EQ(Run(), PassOutcome::kUnchanged) << pass;
        const bool check = pass % 10 == 0;
        EXPECT_EQ(Checks(), static_cast<std::size_t>(pass / 10)) << pass;
        // Only the checking passes read the key fields.
        EXPECT_EQ(window_.KeysRead(), check) << pass;
    }
    // All three calls were checks; no pass set anything.
    EXPECT_EQ(setter_.Calls(), 3u);
    EXPECT_EQ(setter_.requests.front().records[0].address, "203.0.113.7");
    EXPECT_EQ(setter_.requests.front().keyId, "LTAIexampleid");
    // A record that holds the address: the usual unchanged line, nothing else.
    Text expectedLog = "banner";
    for (int i = 0; i < 30; ++i) expectedLog = UnchangedLogEntry() + expectedLog;
    // The default setter answers checks with kHeld, so a check that finds the record in place adds
    // nothing to the log.
    EXPECT_EQ(window_.log, expectedLog);
}

TEST_F(UpdatePassUnchangedTest, CheckOutcomes) {
    struct Case {
        const char* name;
        RecordResult check;
        PassOutcome outcome;
        std::string logged;
    };
    // A check can find the record put back (kSet), refused (kFailed), or the module not callable;
    // each case sets the pass outcome and its log line.
    const Case cases[] = {
        {"put back",
         {RecordResult::Kind::kSet, Gbk("解析成功 -> 域名:example.com 主机:家")},
         PassOutcome::kSet,
         "解析成功 -> 域名:example.com 主机:家\r\n"},
        {"service refused",
         {RecordResult::Kind::kFailed, Gbk("× 解析失败 -> HTTP Status: 400 Error:Throttling")},
         PassOutcome::kFailed,
         "× 解析失败 -> HTTP Status: 400 Error:Throttling\r\n"},
        {"not called",
         {RecordResult::Kind::kFailed, ModuleFailedReport("the Python interpreter is not running")},
         PassOutcome::kFailed,
         "× 调用 velmora 失败 -> 无法调用更新模块: the Python interpreter is not running\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Returns the case's result for every record; c is a reference to an element of cases,
        // which lives for the whole loop.
        setter_.answer = [&](const DomainRequest&, const RecordRequest&) { return c.check; };
        setter_.requests.clear();
        window_.log = "banner";
        // The tenth unchanged pass is the checking one, so its outcome is the last.
        const std::vector<PassOutcome> first = RunTimes(10);
        EXPECT_EQ(first.back(), c.outcome);
        EXPECT_EQ(Checks(), 1u);
        // The newest entry, cut just after its first "\r\n".
        EXPECT_EQ(text::GbkToUtf8(window_.log.substr(0, window_.log.find("\r\n") + 2)), c.logged);
        // Whatever the check found, the next one comes ten unchanged passes later.
        setter_.answer = nullptr;
        RunTimes(9);
        EXPECT_EQ(Checks(), 1u);
        RunTimes(1);
        EXPECT_EQ(Checks(), 2u);
    }
    EXPECT_EQ(StoredAddress(), "203.0.113.7");
}

TEST_F(UpdatePassUnchangedTest, ASettingPassStartsTheCountAgainAPageFailureDoesNot) {
    // Five unchanged passes, a page failure, then four more: nine unchanged passes, so still no
    // check.
    RunTimes(5);
    page_.answer = PageAnswer{false, 0, {}, "Timeout was reached", SourceFailureKind::kTimedOut};
    EXPECT_EQ(Run(), PassOutcome::kFailed);
    page_.answer = PageAnswer{true, 200, "203.0.113.7", {}};
    RunTimes(4);
    EXPECT_EQ(Checks(), 0u);
    // The page failure did not restart the count, so this is the tenth unchanged pass and it
    // checks.
    RunTimes(1);  // the tenth unchanged pass, the page failure in between
    EXPECT_EQ(Checks(), 1u);

    // Five unchanged passes since the check, then a pass that sets a new address. Without the
    // restart, the fifth of the nine passes below would be the tenth unchanged one and would
    // check.
    RunTimes(5);
    page_.answer.body = "198.51.100.2";
    EXPECT_EQ(Run(), PassOutcome::kSet);
    RunTimes(9);
    EXPECT_EQ(Checks(), 1u);
    RunTimes(1);
    EXPECT_EQ(Checks(), 2u);
    // The check sends the newly stored address.
    EXPECT_EQ(setter_.requests.back().records[0].address, "198.51.100.2");
}

// Together with the first record, each domain now holds two records.
TEST_F(UpdatePassUnchangedTest, ACheckingPassListsEachDomainOnceWithAllItsRecords) {
    AddRecord("example.com", "www", "A");
    AddRecord("example.org", "www", "A");
    AddRecord("example.org", "@", "A");
    Run();  // sets the three new ones
    setter_.requests.clear();
    // With checkEveryPass set, every unchanged pass checks instead of every tenth.
    state_.checkEveryPass = true;
    window_.log = "banner";
    EXPECT_EQ(Run(), PassOutcome::kUnchanged);
    ASSERT_EQ(setter_.Calls(), 2u);
    EXPECT_TRUE(setter_.requests[0].check && setter_.requests[1].check);
    // One check per domain, each with both of its records.
    EXPECT_EQ(setter_.requests[0].records.size(), 2u);
    EXPECT_EQ(setter_.requests[1].records.size(), 2u);
    // The default kHeld answers add nothing beyond the unchanged line.
    EXPECT_EQ(window_.log, UnchangedLogEntry() + "banner");
    EXPECT_EQ(Run(), PassOutcome::kUnchanged);
    EXPECT_EQ(setter_.Calls(), 4u) << "with checkEveryPass every pass checks";
}

TEST_F(UpdatePassUnchangedTest, ADomainWithAChangedRecordIsSetWhileTheOthersAreChecked) {
    AddRecord("example.org", "www", "A");
    Run();
    // Added after the setting pass, so this record has no stored state.
    AddRecord("example.com", "www", "A");
    setter_.requests.clear();
    state_.checkEveryPass = true;
    // example.com is sent to set the new record; example.org, with nothing changed, is checked on
    // this pass.
    EXPECT_EQ(Run(), PassOutcome::kSet);
    ASSERT_EQ(setter_.Calls(), 2u);
    // example.com: the new record alone, to be set; example.org: checked.
    EXPECT_FALSE(setter_.requests[0].check);
    ASSERT_EQ(setter_.requests[0].records.size(), 1u);
    // The new record is sent alone; the first record of example.com is not part of this request.
    EXPECT_EQ(setter_.requests[0].records[0].host, "www");
    EXPECT_TRUE(setter_.requests[1].check);
}

}  // namespace
