#pragma once

#include <QObject>
#include <QWidget>

namespace korvane {

// Takes replaced content out of its window and deletes it once control
// returns to the event loop (the event being handled may have come from a
// button inside it), or together with `owner` if that goes first: old content
// must never outlive the page that showed it, nor the model it reads.
inline void retireLater(QWidget *old, const QObject *owner)
{
    old->hide();
    old->setParent(nullptr);
    QObject::connect(owner, &QObject::destroyed, old, [old] { delete old; });
    old->deleteLater();
}

} // namespace korvane
