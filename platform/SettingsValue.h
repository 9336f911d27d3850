#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace korvane {

// One value of the settings store. It keeps the type it was stored with, so an
// integer never reads back as a double, nor a date as text; a typed accessor
// gives nothing for a value of another type.
class SettingsValue {
public:
    enum class Type { boolean, integer, real, text, date, data, array, map };
    using Array = QList<SettingsValue>;
    using Map = QMap<QString, SettingsValue>;

    static SettingsValue boolean(bool value);
    static SettingsValue integer(qint64 value);
    static SettingsValue real(double value);
    static SettingsValue text(const QString &value);
    static SettingsValue date(const QDateTime &value);
    static SettingsValue data(const QByteArray &value);
    static SettingsValue array(const Array &value);
    static SettingsValue map(const Map &value);

    Type type() const { return m_type; }

    std::optional<bool> toBool() const;
    std::optional<qint64> toInteger() const;
    std::optional<double> toDouble() const;
    std::optional<QString> toText() const;
    std::optional<QDateTime> toDate() const; // UTC
    std::optional<QByteArray> toData() const;
    std::optional<Array> toArray() const;
    std::optional<Map> toMap() const;

    // The stored form, {"type": NAME, "value": ...}: dates as seconds since
    // 2001, data as base64. Absent when JSON can't hold the value (a number
    // that isn't finite, an invalid date), anywhere inside it.
    std::optional<QJsonValue> toJson() const;
    // Absent unless the value is a well-formed stored form.
    static std::optional<SettingsValue> fromJson(const QJsonValue &json);

    bool operator==(const SettingsValue &other) const;

private:
    using Storage = std::variant<bool, qint64, double, QString, QDateTime, QByteArray,
                                 std::shared_ptr<const Array>, std::shared_ptr<const Map>>;

    SettingsValue(Type type, Storage storage) : m_type(type), m_storage(std::move(storage)) {}

    Type m_type;
    Storage m_storage;
};

} // namespace korvane
