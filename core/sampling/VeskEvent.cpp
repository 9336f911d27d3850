/*
 * Creates timeline events and converts them to and from JSON objects. toJson writes what fromJson
 * checks, with the date going through DateCoding under the strategy the caller passes to each.
 * Reading is all or nothing: one bad field yields no event, never a partly filled one.
 */
#include "core/sampling/VeskEvent.h"

#include <utility>

namespace korvane {

namespace {

// 8-4-4-4-12 hexadecimal digits, either case, nothing around them.
std::optional<QUuid> parseUuid(const QString &text)
{
    static const QString nil = QUuid().toString(QUuid::WithoutBraces);
    // 32 digits and 4 hyphens make 36 characters. The length check also turns away the
    // 38-character form in braces, which QUuid would accept.
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    // QUuid reports a failed parse as the null id, which is also what the valid all-zero text
    // gives. Comparing with that text tells the two apart.
    if (id.isNull() && text != nil)
        return std::nullopt;
    return id;
}

} // namespace

// Equality includes the id, so two events made here with the same date and text still compare
// unequal.
VeskEvent::VeskEvent(QDateTime date_, QString title_, QString detail_, QString kind_)
    : VeskEvent(QUuid::createUuid(), std::move(date_), std::move(title_), std::move(detail_),
                std::move(kind_))
{
}

VeskEvent::VeskEvent(QUuid id_, QDateTime date_, QString title_, QString detail_, QString kind_)
    : id(id_), date(std::move(date_)), title(std::move(title_)), detail(std::move(detail_)),
      kind(std::move(kind_))
{
}

QJsonObject VeskEvent::toJson(DateCoding::Strategy strategy) const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id.toString(QUuid::WithoutBraces));
    o.insert(QStringLiteral("date"), DateCoding::encode(date, strategy));
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("detail"), detail);
    o.insert(QStringLiteral("kind"), kind);
    return o;
}

std::optional<VeskEvent> VeskEvent::fromJson(const QJsonValue &json, DateCoding::Strategy strategy)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = json.toObject();
    const QJsonValue idValue = o.value(QStringLiteral("id"));
    const QJsonValue title = o.value(QStringLiteral("title"));
    const QJsonValue detail = o.value(QStringLiteral("detail"));
    const QJsonValue kind = o.value(QStringLiteral("kind"));
    // A missing key reads as an undefined value, which is not a string, so this test covers
    // absence as well as a wrong type.
    if (!idValue.isString() || !title.isString() || !detail.isString() || !kind.isString())
        return std::nullopt;
    const std::optional<QUuid> id = parseUuid(idValue.toString());
    const std::optional<QDateTime> date = DateCoding::decode(o.value(QStringLiteral("date")), strategy);
    if (!id || !date)
        return std::nullopt;
    return VeskEvent(*id, *date, title.toString(), detail.toString(), kind.toString());
}

} // namespace korvane
