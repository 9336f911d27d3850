#pragma once

#include <QString>

class QWidget;

namespace korvane {

// How kit widgets present themselves to assistive technologies beyond what
// Qt gives every widget.
namespace KitAccessibility {

// A decorative widget (a symbol beside text): announced as invisible and
// without a name.
void hide(QWidget *widget);
// One element read as `name`; the widget's children are not exposed.
void combine(QWidget *widget, const QString &name);
// A button with a value announced after its name (a disclosure's state).
void setValue(QWidget *button, const QString &value);

} // namespace KitAccessibility

} // namespace korvane
