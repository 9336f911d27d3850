#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace korvane::test {

// What a laid-out widget tree draws wrongly, one line each, empty when
// nothing is: a label whose text is cut (a one-line text wider than its
// label or elided, a wrapped text taller than its label), a label that
// reaches outside its parent or its window, and two visible sibling widgets
// that overlap. Hidden and empty widgets are left out; what sits in a scroll
// area's viewport is measured against the viewport's content, not the window.
// A label whose text is in `shortenedOnPurpose` (a view that cuts long names
// in the middle by design) may be narrower than its text.
QStringList layoutFaults(const QWidget *top, const QStringList &shortenedOnPurpose = {});

// The texts of the labels and buttons that are visible in the tree.
QStringList shownTexts(const QWidget *top);

// Fails the running test once per fault, naming `what` and the fault, and
// fails it too when any of `expected` is not among the texts shown.
void expectDrawnWhole(const QWidget *top, const QString &what, const QStringList &expected = {},
                      const QStringList &shortenedOnPurpose = {});

} // namespace korvane::test
