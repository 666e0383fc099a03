// The word the launcher leaves when it cannot open a window: a notification on the session
// bus, as a desktop's notification service receives it.
#include "base/desktopnotice.h"

#include "support/sessionbus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

// A notification service of the simplest kind: it keeps what it was told.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QString app, icon, summary, body;
    int notices = 0;

public slots:
    uint Notify(const QString &appName, uint, const QString &appIcon, const QString &title, const QString &text,
                const QStringList &, const QVariantMap &, int)
    {
        app = appName;
        icon = appIcon;
        summary = title;
        body = text;
        return ++notices;
    }
};

// Runs NotifyDesktop on a thread of its own while this one answers for the service.
bool NotifyWhileServing(const std::string &title, const std::string &body)
{
    std::atomic<int> result{-1};
    std::thread caller([&] { result = kestro::os::NotifyDesktop(title, body) ? 1 : 0; });
    const QDeadlineTimer deadline(30000);
    while (result < 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    caller.join();
    return result == 1;
}

TEST(DesktopNotice, TheServiceIsToldTitleAndText)
{
    SessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.error();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    {
        QDBusConnection connection =
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("notices"));
        ASSERT_TRUE(connection.isConnected());
        // No service yet: nothing is said, and nothing waits.
        EXPECT_FALSE(NotifyWhileServing("rover", "none to hear"));

        NotificationService service;
        ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                              QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.Notifications")));
        EXPECT_TRUE(NotifyWhileServing("qanto岚歌rover", "游戏客户端更新失败，请到官网下载最新版本！"));
        EXPECT_EQ(service.notices, 1);
        EXPECT_EQ(service.app, "rover");
        EXPECT_EQ(service.summary, QString::fromUtf8("qanto岚歌rover"));
        EXPECT_EQ(service.body, QString::fromUtf8("游戏客户端更新失败，请到官网下载最新版本！"));
        connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("notices"));
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace

#include "desktopnotice_test.moc"
