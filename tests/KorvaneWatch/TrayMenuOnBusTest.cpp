// The watcher's tray item as a tray host on the session bus sees it: the
// host reads the menu's layout (com.canonical.dbusmenu) before it ever says
// it opens it, so the layout must already list every item, in the words
// the menu shows, without key hints.
#include "support/PrivateBus.h"
#include "OwnDisplay.h"
#include "WatchTestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvane::test {

// A stand-in for the desktop's tray host registry: it says a host is there
// and records the items that register.
class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    // The copy kept in m_bus refers to the same underlying connection as the caller's, so the
    // registry answers on the connection the test itself calls from.
    explicit FakeStatusNotifierWatcher(const QDBusConnection &bus) : m_bus(bus)
    {
        // The object is exported before the name is claimed, so a program that sees the name on
        // the bus already finds something behind it. If exporting fails, the && leaves the name
        // unclaimed and registered() stays false.
        m_registered = m_bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties
                                                | QDBusConnection::ExportAllSignals)
            && m_bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    bool registered() const { return m_registered; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }

public Q_SLOTS:
    // Reached over the bus as an exported slot. The string is kept as it arrives, since the test
    // later uses it as the destination of its own calls.
    void RegisterStatusNotifierItem(const QString &service) { m_items.append(service); }
    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);

private:
    QDBusConnection m_bus;
    bool m_registered = false;
    QStringList m_items;
};

namespace {

// One node of the layout in its wire order: an id, a map of properties, and the children as an
// array of variants.
struct MenuItem {
    int id = 0;
    QVariantMap properties;
    QList<MenuItem> children;
};

// Reads depth first. The argument is const, yet reading moves its position, so the begin and end
// calls must mirror the wire structure exactly. An item with an empty array ends the recursion.
MenuItem readItem(const QDBusArgument &argument)
{
    MenuItem item;
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // A D-Bus signature cannot be recursive, so a child travels inside a variant. Its
        // structure comes out as another QDBusArgument, which is read by the same function.
        item.children.append(readItem(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return item;
}

TEST(TrayMenuOnBus, TheLayoutReadBeforeTheMenuOpensListsEveryItem)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
    PrivateBus bus;
    if (!bus.available())
        GTEST_SKIP() << bus.why().toStdString();
    QDBusConnection host = bus.connect(QStringLiteral("tray-host"));
    // The registry has to own its name before the watcher starts, or the watcher would find no
    // tray host when it looks for one.
    FakeStatusNotifierWatcher registry(host);
    ASSERT_TRUE(registry.registered());
    OwnXServer x;
    ASSERT_TRUE(x.start(xvfb));

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const char *sub : {"config", "share", "cache", "run"})
        ASSERT_TRUE(QDir(home.path()).mkpath(sub));
    // The XDG rules want the runtime directory open to its owner alone, and Qt checks this.
    QFile::setPermissions(home.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inherited values could steer Qt to Wayland or another platform plugin, or offer X
    // credentials meant for a different display. Without them the DISPLAY set below decides.
    for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_SESSION_TYPE",
                             "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
        env.remove(name);
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("share"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    // With this address the item registers with the registry above and not with the tray of the
    // desktop running the test.
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    env.insert("DISPLAY", x.display());
    QProcess watch;
    watch.setProcessEnvironment(env);
    watch.start(QStringLiteral(KORVANE_WATCH_PATH));
    ASSERT_TRUE(watch.waitForStarted(10000));

    // The registry answers on this thread: wait on the event loop.
    ASSERT_TRUE(settle([&] { return !registry.items().isEmpty(); }, 60000))
        << watch.readAllStandardError().toStdString();
    const QString item = registry.items().first();
    // The item names its menu; the host asks for the layout at once.
    QDBusMessage menuPath = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
    menuPath << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    // Blocks for up to 10 s without running the event loop. A timeout comes back as an error
    // message, which the type check below catches.
    const QDBusMessage pathReply = host.call(menuPath, QDBus::Block, 10000);
    ASSERT_EQ(pathReply.type(), QDBusMessage::ReplyMessage) << pathReply.errorMessage().toStdString();
    // Get wraps the property in a variant, and that holds the object path. A missing or wrongly
    // typed value unwraps to an empty path, so the next assertion stops the test.
    const QString path =
        qvariant_cast<QDBusObjectPath>(pathReply.arguments().value(0).value<QDBusVariant>().variant()).path();
    ASSERT_FALSE(path.isEmpty());

    QDBusMessage getLayout = QDBusMessage::createMethodCall(item, path, QStringLiteral("com.canonical.dbusmenu"),
                                                            QStringLiteral("GetLayout"));
    // Parent 0 is the root, depth -1 asks for the whole tree, and an empty name list asks for
    // every property.
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage layout = host.call(getLayout, QDBus::Block, 10000);
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    // The reply carries the layout's revision first and the root item second, hence index 1 below.
    ASSERT_EQ(layout.arguments().size(), 2);
    const MenuItem root = readItem(layout.arguments().at(1).value<QDBusArgument>());

    QStringList labels;
    // Separators become "---" so that they keep their place in the list and show up in the failure
    // messages. They also count towards the minimum of five.
    for (const MenuItem &child : root.children) {
        if (child.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator"))
            labels.append(QStringLiteral("---"));
        else
            labels.append(child.properties.value(QStringLiteral("label")).toString());
        EXPECT_FALSE(child.properties.contains(QStringLiteral("shortcut")))
            << "a key hint on " << labels.last().toStdString();
    }
    // Before the first reading: the reading headline, then the actions.
    ASSERT_GE(labels.size(), 5) << labels.join(" | ").toStdString();
    // Labels are compared whole, so an access-key marker left in the text would fail as well.
    // These two may stand anywhere, while the switch-off item must be last.
    EXPECT_TRUE(labels.contains(QStringLiteral("Open Korvane"))) << labels.join(" | ").toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("Mute warnings for an hour"))) << labels.join(" | ").toStdString();
    EXPECT_EQ(labels.last(), QStringLiteral("Turn off Korvane Watch"));

    watch.terminate();
    EXPECT_TRUE(watch.waitForFinished(15000));
    // Does nothing to a watcher that has already ended, and stops one that ignored the termination
    // request.
    watch.kill();
    // This drops the connection's name. The connection itself closes once host and the registry's
    // copy are gone too.
    QDBusConnection::disconnectFromBus(QStringLiteral("tray-host"));
}

} // namespace
} // namespace korvane::test

#include "TrayMenuOnBusTest.moc"
