#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>

#include "app/MainWindow.h"
#include "app/WindowPassPort.h"
#include "tests/support/TestApp.h"

using namespace corvane;
using update::PassFields;
using update::PassInputs;

namespace {

// Reads `fields` from a worker thread, as a pass does, while this thread
// serves the window.
PassInputs ReadFromWorker(app::WindowPassPort& port, PassFields fields) {
    std::atomic<bool> done{false};
    PassInputs inputs;
    std::thread worker([&] {
        inputs = port.ReadInputs(fields);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    return inputs;
}

TEST(WindowPassPortTest, EachInputComesFromItsOwnFieldAndOnlyWhenAskedFor) {
    testkit::TestApp();
    app::MainWindow window;
    // The window's own names, spelled out: a row of the port's table that
    // points at the wrong control shows here as a text in the wrong member.
    const struct {
        const char16_t* name;
        const char* value;
    } shown[] = {
        {u"ip网页", "http://127.0.0.1:1/ip"},
        {u"AccessKeyId", "stored-id"},
        {u"AccessKeySecret", "stored-secret"},
        {u"地域", "cn-hangzhou"},
        {u"主域名", "example.com"},
        {u"二级", "home"},
        {u"记录", "AAAA"},
    };
    for (const auto& field : shown) {
        window.SetFieldText(QString::fromUtf16(field.name), field.value);
    }
    app::WindowPassPort port(window);

    const PassInputs all =
        ReadFromWorker(port, PassFields::kIpPage | PassFields::kType | PassFields::kRecord);
    EXPECT_EQ(all.ipPage, "http://127.0.0.1:1/ip");
    EXPECT_EQ(all.keyId, "stored-id");
    EXPECT_EQ(all.keySecret, "stored-secret");
    EXPECT_EQ(all.region, "cn-hangzhou");
    EXPECT_EQ(all.domain, "example.com");
    EXPECT_EQ(all.host, "home");
    EXPECT_EQ(all.type, "AAAA");

    const PassInputs typeOnly = ReadFromWorker(port, PassFields::kType);
    EXPECT_EQ(typeOnly.type, "AAAA");
    EXPECT_TRUE(typeOnly.ipPage.empty() && typeOnly.keyId.empty() && typeOnly.keySecret.empty() &&
                typeOnly.region.empty() && typeOnly.domain.empty() && typeOnly.host.empty());

    // On the window's own thread the port reads at once.
    EXPECT_EQ(port.ReadInputs(PassFields::kRecord).keySecret, "stored-secret");
}

}  // namespace
