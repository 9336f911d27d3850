#pragma once

#include <QList>
#include <QString>

class QPushButton;
class QWidget;

namespace korvane {

// Small pieces the dashboard's pages are put together from.
namespace PageParts {

// The children stacked top to bottom, `spacing` apart, without margins.
QWidget *column(int spacing, const QList<QWidget *> &children);
// A button in the quiet look, named so a rebuilt page can give it focus back.
QPushButton *quiet(const QString &text, const QString &name);

} // namespace PageParts
} // namespace korvane
