#include "platform/IdleTime.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

using namespace korvane;

namespace {

class FakeMutterMonitor : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
public Q_SLOTS:
    qulonglong GetIdletime() { return 5'000; }
};

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public Q_SLOTS:
    uint GetSessionIdleTime() { return 90'000; }
};

// A bus of this test's own, so nothing depends on the session the tests run in.
class PrivateBus {
public:
    explicit PrivateBus(const QString &folder)
    {
        const QString config = folder + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral(
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                       "<allow own=\"*\"/></policy></busconfig>")
                       .arg(folder)
                       .toUtf8());
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead())
            return;
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    QString address;

private:
    QProcess m_daemon;
};

// Objects served from a thread of their own, so they answer while the test
// thread waits in a blocking call; deleted by that thread as its loop ends.
// A named connection of its own, closed once the last copy of it is gone.
class Connection {
public:
    Connection(const QString &address, const QString &name)
        : m_name(name), m_bus(QDBusConnection::connectToBus(address, name)) {}
    ~Connection()
    {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_name);
    }
    QDBusConnection &operator*() { return *m_bus; }
    QDBusConnection *operator->() { return &*m_bus; }

private:
    QString m_name;
    std::optional<QDBusConnection> m_bus;
};

class ServiceThread {
public:
    ServiceThread() { m_thread.start(); }
    ~ServiceThread()
    {
        for (QObject *object : m_objects)
            object->deleteLater();
        m_thread.quit();
        m_thread.wait();
    }
    template <typename T>
    T *make()
    {
        auto *object = new T;
        object->moveToThread(&m_thread);
        m_objects.append(object);
        return object;
    }

private:
    QThread m_thread;
    QList<QObject *> m_objects;
};

} // namespace

TEST(IdleTime, absentWithoutBus)
{
    Connection bus(QStringLiteral("unix:path=/nonexistent/korvane-test-bus"),
                   QStringLiteral("idle-no-bus"));
    EXPECT_EQ(IdleTime::milliseconds(*bus), std::nullopt);
}

TEST(IdleTime, asksCompositorMonitorFirstThenScreenSaver)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PrivateBus daemon(folder.path());
    ASSERT_FALSE(daemon.address.isEmpty());

    Connection client(daemon.address, QStringLiteral("idle-client"));
    Connection services(daemon.address, QStringLiteral("idle-services"));
    ASSERT_TRUE(client->isConnected());
    ASSERT_TRUE(services->isConnected());

    ServiceThread serviceThread;
    auto *mutter = serviceThread.make<FakeMutterMonitor>();
    auto *screenSaver = serviceThread.make<FakeScreenSaver>();

    // The program's monitors remember for a while that none answered; with
    // no wait they ask again at once.
    IdleTime::Monitors remembering(std::chrono::hours(1));
    IdleTime::Monitors everyTime(std::chrono::milliseconds(0));
    EXPECT_EQ(IdleTime::milliseconds(*client), std::nullopt);
    EXPECT_EQ(remembering.milliseconds(*client), std::nullopt);
    EXPECT_EQ(everyTime.milliseconds(*client), std::nullopt);

    ASSERT_TRUE(services->registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), screenSaver,
                                        QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(services->registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    EXPECT_EQ(IdleTime::milliseconds(*client), 90'000u);
    // Within the hour the monitors that did not answer are not asked again.
    EXPECT_EQ(remembering.milliseconds(*client), std::nullopt);
    // The one that answers is asked every time.
    EXPECT_EQ(everyTime.milliseconds(*client), 90'000u);
    EXPECT_EQ(everyTime.milliseconds(*client), 90'000u);

    ASSERT_TRUE(services->registerObject(QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                        mutter, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(services->registerService(QStringLiteral("org.gnome.Mutter.IdleMonitor")));
    EXPECT_EQ(IdleTime::milliseconds(*client), 5'000u);
}

#include "IdleTimeTest.moc"
