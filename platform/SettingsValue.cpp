/*
 * Turns typed settings values into tagged JSON and back. Each static factory pairs a Type with the
 * matching variant alternative, and that pairing is what lets the accessors, toJson() and
 * operator== call std::get after looking at m_type alone. toJson() and fromJson() mirror each
 * other through one name table and recurse through lists and maps, where one refused element
 * refuses the whole. Failure is reported as an absent optional, so a caller never gets a partly
 * converted container.
 */
#include "platform/SettingsValue.h"

#include "platform/DateCoding.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace korvane {

namespace {

const QLatin1String typeKey("type");
const QLatin1String valueKey("value");
// In milliseconds this is 1e17, which fits a qint64, whose limit is about 9.2e18.
constexpr double maximumDateSeconds = 1e14;

struct TypeName {
    SettingsValue::Type type;
    QLatin1String name;
};

// The one place where a type meets its stored name, used in both directions. Changing a string
// here makes values already written under the old one unreadable, because typeNamed() would no
// longer find them. The order of entries doesn't matter, as both lookups scan the table.
const TypeName typeNames[] = {
    {SettingsValue::Type::boolean, QLatin1String("bool")},
    {SettingsValue::Type::integer, QLatin1String("integer")},
    {SettingsValue::Type::real, QLatin1String("double")},
    {SettingsValue::Type::text, QLatin1String("text")},
    {SettingsValue::Type::date, QLatin1String("date")},
    {SettingsValue::Type::data, QLatin1String("data")},
    {SettingsValue::Type::array, QLatin1String("array")},
    {SettingsValue::Type::map, QLatin1String("map")},
};

QLatin1String nameOf(SettingsValue::Type type)
{
    for (const auto &entry : typeNames) {
        if (entry.type == type)
            return entry.name;
    }
    return {};
}

std::optional<SettingsValue::Type> typeNamed(const QString &name)
{
    for (const auto &entry : typeNames) {
        if (name == entry.name)
            return entry.type;
    }
    return std::nullopt;
}

// A JSON number holds an integer exactly only when it was written as one;
// two different fallbacks tell a real integer from a refused conversion.
std::optional<qint64> exactInteger(const QJsonValue &json)
{
    if (!json.isDouble())
        return std::nullopt;
    const qint64 first = json.toInteger(0);
    // For 2.5 the calls give 0 and then 1, so the number is refused; for a stored 0 both give 0,
    // and 0 is returned. A nonzero first answer can't be the fallback and needs no second call.
    if (first != 0 || json.toInteger(1) == 0)
        return first;
    return std::nullopt;
}

QJsonValue tagged(SettingsValue::Type type, const QJsonValue &value)
{
    return QJsonObject{{typeKey, nameOf(type)}, {valueKey, value}};
}

} // namespace

SettingsValue SettingsValue::boolean(bool value) { return {Type::boolean, value}; }
SettingsValue SettingsValue::integer(qint64 value) { return {Type::integer, value}; }
SettingsValue SettingsValue::real(double value) { return {Type::real, value}; }
SettingsValue SettingsValue::text(const QString &value) { return {Type::text, value}; }
// Converting to UTC here means toDate() gives UTC whatever time zone the caller's value carried.
SettingsValue SettingsValue::date(const QDateTime &value) { return {Type::date, value.toUTC()}; }
SettingsValue SettingsValue::data(const QByteArray &value) { return {Type::data, value}; }

SettingsValue SettingsValue::array(const Array &value)
{
    // The container sits behind a pointer to const, so copies of this value share one list that
    // can't change under them.
    return {Type::array, std::make_shared<const Array>(value)};
}

SettingsValue SettingsValue::map(const Map &value)
{
    return {Type::map, std::make_shared<const Map>(value)};
}

std::optional<bool> SettingsValue::toBool() const
{
    if (m_type != Type::boolean)
        return std::nullopt;
    return std::get<bool>(m_storage);
}

std::optional<qint64> SettingsValue::toInteger() const
{
    if (m_type != Type::integer)
        return std::nullopt;
    return std::get<qint64>(m_storage);
}

std::optional<double> SettingsValue::toDouble() const
{
    if (m_type != Type::real)
        return std::nullopt;
    return std::get<double>(m_storage);
}

std::optional<QString> SettingsValue::toText() const
{
    if (m_type != Type::text)
        return std::nullopt;
    return std::get<QString>(m_storage);
}

std::optional<QDateTime> SettingsValue::toDate() const
{
    if (m_type != Type::date)
        return std::nullopt;
    return std::get<QDateTime>(m_storage);
}

std::optional<QByteArray> SettingsValue::toData() const
{
    if (m_type != Type::data)
        return std::nullopt;
    return std::get<QByteArray>(m_storage);
}

std::optional<SettingsValue::Array> SettingsValue::toArray() const
{
    if (m_type != Type::array)
        return std::nullopt;
    return *std::get<std::shared_ptr<const Array>>(m_storage);
}

std::optional<SettingsValue::Map> SettingsValue::toMap() const
{
    if (m_type != Type::map)
        return std::nullopt;
    return *std::get<std::shared_ptr<const Map>>(m_storage);
}

std::optional<QJsonValue> SettingsValue::toJson() const
{
    switch (m_type) {
    case Type::boolean:
        return tagged(m_type, std::get<bool>(m_storage));
    case Type::integer:
        return tagged(m_type, std::get<qint64>(m_storage));
    case Type::real: {
        const double value = std::get<double>(m_storage);
        if (!std::isfinite(value))
            return std::nullopt;
        return tagged(m_type, value);
    }
    case Type::text:
        return tagged(m_type, std::get<QString>(m_storage));
    case Type::date: {
        const QDateTime &value = std::get<QDateTime>(m_storage);
        if (!value.isValid())
            return std::nullopt;
        return tagged(m_type, DateCoding::encode(value, DateCoding::Strategy::referenceSeconds));
    }
    case Type::data:
        return tagged(m_type, QString::fromLatin1(std::get<QByteArray>(m_storage).toBase64()));
    case Type::array: {
        QJsonArray items;
        for (const auto &item : *std::get<std::shared_ptr<const Array>>(m_storage)) {
            const auto json = item.toJson();
            // Dropping just this item would shift the ones after it, so the whole list is refused.
            if (!json)
                return std::nullopt;
            items.append(*json);
        }
        return tagged(m_type, items);
    }
    case Type::map: {
        QJsonObject entries;
        const Map &map = *std::get<std::shared_ptr<const Map>>(m_storage);
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const auto json = it.value().toJson();
            if (!json)
                return std::nullopt;
            entries.insert(it.key(), *json);
        }
        return tagged(m_type, entries);
    }
    }
    // Reached only if m_type holds no named enumerator; without a default case, compilers can warn
    // when a new Type is left out above.
    return std::nullopt;
}

std::optional<SettingsValue> SettingsValue::fromJson(const QJsonValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    // Exactly two members are accepted, so an extra key is refused along with a missing one. The
    // type key isn't tested here: if it is absent or not a string, toString() gives an empty
    // string, which typeNamed() doesn't find.
    if (object.size() != 2 || !object.contains(valueKey))
        return std::nullopt;
    const auto type = typeNamed(object.value(typeKey).toString());
    if (!type)
        return std::nullopt;
    const QJsonValue value = object.value(valueKey);

    switch (*type) {
    case Type::boolean:
        if (!value.isBool())
            return std::nullopt;
        return boolean(value.toBool());
    case Type::integer:
        if (const auto number = exactInteger(value))
            return integer(*number);
        return std::nullopt;
    case Type::real:
        if (!value.isDouble())
            return std::nullopt;
        return real(value.toDouble());
    case Type::text:
        if (!value.isString())
            return std::nullopt;
        return text(value.toString());
    // The test is written as a negated "less than" so that a NaN, which fails such a comparison,
    // would be refused too. The limit itself is excluded.
    case Type::date:
        // Far beyond any date we write, and beyond what converts to milliseconds safely.
        if (!value.isDouble() || !(std::fabs(value.toDouble()) < maximumDateSeconds))
            return std::nullopt;
        if (const auto date = DateCoding::decode(value, DateCoding::Strategy::referenceSeconds))
            return SettingsValue::date(*date);
        return std::nullopt;
    case Type::data: {
        if (!value.isString())
            return std::nullopt;
        // Without the abort option Qt skips characters outside the base64 alphabet, and damaged
        // text would pass as different data.
        const auto decoded = QByteArray::fromBase64Encoding(
            value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return data(*decoded);
    }
    case Type::array: {
        if (!value.isArray())
            return std::nullopt;
        Array items;
        for (const auto &item : value.toArray()) {
            // Recurses once per nesting level, and each element must carry its own type tag; a
            // bare 5 in the list refuses the whole list.
            auto decoded = fromJson(item);
            if (!decoded)
                return std::nullopt;
            items.append(std::move(*decoded));
        }
        return array(items);
    }
    case Type::map: {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject entries = value.toObject();
        Map map;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            auto decoded = fromJson(it.value());
            if (!decoded)
                return std::nullopt;
            map.insert(it.key(), std::move(*decoded));
        }
        return SettingsValue::map(map);
    }
    }
    return std::nullopt;
}

bool SettingsValue::operator==(const SettingsValue &other) const
{
    // integer(1) and real(1) differ, even though the numbers agree.
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case Type::array:
        // Comparing the shared_ptrs would compare addresses, making two lists with equal items
        // differ unless they share storage. The list comparison calls this operator again for the
        // elements.
        return *std::get<std::shared_ptr<const Array>>(m_storage)
            == *std::get<std::shared_ptr<const Array>>(other.m_storage);
    case Type::map:
        return *std::get<std::shared_ptr<const Map>>(m_storage)
            == *std::get<std::shared_ptr<const Map>>(other.m_storage);
    default:
        // Both sides hold the same alternative here, so the variant compares the values. A NaN
        // real is unequal even to itself.
        return m_storage == other.m_storage;
    }
}

} // namespace korvane
