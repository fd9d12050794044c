#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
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
