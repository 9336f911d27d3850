#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace korvane {

// The one place symbol names become pictures. The pages name their symbols
// as data ("pause.circle", "xmark"); each maps to a monochrome SVG of ours,
// tinted where it is drawn. A name the registry does not know still draws:
// as a freedesktop theme icon of the same name when the desktop has one, else
// as a neutral placeholder, so no view ever shows a hole.
namespace Icons {

// Every symbol name the application uses, sorted.
QStringList symbols();
bool isKnown(const QString &symbol);
// The compiled-in SVG of a symbol (the placeholder's for an unknown one).
QString resourcePath(const QString &symbol);

// The symbol in one colour at a logical size (a square), drawn for the
// device pixel ratio given.
QPixmap pixmap(const QString &symbol, int size, const QColor &color, qreal devicePixelRatio);
// The symbol as an icon in one colour, for buttons and actions.
QIcon icon(const QString &symbol, const QColor &color);

} // namespace Icons

} // namespace korvane
