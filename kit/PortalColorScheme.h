#pragma once

#include "kit/ColorSchemeSource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QVariant>

#include <optional>

namespace korvane {

// The desktop's light/dark preference from the freedesktop settings portal
// (org.freedesktop.appearance / color-scheme) on the session bus, and its
// changes. Reports -1 when there is no portal or it does not know the key.
class PortalColorScheme : public ColorSchemeSource {
    Q_OBJECT

public:
    explicit PortalColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(),
                               QObject *parent = nullptr);

    void start() override;

    // The scheme value in a portal reply: a number, possibly wrapped in one
    // or more variants (the older Read call wraps it twice). Anything else,
    // or a number other than 0, 1 or 2, is no answer.
    static std::optional<quint32> valueFrom(const QVariant &reply);

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage &message);

private:
    void read(const QString &method);

    QDBusConnection m_bus;
};

} // namespace korvane
