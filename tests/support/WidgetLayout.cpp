/*
 * Checks a laid-out widget tree for drawing faults and gathers the texts it shows, so a test can
 * fail with a readable line for each problem. Two separate recursive passes start at the top
 * widget and append to a string list handed down by reference: one looks for overlaps, cut labels
 * and widgets outside their bounds, the other reads texts. Both skip child windows and widgets
 * that are hidden or have no area. The last function runs both passes and turns their results into
 * test failures. The top widget itself is not examined, only its descendants.
 */
#include "support/WidgetLayout.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QTextDocument>
#include <QWidget>

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

QString nameOf(const QWidget *widget)
{
    QString name = QString::fromLatin1(widget->metaObject()->className());
    // The class name alone rarely singles out a widget, so the object name and up to 60 characters
    // of its text are added when present.
    if (!widget->objectName().isEmpty())
        name += QLatin1Char('#') + widget->objectName();
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        name += QStringLiteral(" \"") + label->text().left(60) + QLatin1Char('"');
    else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        name += QStringLiteral(" \"") + button->text().left(60) + QLatin1Char('"');
    return name;
}

bool shown(const QWidget *widget, const QWidget *top)
{
    // Visibility is asked relative to the top widget, so a tree whose top has not been shown can
    // still be checked.
    return widget->isVisibleTo(top) && !widget->size().isEmpty();
}

bool plainText(const QLabel *label)
{
    return label->textFormat() == Qt::PlainText
        || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
}

// Why a label's text does not fit in it, or nothing.
QString cut(const QLabel *label)
{
    // Rich text is passed over because font metrics would measure its markup as if it were drawn.
    if (label->text().isEmpty() || !plainText(label))
        return {};
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                      -label->margin());
    // A wrapping label is judged by height alone, since its lines adapt to the width.
    if (label->wordWrap()) {
        if (label->hasHeightForWidth() && label->heightForWidth(label->width()) > label->height())
            return QStringLiteral("wraps to %1 px in a label %2 px high")
                .arg(label->heightForWidth(label->width()))
                .arg(label->height());
        return {};
    }
    const QFontMetrics metrics(label->font());
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    int wide = 0;
    for (const QString &line : lines)
        wide = std::max(wide, metrics.horizontalAdvance(line));
    if (wide > room.width())
        return QStringLiteral("needs %1 px in %2 px").arg(wide).arg(room.width());
    // One pixel of slack: two lines of 17 px need 34, which passes in 33 px of room and fails in
    // 32.
    if (int(lines.size()) * metrics.height() > room.height() + 1)
        return QStringLiteral("needs %1 px high in %2 px").arg(int(lines.size()) * metrics.height()).arg(room.height());
    return {};
}

// The rect a widget may draw in: its parent's, unless the parent is the
// window itself, up to the nearest scroll area's viewport.
void outside(const QWidget *widget, const QWidget *top, QStringList &faults)
{
    const QWidget *parent = widget->parentWidget();
    if (!parent)
        return;
    // A scroll area's content is larger than its viewport on purpose.
    const bool scrolled = qobject_cast<const QAbstractScrollArea *>(parent->parentWidget()) != nullptr;
    // QRect edges are inclusive: in a parent 100 px wide, a child at x 90 and 20 px wide covers 90
    // to 109, beyond the last column 99.
    if (!scrolled && !QRect(QPoint(), parent->size()).contains(widget->geometry()))
        faults << nameOf(widget) + QStringLiteral(" reaches outside its parent ") + nameOf(parent);
    // Against the top widget, unless a scroll area shows only part of it.
    for (const QWidget *up = parent; up && up != top; up = up->parentWidget())
        if (qobject_cast<const QAbstractScrollArea *>(up->parentWidget()))
            return;
    const QRect placed(widget->mapTo(top, QPoint()), widget->size());
    if (!QRect(QPoint(), top->size()).contains(placed))
        faults << nameOf(widget) + QStringLiteral(" reaches outside the window");
}

void walk(const QWidget *widget, const QWidget *top, const QStringList &shortened, QStringList &faults)
{
    QList<const QWidget *> children;
    for (const QObject *object : widget->children()) {
        const auto *child = qobject_cast<const QWidget *>(object);
        // A child window's geometry is not in its parent's coordinates, so comparing it with
        // siblings would mean nothing.
        if (child && !child->isWindow() && shown(child, top))
            children.append(child);
    }
    // Scroll bars and a scroll area's corner are placed by the area itself.
    const bool scrollArea = qobject_cast<const QAbstractScrollArea *>(widget) != nullptr;
    // Starting j after i tests each pair once. Siblings that merely touch do not intersect: one
    // covering columns 0 to 49 and one starting at 50 pass.
    for (qsizetype i = 0; i < children.size() && !scrollArea; ++i)
        for (qsizetype j = i + 1; j < children.size(); ++j)
            if (children[i]->geometry().intersects(children[j]->geometry()))
                faults << nameOf(children[i]) + QStringLiteral(" overlaps ") + nameOf(children[j]) + QStringLiteral(" in ")
                        + nameOf(widget);
    for (const QWidget *child : children) {
        if (const auto *label = qobject_cast<const QLabel *>(child)) {
            // The exemption compares the label's full text and lifts only this check; the label
            // must still stay within its bounds.
            if (const QString why = cut(label); !why.isEmpty() && !shortened.contains(label->text()))
                faults << nameOf(label) + QStringLiteral(" is cut: ") + why;
            outside(label, top, faults);
        } else if (!scrollArea) {
            outside(child, top, faults);
        }
        // The descent also enters scroll areas, so their content is checked at deeper levels.
        walk(child, top, shortened, faults);
    }
}

void collect(const QWidget *widget, const QWidget *top, QStringList &texts)
{
    for (const QObject *object : widget->children()) {
        const auto *child = qobject_cast<const QWidget *>(object);
        if (!child || child->isWindow() || !shown(child, top))
            continue;
        if (const auto *label = qobject_cast<const QLabel *>(child); label && !label->text().isEmpty())
            texts << label->text();
        else if (const auto *button = qobject_cast<const QAbstractButton *>(child); button && !button->text().isEmpty())
            texts << button->text();
        else if (const QString drawn = child->property("text").toString(); !drawn.isEmpty())
            texts << drawn; // a widget of its own that draws one line of text
        // A parent's text precedes those of its descendants, and repeated texts stay in the list.
        collect(child, top, texts);
    }
}

} // namespace

QStringList layoutFaults(const QWidget *top, const QStringList &shortenedOnPurpose)
{
    QStringList faults;
    walk(top, top, shortenedOnPurpose, faults);
    return faults;
}

QStringList shownTexts(const QWidget *top)
{
    QStringList texts;
    collect(top, top, texts);
    return texts;
}

void expectDrawnWhole(const QWidget *top, const QString &what, const QStringList &expected,
                      const QStringList &shortenedOnPurpose)
{
    for (const QString &fault : layoutFaults(top, shortenedOnPurpose))
        ADD_FAILURE() << what.toStdString() << ": " << fault.toStdString();
    const QStringList texts = shownTexts(top);
    // The match is on a whole text, not a part of one, and a miss does not stop the remaining
    // checks.
    for (const QString &text : expected)
        EXPECT_TRUE(texts.contains(text)) << what.toStdString() << " does not show \"" << text.toStdString() << '"';
}

} // namespace korvane::test
