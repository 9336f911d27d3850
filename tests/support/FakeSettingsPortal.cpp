/*
 * Serves a single setting, the colour scheme, over D-Bus from a value in memory, and signals when
 * a test changes it. The constructor exports the object and claims the service name; ReadOne then
 * answers from the value that switchTo replaces.
 */
#include "support/FakeSettingsPortal.h"

namespace korvane::test {

namespace {
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");
} // namespace

FakeSettingsPortal::FakeSettingsPortal(const QDBusConnection &bus, quint32 scheme) : m_bus(bus), m_scheme(scheme)
{
    m_registered = m_bus.registerObject(path, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        && m_bus.registerService(service);
}

FakeSettingsPortal::~FakeSettingsPortal()
{
    if (m_registered) {
        m_bus.unregisterService(service);
        m_bus.unregisterObject(path);
    }
}

void FakeSettingsPortal::switchTo(quint32 scheme)
{
    // Stored before the signal goes out, so a client that reacts by calling ReadOne gets the new
    // value.
    m_scheme = scheme;
    Q_EMIT SettingChanged(appearance, colorScheme, QDBusVariant(QVariant::fromValue(scheme)));
}

QDBusVariant FakeSettingsPortal::ReadOne(const QString &nameSpace, const QString &key)
{
    if (nameSpace != appearance || key != colorScheme)
        return QDBusVariant(QVariant());
    return QDBusVariant(QVariant::fromValue(m_scheme));
}

} // namespace korvane::test
