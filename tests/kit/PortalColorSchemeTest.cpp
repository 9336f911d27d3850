// The desktop's light/dark preference read from, and followed live through,
// a settings portal of the test's own on a private bus.
#include "KitTestSupport.h"

#include "kit/PortalColorScheme.h"
#include "support/FakeSettingsPortal.h"
#include "support/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

TEST(PortalColorScheme, ReadsThePreferenceAndFollowsItsChangesFromThePortalOnly)
{
    PrivateBus bus;
    if (!bus.available())
        GTEST_SKIP() << bus.why().toStdString();
    QDBusConnection portalBus = bus.connect(QStringLiteral("portal"));
    FakeSettingsPortal portal(portalBus, 2);
    ASSERT_TRUE(portal.registered());

    PortalColorScheme source(bus.connect(QStringLiteral("application")));
    QList<int> values;
    QObject::connect(&source, &ColorSchemeSource::colorSchemeChanged, [&](int value) { values.append(value); });
    source.start();
    ASSERT_TRUE(waitUntil([&] { return values.size() == 1; }, 5000));
    EXPECT_EQ(values.first(), 2);

    // The desktop switches to dark, then back to light, while we run.
    portal.switchTo(1);
    ASSERT_TRUE(waitUntil([&] { return values.size() == 2; }, 5000));
    EXPECT_EQ(values.last(), 1);
    // Other settings are not ours to follow.
    const QString appearance = QStringLiteral("org.freedesktop.appearance");
    Q_EMIT portal.SettingChanged(appearance, QStringLiteral("accent-color"), QDBusVariant(QVariant::fromValue(quint32(2))));
    portal.switchTo(2);
    ASSERT_TRUE(waitUntil([&] { return values.size() == 3; }, 5000));
    EXPECT_EQ(values.last(), 2);

    // The same signal from a program that is not the portal changes nothing.
    QDBusConnection other = bus.connect(QStringLiteral("impostor"));
    QDBusMessage forged = QDBusMessage::createSignal(FakeSettingsPortal::path, QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    forged << appearance << QStringLiteral("color-scheme") << QVariant::fromValue(QDBusVariant(quint32(1)));
    ASSERT_TRUE(other.send(forged));
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(values.size(), 3);

    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    QDBusConnection::disconnectFromBus(QStringLiteral("application"));
}

} // namespace
} // namespace korvane::test

