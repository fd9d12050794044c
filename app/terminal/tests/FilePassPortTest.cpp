#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/RunLog.h"
#include "app/terminal/FilePassPort.h"
#include "settings/ResolutionSettings.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

using namespace corvane;
using settings::SettingId;
using settings::SettingSet;
using update::PassInputs;

namespace {

text::Text Gbk(const char* utf8) { return text::Utf8ToGbk(utf8); }

class FilePassPortTest : public ::testing::Test {
protected:
    void SetUp() override { port.UseSettingsFile(ini); }
    testkit::TempFolder folder;
    std::string ini = folder / "velmora.ini";
    std::vector<text::Text> intervals;
    app::FilePassPort port{[this](const text::Text& interval) { intervals.push_back(interval); }};
};

TEST_F(FilePassPortTest, EachInputComesFromItsOwnKeyAndOnlyWhenAskedFor) {
    // The file's own key names, spelled out: a row of the settings table that
    // names the wrong key shows here as a text under the wrong id.
    const struct {
        const char* key;
        SettingId id;
        const char* value;
    } stored[] = {
        {"IP网页", SettingId::kIpPage, "http://127.0.0.1:1/ip"},
        {"AccessKeyId", SettingId::kAccessKeyId, "stored-id"},
        {"AccessKeySecret", SettingId::kAccessKeySecret, "stored-secret"},
        {"地域", SettingId::kRegion, "cn-hangzhou"},
        {"主域名", SettingId::kDomain, "example.com"},
        {"二级域名", SettingId::kHost, "home"},
        {"记录值", SettingId::kRecordType, "AAAA"},
        {"自动更新时间", SettingId::kInterval, "10"},
    };
    std::string file = "[Config]\r\n";
    SettingSet all;
    for (const auto& row : stored) {
        file += Gbk(row.key) + "=" + row.value + "\r\n";
        all = all | SettingSet{row.id};
    }
    testkit::WriteFile(ini, file);

    const PassInputs read = port.ReadInputs(all);
    for (const auto& row : stored) EXPECT_EQ(read[row.id], row.value) << row.key;

    PassInputs expected;
    expected[SettingId::kRecordType] = "AAAA";
    EXPECT_EQ(port.ReadInputs({SettingId::kRecordType}), expected);
}

TEST_F(FilePassPortTest, EveryReadSeesTheFileAsItIsNow) {
    testkit::WriteFile(ini, Gbk("[Config]\r\n主域名=example.com\r\n自动更新时间=10\r\n"));
    EXPECT_EQ(port.ReadInputs({SettingId::kDomain})[SettingId::kDomain], "example.com");

    // A --set between two passes: the next read has it.
    settings::SettingValues values = settings::ReadResolutionValues(ini);
    values[SettingId::kDomain] = "example.org";
    values[SettingId::kInterval] = "5";
    ASSERT_TRUE(settings::StoreResolutionValues(ini, values));
    EXPECT_EQ(port.ReadInputs({SettingId::kDomain})[SettingId::kDomain], "example.org");

    // A file that cannot be read gives no inputs: the pass says why.
    testkit::WriteFile(ini, std::string(2 << 20, ';'));
    EXPECT_EQ(port.ReadInputs({SettingId::kDomain}), PassInputs());
    ASSERT_EQ(std::remove(ini.c_str()), 0);
    EXPECT_EQ(port.ReadInputs({SettingId::kDomain}), PassInputs());

    // The interval as each read found it, also when not asked for; a file
    // that could not be read tells none.
    EXPECT_EQ(intervals, (std::vector<text::Text>{"10", "5"}));
}

TEST_F(FilePassPortTest, ASettledFileIsReadOnceAndAnyChangeOfItIsSeen) {
    // The inputs and the file itself, as the port gives them.
    const auto domain = [&] {
        const text::Text input = port.ReadInputs({SettingId::kDomain})[SettingId::kDomain];
        const settings::SettingsFile file = port.ReadSettingsFile(ini);
        EXPECT_EQ(file.document.Get("Config", Gbk("主域名")), input);
        return input;
    };
    const auto settle = [&] {
        const timespec old[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, ini.c_str(), old, 0), 0);
    };
    // Settled by the clock: its change time is now; wait it out.
    testkit::WriteFile(ini, Gbk("[Config]\r\n主域名=example.com\r\n自动更新时间=10\r\n"));
    settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(domain(), "example.com");
    EXPECT_EQ(domain(), "example.com");
    EXPECT_EQ(intervals, (std::vector<text::Text>{"10"})) << "told once per version";

    // Changed in place, same length, its modification time put back: the
    // change time still tells.
    {
        std::FILE* file = std::fopen(ini.c_str(), "r+");
        ASSERT_NE(file, nullptr);
        const std::string content = Gbk("[Config]\r\n主域名=example.org\r\n自动更新时间=10\r\n");
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
    settle();
    EXPECT_EQ(domain(), "example.org");
    // Replaced, or gone.
    settings::SettingValues values = settings::ReadResolutionValues(ini);
    values[SettingId::kDomain] = "example.net";
    ASSERT_TRUE(settings::StoreResolutionValues(ini, values));
    EXPECT_EQ(domain(), "example.net");
    ASSERT_EQ(std::remove(ini.c_str()), 0);
    EXPECT_EQ(port.ReadInputs({SettingId::kDomain}), PassInputs());
    EXPECT_EQ(port.ReadSettingsFile(ini).status, settings::SettingsFile::Status::kMissing);
}

TEST_F(FilePassPortTest, APassSeesOneVersionOfTheFileFromItsBeginningToItsEnd) {
    testkit::WriteFile(ini, Gbk("[Config]\r\n主域名=example.com\r\n自动更新时间=10\r\n"));
    const auto replace = [&](const char* domain) {
        settings::SettingValues values = settings::ReadResolutionValues(ini);
        values[SettingId::kDomain] = domain;
        ASSERT_TRUE(settings::StoreResolutionValues(ini, values));
    };
    {
        const update::PassScope pass(port);
        EXPECT_EQ(port.ReadInputs({SettingId::kDomain})[SettingId::kDomain], "example.com");
        // A --set, or the pass's own store, lands while the pass runs.
        replace("example.org");
        EXPECT_EQ(port.ReadInputs({SettingId::kDomain})[SettingId::kDomain], "example.com");
        EXPECT_EQ(port.ReadSettingsFile(ini).document.Get("Config", Gbk("主域名")), "example.com");
        ASSERT_EQ(std::remove(ini.c_str()), 0);
        EXPECT_EQ(port.ReadInputs({SettingId::kDomain})[SettingId::kDomain], "example.com");
    }
    EXPECT_EQ(intervals, (std::vector<text::Text>{"10"})) << "the pass's version told it once";
    // The next pass, and any read outside a pass, sees the file as it is now.
    EXPECT_EQ(port.ReadInputs({SettingId::kDomain}), PassInputs());
    replace("example.net");
    {
        const update::PassScope pass(port);
        EXPECT_EQ(port.ReadSettingsFile(ini).document.Get("Config", Gbk("主域名")), "example.net");
        EXPECT_EQ(port.ReadInputs({SettingId::kDomain})[SettingId::kDomain], "example.net");
    }
    // Another path is no pass's settings file: it is read as it is.
    const std::string other = folder / "other.ini";
    {
        const update::PassScope pass(port);
        static_cast<void>(port.ReadInputs({SettingId::kDomain}));
        testkit::WriteFile(other, "[Config]\r\nx=1\r\n");
        EXPECT_EQ(port.ReadSettingsFile(other).document.Get("Config", "x"), "1");
    }
}

TEST_F(FilePassPortTest, EntriesGoToStandardOutputAsUtf8Lines) {
    ::testing::internal::CaptureStdout();
    port.PrependToLog(Gbk("× 获取IP失败 -> 原因\r\n"));
    port.PrependToLog("two\r\nlines\r\n");
    ASSERT_TRUE(app::FlushLogEcho(std::chrono::seconds(10)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "× 获取IP失败 -> 原因\ntwo\nlines\n");
}

}  // namespace
