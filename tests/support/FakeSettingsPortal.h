#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

namespace korvane::test {

// A stand-in for the desktop's settings portal on a (private) bus: it
// answers the light/dark preference and announces a change as the desktop
// does when the user switches.
class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

    // Registers on `bus`; `registered()` says whether the name was taken.
    // The portal's values: 0 no preference, 1 dark, 2 light.
    FakeSettingsPortal(const QDBusConnection &bus, quint32 scheme);
    ~FakeSettingsPortal() override;
    bool registered() const { return m_registered; }

    // The desktop switches: the value changes and SettingChanged is sent.
    void switchTo(quint32 scheme);

public Q_SLOTS:
    QDBusVariant ReadOne(const QString &nameSpace, const QString &key);

Q_SIGNALS:
    void SettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    QDBusConnection m_bus;
    quint32 m_scheme;
    bool m_registered = false;
};

} // namespace korvane::test
