/*
 * Turns record events into a notification title and body, then delivers them as tray icon messages
 * or as Notify calls to the freedesktop notification service. Show asks Choose once for each
 * batch. Choose prefers a visible tray icon that can show messages, and otherwise asks the bus
 * whether the service has an owner or can be started. ServiceOnBus opens the bus through openBus_
 * when it is first needed and keeps it in bus_. Show's bus branch runs only after Choose returned
 * kNotificationService, and that result needs bus_ to be set.
 */
#include "app/window/DesktopNotifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

#include "app/window/QtText.h"
#include "settings/Records.h"

namespace corvane::app {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The bus is asked on the window's thread: a bus that does not answer must
// not hold the window up for long.
constexpr int kBusTimeoutMs = 1000;
// Notifications stay this long where the service lets the sender say.
constexpr int kShownMs = 10000;
// A failure's reason is a log line; a notification shows its start.
constexpr qsizetype kReasonChars = 200;

// The record's full name, built from domain, host and type, followed by the type in parentheses.
QString RecordName(const notify::RecordEvent& event) {
    return QStringFromGbk(settings::FullName({event.domain, event.host, event.type, {}})) +
           QStringLiteral(" (") + QStringFromGbk(event.type) + QChar(u')');
}

// Every run of whitespace, line ends included, becomes one space and both ends are trimmed. A
// reason of 250 characters becomes its first 200 plus an ellipsis.
QString Reason(const notify::RecordEvent& event) {
    QString reason = QStringFromGbk(event.reason).simplified();
    if (reason.size() > kReasonChars) reason = reason.left(kReasonChars) + QChar(u'…');
    return reason;
}

}  // namespace

DesktopNotifier::DesktopNotifier(TrayLookup tray, BusOpener bus)
    : tray_(std::move(tray)), openBus_(std::move(bus)) {}

// kRecovered breaks out of the switch and shares the final return, so every path returns a title.
QString DesktopNotifier::Title(const notify::RecordEvent& event) {
    switch (event.kind) {
        case notify::RecordEvent::Kind::kChanged:
            return QStringLiteral("Corvane: 记录已更新");
        case notify::RecordEvent::Kind::kFailing:
            return QStringLiteral("Corvane: 记录更新失败");
        case notify::RecordEvent::Kind::kRecovered:
            break;
    }
    return QStringLiteral("Corvane: 记录已恢复");
}

QString DesktopNotifier::Body(const notify::RecordEvent& event) {
    const QString name = RecordName(event);
    const QString address = QStringFromGbk(event.address);
    switch (event.kind) {
        case notify::RecordEvent::Kind::kChanged: {
            QString body = name + QStringLiteral(" 已更新为 ") + address;
            // An empty previous address leaves out the part that says what the record was before.
            if (!event.previous.empty())
                body += QStringLiteral(" (原为 ") + QStringFromGbk(event.previous) + QChar(u')');
            return body;
        }
        case notify::RecordEvent::Kind::kFailing: {
            // The count shown is the threshold notify::kFailingPasses, not a number carried by the
            // event.
            QString body =
                name + QStringLiteral(" 已连续 %1 次更新失败").arg(notify::kFailingPasses);
            const QString reason = Reason(event);
            if (!reason.isEmpty()) body += QStringLiteral(": ") + reason;
            return body;
        }
        case notify::RecordEvent::Kind::kRecovered:
            break;
    }
    QString body = name + QStringLiteral(" 已恢复正常");
    if (!address.isEmpty()) body += QStringLiteral(", 地址 ") + address;
    return body;
}

DesktopNotifier::Way DesktopNotifier::Choose() {
    QSystemTrayIcon* tray = tray_ ? tray_() : nullptr;
    if (tray && tray->isVisible() && QSystemTrayIcon::supportsMessages()) return Way::kTray;
    // The bus is asked only when the tray cannot show the message.
    return ServiceOnBus() ? Way::kNotificationService : Way::kNone;
}

// The service may be running, or be started by the bus at the first call.
bool DesktopNotifier::ServiceOnBus() {
    // Opened once, then reused by later calls and by Show.
    if (!bus_) bus_ = openBus_();
    if (!bus_->isConnected()) return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << kService;
    // Waits at most kBusTimeoutMs. An error or timed-out reply is invalid and counts as not owned.
    const QDBusReply<bool> owned = bus_->call(ask, QDBus::Block, kBusTimeoutMs);
    if (owned.isValid() && owned.value()) return true;
    // With no owner, the bus may still start the service at the first Notify, if its name is one
    // the bus can activate.
    ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
    const QDBusReply<QStringList> activatable = bus_->call(ask, QDBus::Block, kBusTimeoutMs);
    return activatable.isValid() && activatable.value().contains(kService);
}

void DesktopNotifier::Show(const std::vector<notify::RecordEvent>& events) {
    if (events.empty()) return;
    // The way is decided once for the whole batch, so every event in one call shows the same way.
    const Way way = Choose();
    if (way == Way::kNone) return;
    for (const notify::RecordEvent& event : events) {
        const bool failing = event.kind == notify::RecordEvent::Kind::kFailing;
        if (way == Way::kTray) {
            tray_()->showMessage(Title(event), Body(event),
                                 failing ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                                 kShownMs);
            continue;
        }
        QDBusMessage notify =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        QVariantMap hints;
        // Urgency 2 (critical) for failing records and 1 (normal) for the others, sent as a single
        // byte.
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(failing ? 2 : 1)));
        // Arguments in the order Notify takes them: application name, a replaced id of 0 for a new
        // notification, icon name, summary, body, no actions, hints, and the expiry in
        // milliseconds.
        notify << QStringLiteral("Corvane") << uint(0) << QStringLiteral("network-workgroup")
               << Title(event) << Body(event) << QStringList() << hints << int(kShownMs);
        // Nothing waits for the answer: a service that fails shows nothing.
        bus_->asyncCall(notify, kBusTimeoutMs);
    }
}

}  // namespace corvane::app
