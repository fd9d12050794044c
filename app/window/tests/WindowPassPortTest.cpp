#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>

#include "app/window/MainWindow.h"
#include "app/window/WindowPassPort.h"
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
