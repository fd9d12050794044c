#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <functional>

#include "app/MainWindow.h"
#include "app/RunLog.h"
#include "app/SettingsOperations.h"
#include "settings/IniFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestApp.h"

using namespace corvane::app;
using namespace corvane::testkit;
using namespace std::string_literals;
namespace text = corvane::text;

namespace {

const text::Text kBanner(kLogBanner);
text::Text Gbk(const char* utf8) { return text::Utf8ToGbk(utf8); }

const char16_t* const kResolutionFields[] = {u"主域名", u"记录", u"二级",
                                             u"ip网页", u"地域", u"upt"};

class SettingsOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((folder / "Profiles").c_str(), 0700), 0);
        QObject::connect(&window, &MainWindow::updatePassRequested, [this] { ++passes; });
    }
    text::Text Field(const char16_t* name) { return window.FieldText(QString::fromUtf16(name)); }
    void Click(const char16_t* name) {
        QTest::mouseClick(window.findChild<QPushButton*>(QString::fromUtf16(name)), Qt::LeftButton);
    }

    QApplication& app = TestApp();  // before any widget
    TempFolder folder;
    std::string ini = folder / "Profiles/velmora.ini";
    MainWindow window;
    int passes = 0;
};

TEST_F(SettingsOperationsTest, NoFileGivesEmptyFieldsStartupLineStoppedTimerAndOnePass) {
    LoadSettings(window, ini);
    for (const char16_t* name : kResolutionFields) EXPECT_EQ(Field(name), "");
    EXPECT_EQ(Field(u"AccessKeyId"), "");
    EXPECT_EQ(Field(u"AccessKeySecret"), "");
    EXPECT_EQ(Field(u"编辑框1"),
              kBanner + Gbk("\r\n程序会自动  分钟,自动运行更新 IP 一次\r\n") + kBanner);
    EXPECT_FALSE(window.UpdateTimer()->isActive());
    EXPECT_EQ(passes, 1);
    EXPECT_FALSE(Exists(ini)) << "loading never writes";
}

TEST_F(SettingsOperationsTest, HandWrittenGbkFileFillsFieldsLogAndTimer) {
    const std::string original = ReadFile(CORVANE_APP_FIXTURES "/velmora-gbk-crlf.ini");
    ASSERT_FALSE(original.empty());
    WriteFile(ini, original);
    LoadSettings(window, ini);

    EXPECT_EQ(Field(u"主域名"), "example.cn");
    EXPECT_EQ(Field(u"记录"), "A");
    EXPECT_EQ(Field(u"二级"), "home");
    EXPECT_EQ(Field(u"ip网页"), "http://127.0.0.1:1/ip");
    EXPECT_EQ(Field(u"地域"), "cn-hangzhou");
    EXPECT_EQ(Field(u"upt"), "1.5");
    EXPECT_EQ(Field(u"AccessKeyId"), "c3RvcmVkLWlk");
    EXPECT_EQ(Field(u"AccessKeySecret"), "c3RvcmVkLXNlY3JldA==");
    EXPECT_EQ(Field(u"编辑框1"),
              kBanner + Gbk("\r\n程序会自动 1.5 分钟,自动运行更新 IP 一次\r\n") + kBanner);
    EXPECT_TRUE(window.UpdateTimer()->isActive());
    EXPECT_EQ(window.UpdateTimer()->interval(), 90000);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(ReadFile(ini), original);
}

TEST_F(SettingsOperationsTest, IntervalIsLoggedAsTypedNotAsRead) {
    WriteFile(ini, Gbk("[Config]\n自动更新时间= 10分钟 \n"));
    LoadSettings(window, ini);
    EXPECT_EQ(Field(u"编辑框1"),
              kBanner + Gbk("\r\n程序会自动 10分钟 分钟,自动运行更新 IP 一次\r\n") + kBanner);
    EXPECT_EQ(window.UpdateTimer()->interval(), 600000);
}

struct BadFile {
    const char* name;
    std::string content;
    std::string domain;  // what 主域名 gets
};

TEST_F(SettingsOperationsTest, BadFilesGiveWhatCanBeReadAndAreNeverRewritten) {
    const std::string key = Gbk("主域名");
    const BadFile cases[] = {
        {"binary",
         "\x7F"
         "ELF\x02\x01\x01\0\0\0\xFF\xFE\n\x80\x81"s,
         ""},
        {"nul bytes", "[Config]\n"s + key + "=a\0b.cn\n\0\0\0"s, "a"},
        {"no section", key + "=example.cn\n", ""},
        {"duplicate keys", "[Config]\n" + key + "=first.cn\n" + key + "=second.cn\n", "first.cn"},
        {"invalid gbk", "[Config]\n" + key + "=\xFF\x80x.cn\n",
         "?\x80x.cn"},  // 0x80: the euro sign
        {"long lines within a mebibyte",
         std::string(500'000, 'x') + "\n[Config]\n" + key + "=" + std::string(500'000, 'd') + "\n",
         std::string(corvane::settings::kMaxItemBytes, 'd')},
        {"over a mebibyte", "[Config]\n" + key + "=a.cn\n" + std::string(1 << 20, ';'), ""},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow fresh;
        WriteFile(ini, c.content);
        struct stat before {};
        ASSERT_EQ(stat(ini.c_str(), &before), 0);
        LoadSettings(fresh, ini);
        EXPECT_EQ(fresh.FieldText(QStringLiteral("主域名")), c.domain);
        // Only a refused file says so, at the top of the log.
        const bool refused = c.content.size() > corvane::settings::kMaxSettingsBytes;
        EXPECT_EQ(text::GbkToUtf8(fresh.FieldText(QStringLiteral("编辑框1")))
                      .starts_with("× 读取设置失败 -> the settings file is larger than 1 MiB\r\n"),
                  refused);
        EXPECT_EQ(ReadFile(ini), c.content);
        struct stat after {};
        ASSERT_EQ(stat(ini.c_str(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino);
    }
}

TEST_F(SettingsOperationsTest, SaveButtonWritesTheSixKeysInOrderKeepingOtherLines) {
    WriteFile(ini, "; mine\r\n[Other]\r\nx=1\r\n[Config]\r\nIP=9.9.9.9\r\n");
    LoadSettings(window, ini);
    const text::Text values[] = {Gbk("例子.cn"),         "AAAA",       "www",
                                 "https://127.0.0.1/ip", "cn-beijing", ""};
    for (int i = 0; i < 6; ++i) {
        window.SetFieldText(QString::fromUtf16(kResolutionFields[i]), values[i]);
    }
    const int period = window.UpdateTimer()->interval();
    const text::Text log = Field(u"编辑框1");
    Click(u"按钮5");  // not connected here: the start-up sequence connects it
    EXPECT_EQ(ReadFile(ini), "; mine\r\n[Other]\r\nx=1\r\n[Config]\r\nIP=9.9.9.9\r\n");

    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    // The stored address was set for the record before the save (none): the
    // same replace keeps that, so the next pass sees the record changed.
    EXPECT_EQ(ReadFile(ini), "; mine\r\n[Other]\r\nx=1\r\n[Config]\r\nIP=9.9.9.9\r\n" +
                                 Gbk("已设主域名=\r\n已设二级域名=\r\n已设记录值=\r\n"
                                     "主域名=例子.cn\r\n记录值=AAAA\r\n二级域名=www\r\n"
                                     "IP网页=https://127.0.0.1/ip\r\n地域=cn-beijing\r\n"
                                     "自动更新时间=\r\n"));
    EXPECT_EQ(window.UpdateTimer()->interval(), period);
    EXPECT_EQ(Field(u"编辑框1"), log);

    // A second save with new texts replaces the values in place.
    window.SetFieldText(QStringLiteral("upt"), "5");
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", Gbk("自动更新时间")), "5");
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", "IP"), "9.9.9.9");
}

TEST_F(SettingsOperationsTest, FailedSaveLogsWhyAndKeepsFileAndFields) {
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // returns the settings path
        const char* reason;
        bool needsNonRoot;
    };
    const std::string kept = "[Config]\r\nIP=9.9.9.9\r\n";
    const Case cases[] = {
        {"missing folder", [&] { return folder / "gone/Profiles/velmora.ini"; },
         "No such file or directory", false},
        {"read-only file",
         [&] {
             WriteFile(ini, kept);
             chmod(ini.c_str(), 0400);
             return ini;
         },
         "Permission denied", false},
        {"read-only folder",
         [&] {
             WriteFile(ini, kept);
             chmod((folder / "Profiles").c_str(), 0500);
             return ini;
         },
         "Permission denied", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && geteuid() == 0) continue;  // root writes anywhere
        const std::string path = c.prepare();
        const std::string before = ReadFile(path);
        MainWindow fresh;
        fresh.SetFieldText(QStringLiteral("主域名"), "example.cn\r\n");
        fresh.SetFieldText(QStringLiteral("AccessKeyId"), "plain-id");
        fresh.SetFieldText(QStringLiteral("AccessKeySecret"), "plain-secret");
        const text::Text log = fresh.FieldText(QStringLiteral("编辑框1"));
        const text::Text line = Gbk("× 保存失败 -> ") + c.reason + "\r\n";

        EXPECT_FALSE(SaveResolutionSettings(fresh, path));
        EXPECT_EQ(fresh.FieldText(QStringLiteral("编辑框1")), line + log);
        EXPECT_EQ(fresh.FieldText(QStringLiteral("主域名")), "example.cn\r\n");

        SaveKeyFields(fresh, path, "q4");
        EXPECT_EQ(fresh.FieldText(QStringLiteral("编辑框1")), line + line + log);
        EXPECT_EQ(fresh.FieldText(QStringLiteral("AccessKeyId")), "plain-id");
        EXPECT_EQ(fresh.FieldText(QStringLiteral("AccessKeySecret")), "plain-secret");

        EXPECT_EQ(ReadFile(path), before);
        EXPECT_FALSE(Exists(folder / "gone"));
        chmod((folder / "Profiles").c_str(), 0700);
        std::remove(ini.c_str());
    }
}

TEST_F(SettingsOperationsTest, PastedLineEndsAreSavedWithoutAndTheFieldShowsTheSavedValue) {
    struct Case {
        const char* typed;
        const char* saved;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/ip\r\n", "http://127.0.0.1:8080/ip"},
        {"http://127.0.0.1:8080/ip\n", "http://127.0.0.1:8080/ip"},
        {"  http://127.0.0.1:8080/ip \t", "http://127.0.0.1:8080/ip"},
        {"\r\nhttp://127.0.0.1:8080/ip\r\n\r\n", "http://127.0.0.1:8080/ip"},
        {"http://127.0.0.1:8080/\nip", "http://127.0.0.1:8080/ip"},
        {" \r\n ", ""},
    };
    WriteFile(ini, Gbk("[Config]\r\nIP网页=http://old/ip\r\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.typed)));
        window.SetFieldText(QStringLiteral("ip网页"), c.typed);
        window.SetFieldText(QStringLiteral("主域名"), Gbk(" 例子.cn\r\n"));
        ASSERT_TRUE(SaveResolutionSettings(window, ini));
        EXPECT_EQ(Field(u"ip网页"), c.saved);
        EXPECT_EQ(Field(u"主域名"), Gbk("例子.cn"));
        // What the next start shows.
        MainWindow restarted;
        LoadSettings(restarted, ini);
        EXPECT_EQ(restarted.FieldText(QStringLiteral("ip网页")), c.saved);
        EXPECT_EQ(restarted.FieldText(QStringLiteral("主域名")), Gbk("例子.cn"));
    }
}

TEST_F(SettingsOperationsTest, Utf8FileFillsTheFieldsAndTheNextSaveWritesGbkWithOneSection) {
    const std::string utf8 = ReadFile(CORVANE_APP_FIXTURES "/velmora-utf8-bom.ini");
    ASSERT_TRUE(utf8.starts_with("\xEF\xBB\xBF"));
    WriteFile(ini, utf8);
    LoadSettings(window, ini);
    EXPECT_EQ(Field(u"主域名"), Gbk("例子.cn"));
    EXPECT_EQ(Field(u"记录"), "A");
    EXPECT_EQ(Field(u"二级"), Gbk("家"));
    EXPECT_EQ(Field(u"ip网页"), "http://127.0.0.1:1/ip");
    EXPECT_EQ(Field(u"地域"), "cn-hangzhou");
    EXPECT_EQ(Field(u"upt"), "2");
    EXPECT_EQ(Field(u"AccessKeyId"), "c3RvcmVkLWlk");
    EXPECT_EQ(window.UpdateTimer()->interval(), 120000);

    window.SetFieldText(QStringLiteral("地域"), "cn-beijing");
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    EXPECT_EQ(ReadFile(ini),
              Gbk("# 手写的设置\r\n[Config]\r\n主域名=例子.cn\r\n记录值=A\r\n"
                  "二级域名=家\r\nIP网页=http://127.0.0.1:1/ip\r\n地域=cn-beijing\r\n"
                  "自动更新时间=2\r\nAccessKeyId=c3RvcmVkLWlk\r\n"));
}

TEST_F(SettingsOperationsTest, KeySaveStoresAndShowsTheEncryptedPair) {
    window.SetFieldText(QStringLiteral("AccessKeyId"), "LTAIexampleid");
    window.SetFieldText(QStringLiteral("AccessKeySecret"), "example-secret");
    SaveKeyFields(window, ini, "q4");
    const text::Text id = Field(u"AccessKeyId");
    const text::Text secret = Field(u"AccessKeySecret");
    EXPECT_FALSE(id.empty());
    EXPECT_NE(id, "LTAIexampleid");
    EXPECT_NE(secret, "example-secret");
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", "AccessKeyId"), id);
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", "AccessKeySecret"), secret);
    EXPECT_EQ(ReadFile(ini).find("example-secret"), std::string::npos);
}

}  // namespace
