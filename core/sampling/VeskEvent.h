#pragma once

#include "platform/DateCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

namespace korvane {

// One entry of the activity timeline. The application uses the kinds "session",
// "pressure", "thermal", "process", "growth", "alert", "action" and "outcome";
// any text is accepted.
struct VeskEvent {
    // A new event with a fresh random id.
    VeskEvent(QDateTime date, QString title, QString detail, QString kind);
    VeskEvent(QUuid id, QDateTime date, QString title, QString detail, QString kind);

    QUuid id;
    QDateTime date;
    QString title;
    QString detail;
    QString kind;

    friend bool operator==(const VeskEvent &, const VeskEvent &) = default;

    // Keys "id" (UUID text), "date" (the document's strategy), "title", "detail", "kind".
    QJsonObject toJson(DateCoding::Strategy strategy) const;
    // Absent when any key is missing or has the wrong type.
    static std::optional<VeskEvent> fromJson(const QJsonValue &json, DateCoding::Strategy strategy);
};

} // namespace korvane
