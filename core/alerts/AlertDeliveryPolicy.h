#pragma once

#include "core/alerts/ResourceAlert.h"
#include "platform/SettingsStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

namespace korvane {

// Decides whether an open resource alert may be shown as a desktop
// notification now, and remembers what was shown, so notices stay rare:
// once per alert and level, two minutes apart, and once per kind every half
// hour unless an alert already shown turns urgent.
class AlertDeliveryPolicy {
public:
    static constexpr double quietAfterAny = 120;
    static constexpr double quietPerKind = 1800;
    // The shared defaults key holding the encoded policy (data).
    static inline const QString defaultsKey = QStringLiteral("alertDelivery");

    AlertDeliveryPolicy() = default;

    bool permits(const ResourceAlert &alert, const QDateTime &now,
                 const std::optional<QDateTime> &snoozedUntil, bool dismissed) const;
    void record(const ResourceAlert &alert, const QDateTime &date);

    // The alert's id in upper-case 8-4-4-4-12 form plus ":urgent" or ":attention".
    static QString token(const ResourceAlert &alert);

    // JSON with dates as seconds since 2001-01-01 UTC.
    QByteArray encode() const;
    // Absent on malformed JSON, a missing "lastByKind" or "tokens", or a wrong type.
    static std::optional<AlertDeliveryPolicy> decode(const QByteArray &data);

    // A fresh policy when the key is missing or does not decode.
    static AlertDeliveryPolicy load(const SettingsStore &defaults);
    SettingsStore::WriteResult save(SettingsStore &defaults) const;

    std::optional<QDateTime> lastDelivery() const { return m_lastDelivery; }
    QMap<QString, QDateTime> lastByKind() const { return m_lastByKind; }
    QMap<QString, QString> tokens() const { return m_tokens; }

    friend bool operator==(const AlertDeliveryPolicy &, const AlertDeliveryPolicy &) = default;

private:
    std::optional<QDateTime> m_lastDelivery;
    QMap<QString, QDateTime> m_lastByKind; // by kind raw value
    QMap<QString, QString> m_tokens;        // by kind raw value; latest only
};

} // namespace korvane
