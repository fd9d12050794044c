#pragma once

// The records' events (changed, failing, recovered) as desktop
// notifications: a message of the tray icon where the tray shows messages,
// else the desktop's notification service (org.freedesktop.Notifications on
// the session bus), else none. The bus is opened when a notification first
// needs it, so a window with a tray never connects to it.

#include <QDBusConnection>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <optional>
#include <vector>

#include "notify/RecordEvents.h"

namespace corvane::app {

class DesktopNotifier {
public:
    enum class Way { kTray, kNotificationService, kNone };

    // The tray icon when the window has one (else nullptr), asked anew for
    // each event: the tray may come or go while the program runs.
    using TrayLookup = std::function<QSystemTrayIcon*()>;
    // The bus the notification service is on.
    using BusOpener = std::function<QDBusConnection()>;

    explicit DesktopNotifier(TrayLookup tray, BusOpener bus = SessionBus);

    // How the next event would show.
    Way Choose();
    // One notification per event, in the order given.
    void Show(const std::vector<notify::RecordEvent>& events);

    // What an event's notification says (no key is ever part of an event).
    static QString Title(const notify::RecordEvent& event);
    static QString Body(const notify::RecordEvent& event);

    static QDBusConnection SessionBus() { return QDBusConnection::sessionBus(); }

private:
    bool ServiceOnBus();

    TrayLookup tray_;
    BusOpener openBus_;
    std::optional<QDBusConnection> bus_;
};

}  // namespace corvane::app
