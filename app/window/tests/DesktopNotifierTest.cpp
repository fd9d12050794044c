#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/window/DesktopNotifier.h"
#include "tests/support/TestApp.h"
#include "text/TextCodec.h"

using namespace corvane::app;
using corvane::notify::RecordEvent;
namespace text = corvane::text;

namespace {

RecordEvent Event(RecordEvent::Kind kind, const char* host, const char* address,
                  const char* previous, const std::string& reason = {}) {
    RecordEvent event;
    event.kind = kind;
    event.domain = "example.com";
    event.host = host;
    event.type = "A";
    event.address = address;
    event.previous = previous;
    event.reason = reason;
    return event;
}

TEST(DesktopNotifierTextTest, OneTitleAndBodyPerEvent) {
    const std::string longReason = text::Utf8ToGbk("服务拒绝了密钥对: ") + std::string(300, 'x');
    struct Case {
        RecordEvent event;
        QString title, body;
    };
    const Case cases[] = {
        {Event(RecordEvent::Kind::kChanged, "@", "203.0.113.7", "203.0.113.1"),
         "Corvane: 记录已更新", "example.com (A) 已更新为 203.0.113.7 (原为 203.0.113.1)"},
        // A record never set before has no previous address to name.
        {Event(RecordEvent::Kind::kChanged, "www", "203.0.113.7", ""), "Corvane: 记录已更新",
         "www.example.com (A) 已更新为 203.0.113.7"},
        {Event(RecordEvent::Kind::kFailing, "www", "", "203.0.113.1",
               text::Utf8ToGbk("获取IP失败\r\n连接被拒绝")),
         "Corvane: 记录更新失败", "www.example.com (A) 已连续 3 次更新失败: 获取IP失败 连接被拒绝"},
        // A long reason is cut: the notification stays a few lines.
        {Event(RecordEvent::Kind::kFailing, "www", "", "", longReason), "Corvane: 记录更新失败",
         "www.example.com (A) 已连续 3 次更新失败: 服务拒绝了密钥对: " + QString(190, 'x') +
             QChar(u'…')},
        {Event(RecordEvent::Kind::kRecovered, "www", "203.0.113.7", "203.0.113.1"),
         "Corvane: 记录已恢复", "www.example.com (A) 已恢复正常, 地址 203.0.113.7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DesktopNotifier::Title(c.event), c.title);
        EXPECT_EQ(DesktopNotifier::Body(c.event), c.body);
    }
}

// A notification service as desktops run it, on a bus of the test's own.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString app, summary, body;
        QVariantMap hints;
    };
    std::vector<Shown> shown;

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        static_cast<void>(replaces);
        static_cast<void>(icon);
        static_cast<void>(actions);
        static_cast<void>(timeout);
        shown.push_back({app, summary, body, hints});
        return static_cast<uint>(shown.size());
    }
};

class DesktopNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) GTEST_SKIP() << "no dbus-daemon: scripts/install-deps.sh installs it";
        ASSERT_TRUE(folder.isValid());
        // A private session bus: no service of this machine's is on it.
        const QString config = folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                           "<auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                .arg(folder.path())
                .toUtf8());
        file.close();
        bus.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return bus.canReadLine(); }, 5000));
        address = QString::fromUtf8(bus.readLine()).trimmed();
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("notifier-service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notifier-client"));
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            bus.waitForFinished(5000);
        }
    }
    void RunService() {
        QDBusConnection connection =
            QDBusConnection::connectToBus(address, QStringLiteral("notifier-service"));
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                              &service, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    DesktopNotifier::BusOpener TestBus() {
        return [this] {
            return QDBusConnection::connectToBus(address, QStringLiteral("notifier-client"));
        };
    }

    QApplication& app = corvane::testkit::TestApp();
    QTemporaryDir folder;
    QProcess bus;
    QString address;
    FakeNotificationService service;
    std::vector<RecordEvent> events = {
        Event(RecordEvent::Kind::kChanged, "@", "203.0.113.7", "203.0.113.1"),
        Event(RecordEvent::Kind::kFailing, "www", "", "203.0.113.1",
              text::Utf8ToGbk("服务拒绝了密钥对")),
        Event(RecordEvent::Kind::kRecovered, "www", "203.0.113.7", "203.0.113.1"),
    };
};

TEST_F(DesktopNotifierTest, WithoutATrayTheNotificationServiceShowsEachEvent) {
    RunService();
    DesktopNotifier notifier([] { return nullptr; }, TestBus());
    EXPECT_EQ(notifier.Choose(), DesktopNotifier::Way::kNotificationService);
    notifier.Show(events);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.shown.size() == 3; }, 5000));
    for (std::size_t n = 0; n < events.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(service.shown[n].app, "Corvane");
        EXPECT_EQ(service.shown[n].summary, DesktopNotifier::Title(events[n]));
        EXPECT_EQ(service.shown[n].body, DesktopNotifier::Body(events[n]));
    }
    // A failing record is urgent, the others are not.
    EXPECT_EQ(service.shown[1].hints.value("urgency").toInt(), 2);
    EXPECT_EQ(service.shown[0].hints.value("urgency").toInt(), 1);
}

TEST_F(DesktopNotifierTest, WithNeitherTrayNorServiceNothingShows) {
    DesktopNotifier notifier([] { return nullptr; }, TestBus());
    EXPECT_EQ(notifier.Choose(), DesktopNotifier::Way::kNone);
    notifier.Show(events);  // no call, no wait

    DesktopNotifier unreachable(
        [] { return nullptr; },
        [this] {
            return QDBusConnection::connectToBus(
                QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("no-bus")),
                QStringLiteral("notifier-client"));
        });
    EXPECT_EQ(unreachable.Choose(), DesktopNotifier::Way::kNone);
    unreachable.Show(events);
}

TEST_F(DesktopNotifierTest, AServiceThatComesLaterIsUsedFromThen) {
    DesktopNotifier notifier([] { return nullptr; }, TestBus());
    notifier.Show({events[0]});
    RunService();
    notifier.Show({events[2]});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.shown.empty(); }, 5000));
    QTest::qWait(100);
    ASSERT_EQ(service.shown.size(), 1u);
    EXPECT_EQ(service.shown[0].summary, "Corvane: 记录已恢复");
}

TEST_F(DesktopNotifierTest, AVisibleTrayThatShowsMessagesIsUsedBeforeTheService) {
    RunService();
    QPixmap icon(16, 16);
    icon.fill(Qt::darkBlue);
    QSystemTrayIcon tray{QIcon(icon)};
    tray.show();
    if (!tray.isVisible() || !QSystemTrayIcon::supportsMessages())
        GTEST_SKIP() << "this platform shows no tray messages";
    DesktopNotifier notifier([&] { return &tray; }, TestBus());
    EXPECT_EQ(notifier.Choose(), DesktopNotifier::Way::kTray);
    notifier.Show(events);
    QTest::qWait(200);
    EXPECT_TRUE(service.shown.empty());
    tray.hide();
    EXPECT_EQ(notifier.Choose(), DesktopNotifier::Way::kNotificationService);
}

}  // namespace

#include "DesktopNotifierTest.moc"
