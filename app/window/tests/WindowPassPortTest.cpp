#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "app/window/MainWindow.h"
#include "app/window/WindowPassPort.h"
#include "settings/IniFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestApp.h"

using namespace corvane;
using settings::SettingId;
using settings::SettingSet;
using update::PassInputs;

namespace {

// Reads `wanted` from a worker thread, as a pass does, while this thread
// serves the window.
PassInputs ReadFromWorker(app::WindowPassPort& port, SettingSet wanted) {
    std::atomic<bool> done{false};
    PassInputs inputs;
    std::thread worker([&] {
        inputs = port.ReadInputs(wanted);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    return inputs;
}

TEST(WindowPassPortTest, EachInputComesFromItsOwnFieldAndOnlyWhenAskedFor) {
    testkit::TestApp();
    app::MainWindow window;
    // The window's own names, spelled out: a row of the settings table that
    // points at the wrong control shows here as a text under the wrong id.
    const struct {
        const char16_t* name;
        SettingId id;
        const char* value;
    } shown[] = {
        {u"ip网页", SettingId::kIpPage, "http://127.0.0.1:1/ip"},
        {u"AccessKeyId", SettingId::kAccessKeyId, "stored-id"},
        {u"AccessKeySecret", SettingId::kAccessKeySecret, "stored-secret"},
        {u"地域", SettingId::kRegion, "cn-hangzhou"},
        {u"主域名", SettingId::kDomain, "example.com"},
        {u"二级", SettingId::kHost, "home"},
        {u"记录", SettingId::kRecordType, "AAAA"},
        {u"upt", SettingId::kInterval, "10"},
    };
    for (const auto& field : shown) {
        window.SetFieldText(QString::fromUtf16(field.name), field.value);
    }
    app::WindowPassPort port(window);

    SettingSet all;
    for (const auto& field : shown) all = all | SettingSet{field.id};
    const PassInputs read = ReadFromWorker(port, all);
    for (const auto& field : shown) EXPECT_EQ(read[field.id], field.value);

    const PassInputs typeOnly = ReadFromWorker(port, {SettingId::kRecordType});
    PassInputs expected;
    expected[SettingId::kRecordType] = "AAAA";
    EXPECT_EQ(typeOnly, expected);

    // On the window's own thread the port reads at once.
    EXPECT_EQ(port.ReadInputs({SettingId::kAccessKeySecret})[SettingId::kAccessKeySecret],
              "stored-secret");
}

// A pass reads the record's and the sources' fields as they show when it
// reads, however they changed since the port was made (typed, chosen, set by
// a load), and without waiting for the window's thread once that thread is
// back in its event loop.
TEST(WindowPassPortTest, APassSeesEachFieldAsItShowsNowWithoutWaitingForTheWindow) {
    testkit::TestApp();
    app::MainWindow window;
    app::WindowPassPort port(window);
    const auto field = [&](const char16_t* name) {
        return window.Control(QString::fromUtf16(name));
    };

    const struct {
        const char16_t* name;
        SettingId id;
        std::function<void(QWidget*)> change;
        const char* shown;
    } cases[] = {
        {u"ip网页", SettingId::kIpPage,
         [](QWidget* w) {
             auto* edit = qobject_cast<QLineEdit*>(w);
             edit->clear();
             QTest::keyClicks(edit, "http://127.0.0.1:8/ip");
         },
         "http://127.0.0.1:8/ip"},
        {u"主域名", SettingId::kDomain,
         [&](QWidget*) { window.SetFieldText(QStringLiteral("主域名"), "example.net"); },
         "example.net"},
        {u"二级", SettingId::kHost,
         [](QWidget* w) {
             auto* edit = qobject_cast<QLineEdit*>(w);
             edit->setText(QStringLiteral("home"));
             edit->undo();  // back to what it showed before
             edit->redo();
             QTest::keyClicks(edit, "2");
         },
         "home2"},
        {u"记录", SettingId::kRecordType,
         [](QWidget* w) {
             auto* box = qobject_cast<QComboBox*>(w);
             box->setCurrentIndex(box->findText(QStringLiteral("AAAA")));
         },
         "AAAA"},
        {u"upt", SettingId::kInterval,
         [&](QWidget*) { window.SetFieldText(QStringLiteral("upt"), "15"); }, "15"},
        {u"ipv6-sources", SettingId::kIpv6Sources,
         [&](QWidget*) { window.SetFieldText(QStringLiteral("ipv6-sources"), "interface:lo"); },
         "interface:lo"},
    };
    SettingSet all;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(QString::fromUtf16(c.name).toUtf8()));
        QWidget* control = field(c.name);
        ASSERT_NE(control, nullptr);
        c.change(control);
        all = all | SettingSet{c.id};
        QCoreApplication::processEvents();  // back in the event loop
        // Read on a worker while this thread serves nothing.
        std::future<PassInputs> read =
            std::async(std::launch::async, [&port, id = c.id] { return port.ReadInputs({id}); });
        const bool readAtOnce = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        while (read.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(readAtOnce) << "the read waited for the window's thread";
        EXPECT_EQ(read.get()[c.id], c.shown);
    }
    // All of them at once, as a pass asks.
    const PassInputs read = ReadFromWorker(port, all);
    for (const auto& c : cases) EXPECT_EQ(read[c.id], c.shown);
}

// Fields changed together (a load of the settings) reach a pass together:
// one that reads while the window's thread is between two changes sees
// both old texts or both new ones, never one of each.
TEST(WindowPassPortTest, FieldsChangedTogetherReachAPassTogether) {
    testkit::TestApp();
    app::MainWindow window;
    window.SetFieldText(QStringLiteral("主域名"), "example.com");
    window.SetFieldText(QStringLiteral("二级"), "home");
    app::WindowPassPort port(window);
    const SettingSet name{SettingId::kDomain, SettingId::kHost};

    window.SetFieldText(QStringLiteral("主域名"), "example.net");
    std::future<PassInputs> read =
        std::async(std::launch::async, [&] { return port.ReadInputs(name); });
    // The pass has asked; this thread goes on changing fields before it serves.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    window.SetFieldText(QStringLiteral("二级"), "www");
    while (read.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const PassInputs inputs = read.get();
    EXPECT_EQ(inputs[SettingId::kDomain], "example.net");
    EXPECT_EQ(inputs[SettingId::kHost], "www");
}

}  // namespace

namespace {

// The records a pass sets come from the settings file: a save made from the
// window replaces it, and the next pass must see the new file, kept copy or not.
TEST(WindowPassPortFileTest, TheSettingsFileIsSeenAsEachSaveLeftIt) {
    testkit::TestApp();
    app::MainWindow window;
    app::WindowPassPort port(window);
    testkit::TempFolder folder;
    const std::string ini = folder / "velmora.ini";
    const auto domain = [&] { return port.ReadSettingsFile(ini).document.Get("Config", "d"); };

    ASSERT_TRUE(testkit::WriteFile(ini, "[Config]\r\nd=example.com\r\n"));
    const timespec old[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, ini.c_str(), old, 0), 0);
    // Settled by the clock too, so that the second read may use the kept copy.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(domain(), "example.com");
    EXPECT_EQ(domain(), "example.com");

    ASSERT_TRUE(settings::WriteItem(ini, "Config", "d", "example.org"));  // a replace, as saves do
    EXPECT_EQ(domain(), "example.org");
    ASSERT_EQ(std::remove(ini.c_str()), 0);
    EXPECT_EQ(port.ReadSettingsFile(ini).status, settings::SettingsFile::Status::kMissing);
}

}  // namespace
