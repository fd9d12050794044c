/*
 * Drives a MainWindow through the settings operations (LoadSettings, SaveResolutionSettings,
 * SaveKeyFields and the further-record add, edit and remove) against an ini file in a fresh
 * temporary folder, then checks field texts, refusal marks, the log field 编辑框1, the update timer
 * and the file's bytes. Each test gets a new fixture: a Profiles folder, a window and a counter of
 * the update passes the window requests. Field texts are GBK text::Text, so UTF-8 literals go
 * through Gbk before they are compared. Dialog-driven tests must arm WhenTheBoxOpens before
 * calling the operation, because the record box runs its own modal loop.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "app/RunLog.h"
#include "app/window/LoginStart.h"
#include "app/window/MainWindow.h"
#include "app/window/RecordDialog.h"
#include "app/window/SettingsOperations.h"
#include "app/window/WindowPassPort.h"
#include "settings/IniFile.h"
#include "settings/KeyProtection.h"
#include "tests/support/EnvironmentValue.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestApp.h"

using namespace corvane::app;
using namespace corvane::testkit;
using namespace std::string_literals;
namespace text = corvane::text;

namespace {

// The start-up line in the log sits between two copies of this banner, so the log checks below
// compare banner, line and banner as one string.
const text::Text kBanner(kLogBanner);
// Source literals are UTF-8, but the window's fields hold GBK bytes; converting the expectation
// keeps both sides in the same encoding.
text::Text Gbk(const char* utf8) { return text::Utf8ToGbk(utf8); }

// Object names of the six resolution-page fields; the save test pairs them with its values by
// index, so the order matters there.
const char16_t* const kResolutionFields[] = {u"主域名", u"记录", u"二级",
                                             u"ip网页", u"地域", u"upt"};

// Members are built in declaration order: the application before the window, and the folder before
// the ini path that is derived from it.
class SettingsOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings folder must exist before any save; 0700 is also the mode the failed-save
        // cases restore after they make it read-only.
        ASSERT_EQ(mkdir((folder / "Profiles").c_str(), 0700), 0);
        // LoadSettings is expected to ask for exactly one pass, and a running timer asks for more,
        // so tests read this count afterwards.
        QObject::connect(&window, &MainWindow::updatePassRequested, [this] { ++passes; });
    }
    // Names are given as UTF-16 literals so that the Chinese object names do not depend on how the
    // source file is encoded.
    text::Text Field(const char16_t* name) { return window.FieldText(QString::fromUtf16(name)); }
    void Click(const char16_t* name) {
        QTest::mouseClick(window.findChild<QPushButton*>(QString::fromUtf16(name)), Qt::LeftButton);
    }

    QApplication& app = TestApp();  // before any widget
    TempFolder folder;
    // Nothing is written here; each test decides whether the file exists and what it holds.
    std::string ini = folder / "Profiles/velmora.ini";
    MainWindow window;
    int passes = 0;
};

// With no file, the interval slot in the start-up line stays empty, which is why the expected line
// has two spaces between 自动 and 分钟.
TEST_F(SettingsOperationsTest, NoFileGivesEmptyFieldsStartupLineStoppedTimerAndOnePass) {
    LoadSettings(window, ini);
    for (const char16_t* name : kResolutionFields) EXPECT_EQ(Field(name), "");
    EXPECT_EQ(Field(u"AccessKeyId"), "");
    EXPECT_EQ(Field(u"AccessKeySecret"), "");
    EXPECT_EQ(Field(u"编辑框1"),
              kBanner + Gbk("\r\n程序会自动  分钟,自动运行更新 IP 一次\r\n") + kBanner);
    EXPECT_FALSE(window.UpdateTimer()->isActive());
    EXPECT_EQ(passes, 1);
    // Loading must not create the file it found missing.
    EXPECT_FALSE(Exists(ini)) << "loading never writes";
}

TEST_F(SettingsOperationsTest, HandWrittenGbkFileFillsFieldsLogAndTimer) {
    // The assertion guards against a missing fixture, which would turn every later comparison into
    // one against empty text.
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
    EXPECT_EQ(Field(u"AccessKeySecret"), "c3ZfspUkYLLyY4JjlS==");
    EXPECT_EQ(Field(u"编辑框1"),
              kBanner + Gbk("\r\n程序会自动 1.5 分钟,自动运行更新 IP 一次\r\n") + kBanner);
    EXPECT_TRUE(window.UpdateTimer()->isActive());
    // The stored 1.5 minutes becomes 1.5 × 60000 = 90000 ms.
    EXPECT_EQ(window.UpdateTimer()->interval(), 90000);
    EXPECT_EQ(passes, 1);
    // Loading leaves the hand-written file byte for byte as it was, CRLF line ends included.
    EXPECT_EQ(ReadFile(ini), original);
}

TEST_F(SettingsOperationsTest, IntervalIsLoggedAsTypedNotAsRead) {
    // The log repeats the stored text trimmed ("10分钟") inside its own 分钟 frame, while the timer
    // takes the leading number: 10 × 60000 = 600000 ms.
    WriteFile(ini, Gbk("[Config]\n自动更新时间= 10分钟 \n"));
    LoadSettings(window, ini);
    EXPECT_EQ(Field(u"编辑框1"),
              kBanner + Gbk("\r\n程序会自动 10分钟 分钟,自动运行更新 IP 一次\r\n") + kBanner);
    EXPECT_EQ(window.UpdateTimer()->interval(), 600000);
}

// One damaged or unusual file and the 主域名 text that loading it should still yield.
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
    // By the expected domains: a NUL ends a value, the first of two duplicate keys wins, a key
    // outside [Config] is not read, an undecodable 0xFF becomes '?' while the byte after it stays,
    // and an over-long value is cut to kMaxItemBytes.
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window per case, so no field left over from the case before can satisfy the
        // check.
        MainWindow fresh;
        WriteFile(ini, c.content);
        // The inode is taken before loading so that a replaced file would show up, even if the
        // replacement held the same bytes.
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
        // An equal inode together with equal bytes shows the file was left in place rather than
        // written anew.
        EXPECT_EQ(before.st_ino, after.st_ino);
    }
}

// The other section, the comment line and the existing IP key must all survive, and the six keys
// go after what [Config] already holds.
TEST_F(SettingsOperationsTest, SaveButtonWritesTheSixKeysInOrderKeepingOtherLines) {
    WriteFile(ini, "; mine\r\n[Other]\r\nx=1\r\n[Config]\r\nIP=9.9.9.9\r\n");
    LoadSettings(window, ini);
    const text::Text values[] = {Gbk("例子.cn"),         "AAAA",       "www",
                                 "https://127.0.0.1/ip", "cn-beijing", ""};
    for (int i = 0; i < 6; ++i) {
        window.SetFieldText(QString::fromUtf16(kResolutionFields[i]), values[i]);
    }
    // Captured before the save so the test can show that saving an empty interval leaves both the
    // timer and the log unchanged.
    const int period = window.UpdateTimer()->interval();
    const text::Text log = Field(u"编辑框1");
    // The click on 按钮5 must leave the file as it was, which shows that saving happens only through
    // the direct call below.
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
    // An empty upt is stored empty, and the timer keeps the interval it had before.
    EXPECT_EQ(window.UpdateTimer()->interval(), period);
    EXPECT_EQ(Field(u"编辑框1"), log);

    // A second save with new texts replaces the values in place.
    window.SetFieldText(QStringLiteral("upt"), "5");
    // The second save rewrites only the values; IP, which this page does not own, keeps 9.9.9.9.
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", Gbk("自动更新时间")), "5");
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", "IP"), "9.9.9.9");
}

TEST_F(SettingsOperationsTest, FailedSaveLogsWhyAndKeepsFileAndFields) {
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // returns the settings path
        const char* reason;
        // Root ignores permission bits, so the read-only-folder case could not fail when run as
        // root.
        bool needsNonRoot;
        // Only root may chown a file, so this case runs only as root.
        bool needsRoot = false;  // to give a file to another user
    };
    const std::string kept = "[Config]\r\nIP=9.9.9.9\r\n";
    const Case cases[] = {
        {"missing folder", [&] { return folder / "gone/Profiles/velmora.ini"; },
         "No such file or directory", false},
        {"read-only file",
         [&] {
             WriteFile(ini, kept);
             // Owner read-only, so the file itself refuses the write.
             chmod(ini.c_str(), 0400);
             return ini;
         },
         "Permission denied", false},
        {"read-only folder",
         [&] {
             WriteFile(ini, kept);
             // The folder loses write permission while the file's own mode is left alone.
             chmod((folder / "Profiles").c_str(), 0500);
             return ini;
         },
         "Permission denied", true},
        // Whoever can write the folder must not aim a save at another file.
        {"symbolic link",
         [&] {
             WriteFile(folder / "elsewhere.ini", kept);
             // The settings path becomes a link to another file, and the save must refuse it
             // instead of writing through the link.
             symlink((folder / "elsewhere.ini").c_str(), ini.c_str());
             return ini;
         },
         "the file is a symbolic link", false},
        {"another user's file",
         [&] {
             WriteFile(ini, kept);
             // The result is ignored; the case runs only as root, and the expected reason shows
             // that the file's owner has changed.
             [[maybe_unused]] const int rc = chown(ini.c_str(), 65534, 65534);
             return ini;
         },
         "the file belongs to another user", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && geteuid() == 0) continue;  // root writes anywhere
        if (c.needsRoot && geteuid() != 0) continue;
        // The path is taken before the window is made, so each case prepares its files first.
        const std::string path = c.prepare();
        const std::string before = ReadFile(path);
        MainWindow fresh;
        // The trailing CRLF shows that a failed save leaves the field with its raw text instead of
        // the cleaned value.
        fresh.SetFieldText(QStringLiteral("主域名"), "example.cn\r\n");
        fresh.SetFieldText(QStringLiteral("AccessKeyId"), "plain-id");
        fresh.SetFieldText(QStringLiteral("AccessKeySecret"), "plain-secret");
        const text::Text log = fresh.FieldText(QStringLiteral("编辑框1"));
        // Each failure puts one line of this form at the top of the log, above what the log held
        // before.
        const text::Text line = Gbk("× 保存失败 -> ") + c.reason + "\r\n";

        EXPECT_FALSE(SaveResolutionSettings(fresh, path));
        EXPECT_EQ(fresh.FieldText(QStringLiteral("编辑框1")), line + log);
        EXPECT_EQ(fresh.FieldText(QStringLiteral("主域名")), "example.cn\r\n");

        // The key save fails for the same reason and adds a second line; the plain key texts stay
        // in their fields and are not replaced by stored forms.
        SaveKeyFields(fresh, path, "q4");
        EXPECT_EQ(fresh.FieldText(QStringLiteral("编辑框1")), line + line + log);
        EXPECT_EQ(fresh.FieldText(QStringLiteral("AccessKeyId")), "plain-id");
        EXPECT_EQ(fresh.FieldText(QStringLiteral("AccessKeySecret")), "plain-secret");

        EXPECT_EQ(ReadFile(path), before);
        // The missing-folder case must not create the folders on its way to failing.
        EXPECT_FALSE(Exists(folder / "gone"));
        // This restores the folder mode and removes the file (or the link only, in the link case)
        // so that the next case starts from an empty folder.
        chmod((folder / "Profiles").c_str(), 0700);
        std::remove(ini.c_str());
    }
}

TEST_F(SettingsOperationsTest, SourceListsAreSavedWithTheOthersAndARefusedOneIsNot) {
    WriteFile(ini, Gbk("[Config]\r\n主域名=example.cn\r\nipv6-sources=interface:eth0\r\n"));
    LoadSettings(window, ini);
    // A key absent from the file loads as an empty field.
    EXPECT_EQ(Field(u"ipv4-sources"), "");
    EXPECT_EQ(Field(u"ipv6-sources"), "interface:eth0");
    const std::string loaded = ReadFile(ini);

    // One list is no list: nothing is saved, the page says why below the
    // source fields and the log says it at its top; the fields keep their texts.
    struct Refusal {
        const char* ipv4;
        const char* ipv6;
        std::string reason;
    } refusals[] = {
        {" https://ip.example/ , ftp://ip.example/", "",
         "ipv4-sources: 'ftp://ip.example/' is neither an http:// or https:// URL nor "
         "interface:NAME"},
        {"https://ip.example/", "interface:eth0,",
         "ipv6-sources: an empty source (two commas, "
         "or a comma at an end)"},
        {"interface:<b>eth/0</b>", "",
         "ipv4-sources: 'interface:<b>eth/0</b>' names no "
         "interface (a name is 1 to 15 characters, without blanks, "
         "'/' or ':')"},
    };
    // The domain is changed too, so a save that slipped through would show in the file, not only
    // in the source keys.
    window.SetFieldText(QStringLiteral("主域名"), "example.org");
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.reason);
        window.SetFieldText(QStringLiteral("ipv4-sources"), c.ipv4);
        window.SetFieldText(QStringLiteral("ipv6-sources"), c.ipv6);
        const text::Text log = Field(u"编辑框1");
        EXPECT_FALSE(SaveResolutionSettings(window, ini));
        EXPECT_EQ(ReadFile(ini), loaded);
        // 标签15 is the line below the source fields; with a plain-text format the <b> in the third
        // case shows as typed and is not rendered.
        EXPECT_EQ(text::GbkToUtf8(Field(u"标签15")), c.reason);
        EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("标签15"))->textFormat(), Qt::PlainText);
        // The log gets the same reason, prefixed by the save-failure marker.
        EXPECT_EQ(Field(u"编辑框1"), Gbk("× 保存失败 -> ") + c.reason + "\r\n" + log);
        EXPECT_EQ(Field(u"ipv4-sources"), c.ipv4);
        EXPECT_EQ(Field(u"主域名"), "example.org");
    }

    // Mended: saved as typed (trimmed), and the reason goes.
    window.SetFieldText(QStringLiteral("ipv4-sources"), " https://ip.example/, interface:wan0 ");
    window.SetFieldText(QStringLiteral("ipv6-sources"), "interface:eth0");
    // Blanks at both ends of the list are trimmed, but those around the comma are kept.
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    EXPECT_EQ(Field(u"标签15"), "");
    EXPECT_EQ(Field(u"ipv4-sources"), "https://ip.example/, interface:wan0");
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", "ipv4-sources"),
              "https://ip.example/, interface:wan0");
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", Gbk("主域名")), "example.org");

    // An empty field clears its list; the key stays, empty.
    window.SetFieldText(QStringLiteral("ipv6-sources"), "");
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    // A save with an empty list still writes the key, with an empty value.
    EXPECT_NE(ReadFile(ini).find("\r\nipv6-sources=\r\n"), std::string::npos) << ReadFile(ini);
}

TEST_F(SettingsOperationsTest, PastedLineEndsAreSavedWithoutAndTheFieldShowsTheSavedValue) {
    struct Case {
        const char* typed;
        const char* saved;
    };
    // By these cases, every CR and LF is removed wherever it is, even in the middle, and blanks or
    // tabs at either end are trimmed.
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
        // Each case saves over the file the case before left behind.
        ASSERT_TRUE(SaveResolutionSettings(window, ini));
        EXPECT_EQ(Field(u"ip网页"), c.saved);
        EXPECT_EQ(Field(u"主域名"), Gbk("例子.cn"));
        // What the next start shows.
        MainWindow restarted;
        // A new window reading the file shows what the next start of the program would display.
        LoadSettings(restarted, ini);
        EXPECT_EQ(restarted.FieldText(QStringLiteral("ip网页")), c.saved);
        EXPECT_EQ(restarted.FieldText(QStringLiteral("主域名")), Gbk("例子.cn"));
    }
}

TEST_F(SettingsOperationsTest, Utf8FileFillsTheFieldsAndTheNextSaveWritesGbkWithOneSection) {
    const std::string utf8 = ReadFile(CORVANE_APP_FIXTURES "/velmora-utf8-bom.ini");
    // The fixture must begin with the UTF-8 byte-order mark, or this test would only repeat the
    // GBK one.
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
    // 2 minutes × 60000 = 120000 ms.
    EXPECT_EQ(window.UpdateTimer()->interval(), 120000);

    window.SetFieldText(QStringLiteral("地域"), "cn-beijing");
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    // After changing only 地域, the save rewrites the whole file in GBK: no byte-order mark, the
    // comment line kept and one [Config] section.
    EXPECT_EQ(ReadFile(ini),
              Gbk("# 手写的设置\r\n[Config]\r\n主域名=例子.cn\r\n记录值=A\r\n"
                  "二级域名=家\r\nIP网页=http://127.0.0.1:1/ip\r\n地域=cn-beijing\r\n"
                  "自动更新时间=2\r\nAccessKeyId=c3RvcmVkLWlk\r\n"));
}

TEST_F(SettingsOperationsTest, KeySaveStoresAndShowsTheEncryptedPair) {
    window.SetFieldText(QStringLiteral("AccessKeyId"), "LTAIexampleid");
    window.SetFieldText(QStringLiteral("AccessKeySecret"), "example-secret");
    // Here no file exists beforehand; the save creates it with the encrypted pair.
    SaveKeyFields(window, ini, "q4");
    const text::Text id = Field(u"AccessKeyId");
    const text::Text secret = Field(u"AccessKeySecret");
    EXPECT_FALSE(id.empty());
    EXPECT_NE(id, "LTAIexampleid");
    EXPECT_NE(secret, "example-secret");
    // The fields now show exactly the stored forms the file holds.
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", "AccessKeyId"), id);
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", "AccessKeySecret"), secret);
    // The plain secret must not appear anywhere in the file.
    EXPECT_EQ(ReadFile(ini).find("example-secret"), std::string::npos);
}

// ---------------------------------------------------------------- further records

// Acts on the record box once it is open (it runs its own loop), as the
// operator would: `act` fills it and presses a button.
void WhenTheBoxOpens(const std::function<void(RecordDialog&)>& act) {
    // The operations that open the box block in its modal loop until it closes, so this timer,
    // allocated on the heap to outlive the caller, fires from inside that loop.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        // activeModalWidget is null, or some other widget, until the record box is shown, and each
        // tick until then does nothing.
        if (auto* box = qobject_cast<RecordDialog*>(QApplication::activeModalWidget())) {
            // Stopping before acting keeps a nested event loop inside act from running the poll a
            // second time.
            poll->stop();
            poll->deleteLater();
            act(*box);
        }
    });
    poll->start(10);
}

void Type(RecordDialog& box, const char* domain, const char* host, const char* type,
          const char* ttl) {
    // Fields and buttons of the box are found by their object names, as on the main window.
    box.findChild<QLineEdit*>(QStringLiteral("记录主域名"))->setText(QString::fromUtf8(domain));
    box.findChild<QLineEdit*>(QStringLiteral("记录二级域名"))->setText(QString::fromUtf8(host));
    // Setting the combo text also lets types the list does not offer be typed.
    box.findChild<QComboBox*>(QStringLiteral("记录类型"))->setCurrentText(QString::fromUtf8(type));
    box.findChild<QLineEdit*>(QStringLiteral("记录TTL"))->setText(QString::fromUtf8(ttl));
}

void Press(RecordDialog& box, const char* button) {
    QTest::mouseClick(box.findChild<QPushButton*>(QString::fromUtf8(button)), Qt::LeftButton);
}

QStringList Listed(MainWindow& window) {
    QStringList items;
    // The window's list of further records, read top to bottom.
    auto* list = window.findChild<QListWidget*>(QStringLiteral("列表框1"));
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
}

TEST_F(SettingsOperationsTest, FurtherRecordsAreListedAddedEditedAndRemovedInTheWindow) {
    // [Config] holds the first record, so only 记录2 and 记录4 can be listed, and the unsupported MX
    // type is listed as skipped with its reason.
    WriteFile(ini, Gbk("[Config]\r\n主域名=example.com\r\n二级域名=home\r\n记录值=A\r\n"
                       "[记录2]\r\n主域名=example.com\r\n二级域名=@\r\n记录值=aaaa\r\nTTL=600\r\n"
                       "IP=2001:db8::1\r\n"
                       "[记录4]\r\n主域名=example.com\r\n二级域名=mx\r\n记录值=MX\r\n"));
    LoadSettings(window, ini);
    EXPECT_EQ(Listed(window),
              (QStringList{"AAAA  example.com  TTL 600",
                           "[记录4] 已跳过: unknown record type \"MX\" (A or AAAA)"}));

    // Added: the box stays open with the reason until the record can be stored.
    QString shownReason;
    // Typing HOME against the first record's home is refused, so the box stays open; the second
    // attempt is stored and the box closes.
    WhenTheBoxOpens([&](RecordDialog& box) {
        Type(box, "example.com", "HOME", "A", "");
        Press(box, "记录保存");
        shownReason = box.findChild<QLabel*>(QStringLiteral("记录问题"))->text();
        Type(box, "example.com", "www", "A", "120");
        Press(box, "记录保存");
    });
    // AddFurtherRecord returns only after the box closes, which is why the poll was armed before
    // this call.
    AddFurtherRecord(window, ini);
    EXPECT_EQ(shownReason, QStringLiteral("A HOME.example.com is the first record"));
    EXPECT_EQ(Listed(window), (QStringList{"AAAA  example.com  TTL 600",
                                           "[记录4] 已跳过: unknown record type \"MX\" (A or AAAA)",
                                           "A  www.example.com  TTL 120"}));
    // The new record goes into section 记录5, numbered after the highest existing section, 记录4.
    EXPECT_EQ(corvane::settings::ReadItem(ini, Gbk("记录5"), "TTL"), "120");

    // Edited: the box shows the record; its state stays beside it.
    auto* list = window.findChild<QListWidget*>(QStringLiteral("列表框1"));
    // Row 0 is the record from 记录2.
    list->setCurrentRow(0);
    QString shownHost;
    WhenTheBoxOpens([&](RecordDialog& box) {
        shownHost = box.findChild<QLineEdit*>(QStringLiteral("记录二级域名"))->text();
        Type(box, "example.com", "v6", "AAAA", "");
        Press(box, "记录保存");
    });
    EditFurtherRecord(window, ini);
    EXPECT_EQ(shownHost, QStringLiteral("@"));
    // With the TTL left empty, the listing shows no TTL part.
    EXPECT_EQ(Listed(window)[0], QStringLiteral("AAAA  v6.example.com"));
    // The stored IP is the record's state, and the edit keeps it.
    EXPECT_EQ(corvane::settings::ReadItem(ini, Gbk("记录2"), "IP"), "2001:db8::1");

    // A box given up changes nothing.
    const std::string before = ReadFile(ini);
    WhenTheBoxOpens([](RecordDialog& box) {
        Type(box, "example.org", "x", "A", "");
        Press(box, "记录取消");
    });
    // A cancelled box must leave the file's bytes unchanged.
    AddFurtherRecord(window, ini);
    EXPECT_EQ(ReadFile(ini), before);

    // Removed; a record changed elsewhere meanwhile is not.
    list->setCurrentRow(2);
    RemoveFurtherRecord(window, ini);
    EXPECT_EQ(Listed(window).size(), 2);
    list->setCurrentRow(0);
    // 记录2 is changed behind the window's back, so the window's copy of row 0 no longer matches the
    // file.
    ASSERT_TRUE(corvane::settings::WriteItem(ini, Gbk("记录2"), Gbk("二级域名"), "other"));
    const text::Text log = Field(u"编辑框1");
    RemoveFurtherRecord(window, ini);
    EXPECT_EQ(Field(u"编辑框1"),
              Gbk("× 保存失败 -> the record was changed or removed meanwhile\r\n") + log);
    // The failed removal reloads the list, so row 0 now shows the changed host.
    EXPECT_EQ(Listed(window)[0], QStringLiteral("AAAA  other.example.com"));
}

}  // namespace

// ---------------------------------------------------------------- checks on save

TEST_F(SettingsOperationsTest, RefusedFieldsAreMarkedWithTheirReasonAndNothingIsSaved) {
    // The stored interval of 5 gives 5 × 60000 = 300000 ms, which each refused save must leave as
    // it is.
    WriteFile(ini, Gbk("[Config]\r\n主域名=example.cn\r\n记录值=A\r\n自动更新时间=5\r\n"));
    LoadSettings(window, ini);
    const std::string loaded = ReadFile(ini);
    struct Case {
        const char16_t* field;
        const char* typed;
        const char* reason;  // a piece of what shows beside the field
    };
    const Case cases[] = {
        {u"主域名", "", "请填写主域名"},
        {u"主域名", "example", "不是有效的域名"},
        {u"记录", "CNAME", "A 或 AAAA"},
        {u"二级", "a b", "@ 或有效的主机记录"},
        {u"ip网页", "ip.example.com/ip", "http:// 或 https://"},
        {u"地域", "杭州", "地域 ID"},
        {u"upt", "abc", "不小于 0.1"},
        {u"upt", "0", "不小于 0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh window per case, so one case's refusal mark cannot satisfy a later check.
        MainWindow fresh;
        LoadSettings(fresh, ini);
        const QString field = QString::fromUtf16(c.field);
        fresh.SetFieldText(field, Gbk(c.typed));
        EXPECT_FALSE(SaveResolutionSettings(fresh, ini));
        EXPECT_EQ(ReadFile(ini), loaded);
        EXPECT_TRUE(fresh.Refusal(field).contains(QString::fromUtf8(c.reason)))
            << fresh.Refusal(field).toStdString();
        // 标签16 is the page status line; it reports the failure next to the per-field marks.
        EXPECT_TRUE(fresh.findChild<QLabel*>(QStringLiteral("标签16"))
                        ->text()
                        .startsWith(QStringLiteral("保存失败: ")));
        EXPECT_EQ(fresh.FieldText(field), Gbk(c.typed)) << "the field keeps what was typed";
        EXPECT_EQ(fresh.UpdateTimer()->interval(), 5 * 60000);
    }

    // Two refused at once are both marked; mending them clears both marks.
    window.SetFieldText(QStringLiteral("二级"), "a b");
    window.SetFieldText(QStringLiteral("upt"), "abc");
    EXPECT_FALSE(SaveResolutionSettings(window, ini));
    // Both refused fields are marked, and a field that passed carries no mark.
    EXPECT_FALSE(window.Refusal(u"二级").isEmpty());
    EXPECT_FALSE(window.Refusal(u"upt").isEmpty());
    EXPECT_TRUE(window.Refusal(u"主域名").isEmpty());
    window.SetFieldText(QStringLiteral("二级"), "www");
    window.SetFieldText(QStringLiteral("upt"), "5");
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    EXPECT_TRUE(window.Refusal(u"二级").isEmpty());
    EXPECT_TRUE(window.Refusal(u"upt").isEmpty());
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("标签16"))
                    ->text()
                    .startsWith(QStringLiteral("已保存 ")));
}

TEST_F(SettingsOperationsTest, AFirstRecordsTypeNoLongerOfferedIsKeptAsItIs) {
    WriteFile(ini, Gbk("[Config]\r\n主域名=example.cn\r\n记录值=CNAME\r\n"));
    LoadSettings(window, ini);
    window.SetFieldText(QStringLiteral("二级"), "www");
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    // A type read from the file that the page no longer offers is stored unchanged when it has not
    // been edited.
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", Gbk("记录值")), "CNAME");
    window.SetFieldText(QStringLiteral("记录"), "TXT");
    // Newly typing a type the page does not offer is refused, as in the refused-field cases above.
    EXPECT_FALSE(SaveResolutionSettings(window, ini));
}

TEST_F(SettingsOperationsTest, EnterInAFieldSavesItsPage) {
    int resolution = 0, keys = 0;
    QObject::connect(&window, &MainWindow::saveResolutionRequested, [&] { ++resolution; });
    QObject::connect(&window, &MainWindow::saveKeysRequested, [&] { ++keys; });
    // Return in upt and Enter in the 地域 combo's line edit each ask for one resolution save, which
    // gives a count of 2.
    QTest::keyClick(window.findChild<QLineEdit*>(QStringLiteral("upt")), Qt::Key_Return);
    // Events are processed so any pending delivery has happened before the counts are read.
    QApplication::processEvents();
    QTest::keyClick(window.findChild<QComboBox*>(QStringLiteral("地域"))->lineEdit(),
                    Qt::Key_Enter);
    QApplication::processEvents();
    EXPECT_EQ(resolution, 2);
    QTest::keyClick(window.findChild<QLineEdit*>(QStringLiteral("AccessKeySecret")),
                    Qt::Key_Return);
    QApplication::processEvents();
    // Return in the secret field asks only for the key save; the resolution count stays at 2.
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(resolution, 2);
}

// ---------------------------------------------------------------- the interval

TEST_F(SettingsOperationsTest, ASavedIntervalRestartsTheTimerAndRewritesTheStartUpLine) {
    LoadSettings(window, ini);  // a first start: no interval, no timer
    EXPECT_FALSE(window.UpdateTimer()->isActive());
    ASSERT_EQ(passes, 1);
    window.SetFieldText(QStringLiteral("主域名"), "example.cn");
    window.SetFieldText(QStringLiteral("upt"), "0.1");
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    EXPECT_TRUE(window.UpdateTimer()->isActive());
    // 0.1 minutes × 60000 = 6000 ms, the shortest interval the checks accept.
    EXPECT_EQ(window.UpdateTimer()->interval(), 6000);
    const std::string log = Field(u"编辑框1");
    EXPECT_NE(log.find(Gbk("程序会自动 0.1 分钟,自动运行更新 IP 一次")), std::string::npos);
    // The empty-interval start-up line is replaced, not left beside the new one.
    EXPECT_EQ(log.find(Gbk("程序会自动  分钟")), std::string::npos);
    // A pass comes within the new interval, without a restart.
    EXPECT_TRUE(QTest::qWaitFor([&] { return passes == 2; }, 6500));

    // A save that keeps the interval keeps the timer running as it was.
    QTest::qWait(50);
    // After 50 ms the remaining time has dropped; a save that restarted the timer would raise it
    // back toward 6000.
    const int remaining = window.UpdateTimer()->remainingTime();
    window.SetFieldText(QStringLiteral("二级"), "www");
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    EXPECT_LE(window.UpdateTimer()->remainingTime(), remaining);
}

TEST_F(SettingsOperationsTest, AnInvalidStoredIntervalSaysSoAndRunsEveryTenMinutes) {
    for (const char* stored : {"abc", "0", "-1"}) {
        SCOPED_TRACE(stored);
        WriteFile(ini, Gbk("[Config]\r\n自动更新时间=") + stored + "\r\n");
        MainWindow fresh;
        LoadSettings(fresh, ini);
        // Each invalid value falls back to 10 × 60000 = 600000 ms, and the timer still runs.
        EXPECT_EQ(fresh.UpdateTimer()->interval(), 10 * 60000);
        EXPECT_TRUE(fresh.UpdateTimer()->isActive());
        const std::string log = fresh.FieldText(QStringLiteral("编辑框1"));
        // rfind at position 0 tests whether the log starts with the warning about the stored
        // value.
        EXPECT_EQ(log.rfind(Gbk("\u00D7 自动更新时间 \"") + stored + Gbk("\" 无效"), 0), 0u) << log;
        EXPECT_NE(log.find(Gbk("按 10 分钟自动更新")), std::string::npos);
    }
}

// ---------------------------------------------------------------- the key page

TEST_F(SettingsOperationsTest, OnlyARetypedKeyFieldIsEncrypted) {
    using corvane::settings::DecryptKeyText;
    using corvane::settings::EncryptKeyText;
    const text::Text id = "LTAI5tQw8sXbN2rYk7VmPz3J";
    const text::Text secret = "Zx9vT2mL6qR1nB8cW4yH0jK5gF3dSa";
    struct Case {
        const char* what;
        const char* protectionKey;
        const char* newId;  // typed over the shown stored form; null: left alone
        const char* newSecret;
    };
    const Case cases[] = {
        {"none retyped", "q4", nullptr, nullptr},
        {"secret retyped", "q4", nullptr, "new-secret-30-characters-long0"},
        {"id retyped", "q4", "LTAI-new-id", nullptr},
        {"both retyped", "q4", "LTAI-new-id", "new-secret"},
        {"none retyped, own key", "my own protection key", nullptr, nullptr},
        {"secret retyped, own key", "my own protection key", nullptr, "new-secret"},
        {"id retyped, own key", "my own protection key", "LTAI-new-id", nullptr},
        {"both retyped, own key", "my own protection key", "LTAI-new-id", "new-secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is prepared with forms encrypted under the same protection key that the save
        // will use.
        const text::Text storedId = EncryptKeyText(id, c.protectionKey);
        const text::Text storedSecret = EncryptKeyText(secret, c.protectionKey);
        WriteFile(ini, "[Config]\r\nAccessKeyId=" + storedId +
                           "\r\nAccessKeySecret=" + storedSecret + "\r\n");
        MainWindow fresh;
        LoadSettings(fresh, ini);
        // The loaded field shows the stored encrypted form, not the plain key.
        ASSERT_EQ(fresh.FieldText(QStringLiteral("AccessKeyId")), storedId);
        if (c.newId) fresh.SetFieldText(QStringLiteral("AccessKeyId"), c.newId);
        if (c.newSecret) fresh.SetFieldText(QStringLiteral("AccessKeySecret"), c.newSecret);
        SaveKeyFields(fresh, ini, c.protectionKey);
        const text::Text savedId = corvane::settings::ReadItem(ini, "Config", "AccessKeyId");
        const text::Text savedSecret =
            corvane::settings::ReadItem(ini, "Config", "AccessKeySecret");
        EXPECT_EQ(DecryptKeyText(savedId, c.protectionKey), c.newId ? text::Text(c.newId) : id);
        EXPECT_EQ(DecryptKeyText(savedSecret, c.protectionKey),
                  c.newSecret ? text::Text(c.newSecret) : secret);
        // A field left alone is written back exactly as stored, without encrypting it a second
        // time.
        if (!c.newId) {
            EXPECT_EQ(savedId, storedId);
        }
        if (!c.newSecret) {
            EXPECT_EQ(savedSecret, storedSecret);
        }
        // After the save the fields show the stored forms, so a field still showing one counts as
        // not retyped on the next save.
        EXPECT_EQ(fresh.FieldText(QStringLiteral("AccessKeyId")), savedId);
        EXPECT_EQ(fresh.FieldText(QStringLiteral("AccessKeySecret")), savedSecret);
        EXPECT_TRUE(fresh.findChild<QLabel*>(QStringLiteral("标签17"))
                        ->text()
                        .startsWith(QStringLiteral("已保存 ")));

        // A second save right after keeps both, as they now show stored forms.
        SaveKeyFields(fresh, ini, c.protectionKey);
        EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", "AccessKeyId"), savedId);
        EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", "AccessKeySecret"), savedSecret);
    }
}

// ---------------------------------------------------------------- source lists

TEST_F(SettingsOperationsTest, SavedSourceListsAreWhatTheNextPassReads) {
    WriteFile(ini, Gbk("[Config]\r\n主域名=example.cn\r\n"));
    LoadSettings(window, ini);
    // The port reads the pass inputs from the same window, so the test sees what a pass started
    // now would use.
    WindowPassPort port(window);
    const corvane::settings::SettingSet sources{corvane::settings::SettingId::kIpv4Sources,
                                                corvane::settings::SettingId::kIpv6Sources};
    window.SetFieldText(QStringLiteral("ipv4-sources"), " interface:wan0 , https://ip.example/ ");
    window.SetFieldText(QStringLiteral("ipv6-sources"), "interface:eth0");
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    const corvane::update::PassInputs inputs = port.ReadInputs(sources);
    // The saved list is trimmed at both ends, but the blanks around the inner comma stay, just as
    // in the file.
    EXPECT_EQ(inputs[corvane::settings::SettingId::kIpv4Sources],
              "interface:wan0 , https://ip.example/");
    EXPECT_EQ(inputs[corvane::settings::SettingId::kIpv6Sources], "interface:eth0");
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", "ipv4-sources"),
              inputs[corvane::settings::SettingId::kIpv4Sources]);

    // A refused list is marked beside its field and stays out of the file.
    window.SetFieldText(QStringLiteral("ipv6-sources"), "interface:eth0,");
    // The trailing comma makes an empty source, so the save is refused.
    EXPECT_FALSE(SaveResolutionSettings(window, ini));
    EXPECT_TRUE(window.Refusal(u"ipv6-sources").contains(QStringLiteral("empty source")));
    // The file still holds the list from the last accepted save.
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", "ipv6-sources"), "interface:eth0");
}

// ---------------------------------------------------------------- window settings

TEST_F(SettingsOperationsTest, LoginStartWritesAndRemovesTheAutostartEntryAtTheSave) {
    EnvironmentValue config("XDG_CONFIG_HOME");
    // The space in the folder name exercises the quoting of paths.
    const std::string configHome = folder / "config home";
    config.Set(configHome.c_str());
    const std::string entry = configHome + "/autostart/corvane.desktop";
    // The autostart entry path follows XDG_CONFIG_HOME.
    ASSERT_EQ(LoginStartEntryPath(), entry);
    WriteFile(ini, Gbk("[Config]\r\n主域名=example.cn\r\n"));
    LoadSettings(window, ini);
    auto* loginStart = window.findChild<QCheckBox*>(QStringLiteral("login-start"));
    ASSERT_NE(loginStart, nullptr);
    EXPECT_FALSE(loginStart->isChecked());

    loginStart->setChecked(true);
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", "login-start"), "1");
    ASSERT_TRUE(Exists(entry));
    const std::string written = ReadFile(entry);
    // The running test executable, resolved through /proc, is the program the entry must start,
    // quoted.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_NE(written.find("Exec=\"" + self + "\"\n"), std::string::npos) << written;
    // rfind at position 0 checks that the entry begins with its group header.
    EXPECT_EQ(written.rfind("[Desktop Entry]\n", 0), 0u);

    // A later save that leaves it checked keeps the entry as the user may
    // have changed it; unchecking removes it.
    WriteFile(entry, "[Desktop Entry]\nHidden=true\n");
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    EXPECT_EQ(ReadFile(entry), "[Desktop Entry]\nHidden=true\n");
    loginStart->setChecked(false);
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    EXPECT_FALSE(Exists(entry));
    // Unchecked is stored as an empty value, not as 0.
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", "login-start"), "");

    // A folder that cannot be made says why in the log; the setting is saved.
    WriteFile(folder / "not a folder", "");
    const std::string blocked = folder / "not a folder";
    // XDG_CONFIG_HOME now names a regular file, so the autostart folder under it cannot be
    // created.
    config.Set(blocked.c_str());
    loginStart->setChecked(true);
    // The save still succeeds, since only the autostart entry failed; the log names that failure.
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    EXPECT_EQ(Field(u"编辑框1").rfind(Gbk("× 保存失败 -> 登录时启动: "), 0), 0u);
}

TEST_F(SettingsOperationsTest, StartMinimisedIsASettingOfTheResolutionPage) {
    WriteFile(ini, Gbk("[Config]\r\n主域名=example.cn\r\nstart-minimized=1\r\n"));
    LoadSettings(window, ini);
    auto* minimised = window.findChild<QCheckBox*>(QStringLiteral("start-minimized"));
    ASSERT_NE(minimised, nullptr);
    EXPECT_TRUE(minimised->isChecked());
    minimised->setChecked(false);
    ASSERT_TRUE(SaveResolutionSettings(window, ini));
    // As with login-start, unchecked is stored as an empty value.
    EXPECT_EQ(corvane::settings::ReadItem(ini, "Config", "start-minimized"), "");
}
