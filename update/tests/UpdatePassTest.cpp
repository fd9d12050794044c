#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "settings/IniFile.h"
#include "settings/KeyProtection.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "update/UpdatePass.h"

using namespace corvane;
using namespace corvane::update;

namespace {

const Text kKey = "q4";

class FakeWindow : public PassWindow {
public:
    PassInputs fields;
    std::vector<PassFields> reads;  // each visit, in order
    Text log = "banner";

    PassInputs ReadInputs(PassFields which) override {
        reads.push_back(which);
        PassInputs inputs;
        if (Holds(which, PassFields::kIpPage)) inputs.ipPage = fields.ipPage;
        if (Holds(which, PassFields::kKeyId)) inputs.keyId = fields.keyId;
        if (Holds(which, PassFields::kKeySecret)) inputs.keySecret = fields.keySecret;
        if (Holds(which, PassFields::kRegion)) inputs.region = fields.region;
        if (Holds(which, PassFields::kDomain)) inputs.domain = fields.domain;
        if (Holds(which, PassFields::kHost)) inputs.host = fields.host;
        if (Holds(which, PassFields::kType)) inputs.type = fields.type;
        return inputs;
    }
    bool KeysRead() const {
        for (PassFields read : reads) {
            if (Holds(read, PassFields::kKeyId) || Holds(read, PassFields::kKeySecret)) return true;
        }
        return false;
    }
    void PrependToLog(const Text& entry) override { log = entry + log; }
};

class FakePage : public AddressPage {
public:
    PageAnswer answer{true, 200, "203.0.113.7", {}};
    std::vector<Text> urls;
    std::function<void()> whileFetching;  // the operator's edits meanwhile
    PageAnswer Fetch(const Text& url) override {
        urls.push_back(url);
        if (whileFetching) whileFetching();
        return answer;
    }
};

class FakeSetter : public RecordSetter {
public:
    RecordOutcome outcome{true, text::Utf8ToGbk("解析成功 -> 域名:example.com"), {}};
    RecordOutcome checkOutcome{true, {}, {}, true};
    std::vector<RecordArguments> calls;
    std::vector<RecordArguments> checks;
    RecordOutcome SetRecord(const RecordArguments& arguments) override {
        calls.push_back(arguments);
        return outcome;
    }
    RecordOutcome CheckRecord(const RecordArguments& arguments) override {
        checks.push_back(arguments);
        return checkOutcome;
    }
};

class UpdatePassTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.Path().empty());
        settings_.settingsPath = (dir_ / "velmora.ini").string();
        settings_.protectionKey = kKey;
        window_.fields = {
            .ipPage = "http://127.0.0.1:1/ip",
            .keyId = settings::EncryptKeyText("LTAIexampleid", kKey),
            .keySecret = settings::EncryptKeyText("secret-value", kKey),
            .region = "cn-hangzhou",
            .domain = "example.com",
            .host = text::Utf8ToGbk("家"),
            .type = "A",
        };
    }

    PassOutcome Run() { return RunUpdatePass(window_, page_, setter_, settings_, state_); }
    Text StoredAddress() { return settings::ReadItem(settings_.settingsPath, "Config", "IP"); }
    std::string ReadSettingsFile() { return testkit::ReadFile(settings_.settingsPath); }

    testkit::TempFolder folder_{"pass"};
    const std::filesystem::path dir_ = folder_.Path();
    PassSettings settings_;
    PassState state_;
    FakeWindow window_;
    FakePage page_;
    FakeSetter setter_;
};

TEST_F(UpdatePassTest, ChangedAddressCallsModuleWithSevenTextsAndStoresIt) {
    EXPECT_EQ(Run(), PassOutcome::kSet);
    ASSERT_EQ(setter_.calls.size(), 1u);
    const RecordArguments expected = {"LTAIexampleid", "secret-value",        "cn-hangzhou",
                                      "example.com",   text::Utf8ToGbk("家"), "A",
                                      "203.0.113.7"};
    EXPECT_EQ(setter_.calls[0], expected);
    EXPECT_EQ(page_.urls, std::vector<Text>{"http://127.0.0.1:1/ip"});
    EXPECT_EQ(StoredAddress(), "203.0.113.7");
    EXPECT_EQ(window_.log, setter_.outcome.report + "\r\nbanner");
}

TEST_F(UpdatePassTest, FieldsEditedWhileThePageIsFetchedCount) {
    // A fetch may take a minute: what the fields show once the page has
    // answered is what the pass uses.
    page_.answer.body = "2001:db8::1 203.0.113.7\n";
    page_.whileFetching = [this] {
        window_.fields.type = "AAAA";
        window_.fields.domain = "example.net";
    };
    EXPECT_EQ(Run(), PassOutcome::kSet);
    ASSERT_EQ(setter_.calls.size(), 1u);
    EXPECT_EQ(setter_.calls[0][3], "example.net");
    EXPECT_EQ(setter_.calls[0][5], "AAAA");
    EXPECT_EQ(setter_.calls[0][6], "2001:db8::1");
    const std::vector<PassFields> reads = {PassFields::kIpPage, PassFields::kType,
                                           PassFields::kRecord};
    EXPECT_EQ(window_.reads, reads);
}

TEST_F(UpdatePassTest, UnchangedAddressLogsOneLineAndTouchesNothing) {
    ASSERT_TRUE(settings::WriteItem(settings_.settingsPath, "Config", "IP", "203.0.113.7"));
    const auto before = std::filesystem::last_write_time(settings_.settingsPath);
    EXPECT_EQ(Run(), PassOutcome::kUnchanged);
    EXPECT_EQ(Run(), PassOutcome::kUnchanged);
    EXPECT_TRUE(setter_.calls.empty());
    EXPECT_TRUE(setter_.checks.empty());
    EXPECT_EQ(window_.log, UnchangedLogEntry() + UnchangedLogEntry() + "banner");
    EXPECT_EQ(std::filesystem::last_write_time(settings_.settingsPath), before);
    // The key fields are neither read nor decrypted; the record type is read
    // to know which address to look for, once the page has answered.
    const std::vector<PassFields> reads = {PassFields::kIpPage, PassFields::kType,
                                           PassFields::kIpPage, PassFields::kType};
    EXPECT_EQ(window_.reads, reads);
}

TEST_F(UpdatePassTest, UnchangedLineIsTheLogText) {
    EXPECT_EQ(text::GbkToUtf8(UnchangedLogEntry()),
              "---------   IP 没有改变   ----------------- ------------- ---------------- "
              "--------------\r\n");
}

TEST_F(UpdatePassTest, AnswerWithLineEndIsStoredAndSentTrimmedAndThenUnchanged) {
    page_.answer.body = "203.0.113.7\r\n";
    Run();
    ASSERT_EQ(setter_.calls.size(), 1u);
    EXPECT_EQ(setter_.calls[0][6], "203.0.113.7");
    EXPECT_EQ(StoredAddress(), "203.0.113.7");
    Run();
    EXPECT_EQ(setter_.calls.size(), 1u);
    EXPECT_TRUE(window_.log.starts_with(UnchangedLogEntry()));
}

TEST_F(UpdatePassTest, FailedUpdateIsNotStoredAndIsRetriedByTheNextPass) {
    setter_.outcome.report = text::Utf8ToGbk("× 解析失败 -> HTTP Status: 400 Error:Throttling");
    EXPECT_EQ(Run(), PassOutcome::kFailed);
    EXPECT_EQ(StoredAddress(), "");
    EXPECT_EQ(window_.log, setter_.outcome.report + "\r\nbanner");

    setter_.outcome.report = text::Utf8ToGbk("解析成功 -> 域名:example.com");
    Run();
    EXPECT_EQ(setter_.calls.size(), 2u);
    EXPECT_EQ(StoredAddress(), "203.0.113.7");
}

TEST_F(UpdatePassTest, NewAddressAfterStoredOneIsSetAgain) {
    Run();
    page_.answer.body = "198.51.100.2";
    Run();
    ASSERT_EQ(setter_.calls.size(), 2u);
    EXPECT_EQ(setter_.calls[1][6], "198.51.100.2");
    EXPECT_EQ(StoredAddress(), "198.51.100.2");
}

TEST_F(UpdatePassTest, ModuleThatCannotBeCalledLogsWhyAndStoresNothing) {
    setter_.outcome = RecordOutcome{false, {}, "the interpreter is not running"};
    EXPECT_EQ(Run(), PassOutcome::kFailed);
    EXPECT_EQ(StoredAddress(), "");
    EXPECT_EQ(text::GbkToUtf8(window_.log),
              "× 调用 velmora 失败 -> the interpreter is not running\r\nbanner");
}

TEST_F(UpdatePassTest, PageFailureLogsReasonAndChangesNothing) {
    ASSERT_TRUE(settings::WriteItem(settings_.settingsPath, "Config", "IP", "203.0.113.7"));
    const std::string before = ReadSettingsFile();
    struct Case {
        const char* recordType;
        PageAnswer answer;
        std::string logged;
    };
    const Case cases[] = {
        {"A", {false, 0, {}, "Couldn't connect to server"}, "Couldn't connect to server"},
        {"A", {true, 503, "busy", {}}, "HTTP 503"},
        {"A", {true, 200, "", {}}, "empty answer"},
        {"A",
         {true, 200, "<html><body>Service Unavailable</body></html>", {}},
         "no IPv4 address in the answer"},
        {"a", {true, 200, "rate limited", {}}, "no IPv4 address in the answer"},
        {"AAAA", {true, 200, "198.51.100.2\r\n", {}}, "no IPv6 address in the answer"},
        {"A",
         {true, 200, std::string("198.51.100.2\0<script>", 21), {}},
         "answer holds a NUL byte"},
        {"CNAME",
         {true, 200, "<html>\n<body>1.2.3.4</body>\n</html>", {}},
         "answer is not one line of text"},
    };
    for (const Case& c : cases) {
        window_.log = "banner";
        window_.fields.type = c.recordType;
        page_.answer = c.answer;
        EXPECT_EQ(Run(), PassOutcome::kFailed);
        EXPECT_EQ(text::GbkToUtf8(window_.log), "× 获取IP失败 -> " + c.logged + "\r\nbanner");
    }
    EXPECT_TRUE(setter_.calls.empty());
    EXPECT_EQ(ReadSettingsFile(), before);
}

TEST_F(UpdatePassTest, AddressOfTheRecordsFamilyIsTakenFromTheAnswer) {
    struct Case {
        const char* recordType;
        Text body;
        Text address;
    };
    const Case cases[] = {
        {"A", text::Utf8ToGbk("当前 IP：203.0.113.77  来自于：中国 广东"), "203.0.113.77"},
        {"aaaa", "2001:db8::1 203.0.113.7\n", "2001:db8::1"},
        {"A", "2001:db8::1 203.0.113.8\n", "203.0.113.8"},
    };
    for (const Case& c : cases) {
        window_.fields.type = c.recordType;
        page_.answer.body = c.body;
        EXPECT_EQ(Run(), PassOutcome::kSet) << c.address;
        ASSERT_FALSE(setter_.calls.empty());
        EXPECT_EQ(setter_.calls.back()[5], c.recordType);
        EXPECT_EQ(setter_.calls.back()[6], c.address);
        EXPECT_EQ(StoredAddress(), c.address);
    }
}

TEST_F(UpdatePassTest, PageFailureWithoutSettingsFileCreatesNone) {
    page_.answer = PageAnswer{false, 0, {}, "Timeout was reached"};
    Run();
    EXPECT_FALSE(std::filesystem::exists(settings_.settingsPath));
}

TEST_F(UpdatePassTest, KeyFieldsHoldingPlainTextReachTheModuleAsDecryptedNoise) {
    window_.fields.keyId = "not a stored form";
    window_.fields.keySecret = "";
    Run();
    ASSERT_EQ(setter_.calls.size(), 1u);
    EXPECT_NE(setter_.calls[0][0], "not a stored form");
    EXPECT_EQ(setter_.calls[0][1], "");
}

// ------------------------------------------------ checks of a record believed set

class UpdatePassUnchangedTest : public UpdatePassTest {
protected:
    void SetUp() override {
        UpdatePassTest::SetUp();
        ASSERT_TRUE(settings::WriteItem(settings_.settingsPath, "Config", "IP", "203.0.113.7"));
    }
    // Runs `passes` unchanged passes; the outcomes in order.
    std::vector<PassOutcome> RunUnchanged(int passes) {
        std::vector<PassOutcome> outcomes;
        for (int i = 0; i < passes; ++i) outcomes.push_back(Run());
        return outcomes;
    }
};

TEST_F(UpdatePassUnchangedTest, EveryTenthUnchangedPassChecksTheRecordWithTheSevenTexts) {
    for (int pass = 1; pass <= 30; ++pass) {
        window_.reads.clear();
        EXPECT_EQ(Run(), PassOutcome::kUnchanged) << pass;
        const bool check = pass % 10 == 0;
        EXPECT_EQ(setter_.checks.size(), static_cast<std::size_t>(pass / 10)) << pass;
        // Only the checking passes read the key fields.
        EXPECT_EQ(window_.KeysRead(), check) << pass;
    }
    EXPECT_TRUE(setter_.calls.empty());
    const RecordArguments expected = {"LTAIexampleid", "secret-value",        "cn-hangzhou",
                                      "example.com",   text::Utf8ToGbk("家"), "A",
                                      "203.0.113.7"};
    EXPECT_EQ(setter_.checks.front(), expected);
    // A record that holds the address: the usual unchanged line, nothing else.
    Text expectedLog = "banner";
    for (int i = 0; i < 30; ++i) expectedLog = UnchangedLogEntry() + expectedLog;
    EXPECT_EQ(window_.log, expectedLog);
}

TEST_F(UpdatePassUnchangedTest, CheckOutcomes) {
    struct Case {
        const char* name;
        RecordOutcome check;
        PassOutcome outcome;
        std::string logged;
    };
    const Case cases[] = {
        {"put back",
         {true, text::Utf8ToGbk("解析成功 -> 域名:example.com 主机:家"), {}},
         PassOutcome::kSet,
         "解析成功 -> 域名:example.com 主机:家\r\n"},
        {"service refused",
         {true, text::Utf8ToGbk("× 解析失败 -> HTTP Status: 400 Error:Throttling"), {}},
         PassOutcome::kFailed,
         "× 解析失败 -> HTTP Status: 400 Error:Throttling\r\n"},
        {"not called",
         {false, {}, "the Python interpreter is not running"},
         PassOutcome::kFailed,
         "× 调用 velmora 失败 -> the Python interpreter is not running\r\n"},
    };
    for (const Case& c : cases) {
        setter_.checkOutcome = c.check;
        setter_.checks.clear();
        window_.log = "banner";
        const std::vector<PassOutcome> first = RunUnchanged(10);
        EXPECT_EQ(first.back(), c.outcome) << c.name;
        EXPECT_EQ(setter_.checks.size(), 1u) << c.name;
        EXPECT_EQ(text::GbkToUtf8(window_.log.substr(0, window_.log.find("\r\n") + 2)), c.logged)
            << c.name;
        // Whatever the check found, the next one comes ten unchanged passes later.
        RunUnchanged(9);
        EXPECT_EQ(setter_.checks.size(), 1u) << c.name;
        RunUnchanged(1);
        EXPECT_EQ(setter_.checks.size(), 2u) << c.name;
        setter_.checkOutcome.held = true;
        RunUnchanged(10);  // back in step for the next case
        setter_.checkOutcome = c.check;
    }
    EXPECT_TRUE(setter_.calls.empty());
    EXPECT_EQ(StoredAddress(), "203.0.113.7");
}

TEST_F(UpdatePassUnchangedTest, ASettingPassStartsTheCountAgainAPageFailureDoesNot) {
    RunUnchanged(5);
    page_.answer = PageAnswer{false, 0, {}, "Timeout was reached"};
    EXPECT_EQ(Run(), PassOutcome::kFailed);
    page_.answer = PageAnswer{true, 200, "203.0.113.7", {}};
    RunUnchanged(4);
    EXPECT_TRUE(setter_.checks.empty());
    RunUnchanged(1);  // the tenth unchanged pass, the page failure in between
    EXPECT_EQ(setter_.checks.size(), 1u);

    RunUnchanged(5);
    page_.answer.body = "198.51.100.2";
    EXPECT_EQ(Run(), PassOutcome::kSet);
    page_.answer.body = "198.51.100.2";
    RunUnchanged(9);
    EXPECT_EQ(setter_.checks.size(), 1u);
    RunUnchanged(1);
    EXPECT_EQ(setter_.checks.size(), 2u);
    EXPECT_EQ(setter_.checks.back()[6], "198.51.100.2");
}

}  // namespace
