/*
 * Builds the small widgets that larger views are assembled from, and reads a finished tree back as
 * texts, titles and buttons. The builders wrap their children in a bare widget with a layout, and
 * several of them return a widget without a parent, which the caller has to place. A null child
 * has a meaning of its own: the vertical stack drops it, while the horizontal ones turn it into a
 * space. The readers judge visibility relative to the root they are given, so they also work on a
 * tree that was never put on screen. Content that changes later goes through replaceContent, which
 * keeps the caller's pointer in step with the layout.
 */
#include "app/fixflow/ViewParts.h"

#include "kit/Divider.h"
#include "kit/Rows.h"
#include "kit/StatusBadge.h"
#include "kit/SymbolImage.h"

#include <QAbstractButton>

#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane::ViewParts {

QString packSymbol(Pack pack)
{
    // There is no default label, so a compiler can warn when a new case is left out; the return
    // below covers a value outside the list.
    switch (pack.value()) {
    case Pack::Case::core: return QStringLiteral("macbook");
    case Pack::Case::leftovers: return QStringLiteral("sparkles");
    case Pack::Case::apps: return QStringLiteral("app.badge");
    case Pack::Case::editor: return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case Pack::Case::models: return QStringLiteral("cpu");
    case Pack::Case::creative: return QStringLiteral("paintbrush.pointed");
    case Pack::Case::browser: return QStringLiteral("safari");
    }
    return QStringLiteral("macbook");
}

QWidget *vstack(const QList<QWidget *> &children, int spacing, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // A skipped entry leaves no double gap: three children with a null in the middle get one
    // `spacing` between them, not two.
    for (QWidget *child : children)
        if (child)
            layout->addWidget(child);
    return widget;
}

QWidget *hstack(const QList<QWidget *> &children, VerticalAlignment alignment, int spacing, int spacerMinimum,
                QWidget *parent)
{
    auto *widget = new QWidget(parent);
    auto *layout = new HStack(alignment, spacing, widget);
    for (QWidget *child : children) {
        if (child)
            layout->addFixed(child);
        else
            layout->addSpacer(spacerMinimum);
    }
    return widget;
}

QWidget *hstackFlexible(const QList<QWidget *> &children, int flexible, VerticalAlignment alignment, int spacing,
                        QWidget *parent)
{
    auto *widget = new QWidget(parent);
    auto *layout = new HStack(alignment, spacing, widget);
    // With `flexible` 1 and the children icon, text, null, button, the null at index 2 directly
    // follows the wrapping text and keeps at least 12 free; a null elsewhere may shrink to 0. An
    // index outside the list leaves every widget fixed.
    for (qsizetype i = 0; i < children.size(); ++i) {
        QWidget *child = children[i];
        if (!child)
            layout->addSpacer(i == flexible + 1 ? 12 : 0);
        else if (i == flexible)
            layout->addFlexible(child);
        else
            layout->addFixed(child);
    }
    return widget;
}

QWidget *topPadded(QWidget *child, int top)
{
    auto *widget = new QWidget;
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, top, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
    return widget;
}

KitLabel *text(const QString &value, const QFont &font, ThemeColor color, KitLabel::Lines lines)
{
    return new KitLabel(value, font, color, lines);
}

namespace {
// Shortens only what is painted. The stored text stays whole, so text() still returns the full
// value.
class MiddleElidedLabel : public KitLabel {
public:
    using KitLabel::KitLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The base class's painting is not called, so the font, the colour and the disabled look
        // all have to be set here.
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        // The width is measured at each paint, so the cut follows a resize.
        const QRect area = contentsRect();
        painter.drawText(area, int(Qt::AlignLeft | Qt::AlignVCenter),
                         QFontMetrics(font()).elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};
} // namespace

KitLabel *middleText(const QString &value, const QFont &font, ThemeColor color)
{
    return new MiddleElidedLabel(value, font, color, KitLabel::Lines::one);
}

QPushButton *button(const QString &title, std::function<void()> action, QWidget *parent)
{
    auto *result = new QPushButton(title, parent);
    result->setAccessibleName(title);
    // In a dialog a push button is an auto-default by default and could take the Enter key; this
    // turns that off.
    result->setAutoDefault(false);
    // An empty function is not connected, because calling it would throw. The lambda takes no
    // argument, which drops the checked flag that clicked carries.
    if (action)
        QObject::connect(result, &QPushButton::clicked, result, [action = std::move(action)] { action(); });
    return result;
}

QWidget *trailingFrame(QWidget *child, int width)
{
    auto *frame = new QWidget;
    frame->setFixedWidth(width);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // With an alignment the layout leaves the child at its preferred size instead of stretching it
    // across the frame.
    layout->addWidget(child, 0, Qt::AlignRight | Qt::AlignVCenter);
    return frame;
}

QStringList texts(const QWidget *root)
{
    QStringList result;
    for (const QWidget *widget : root->findChildren<QWidget *>()) {
        // A part the view keeps but hides shows nothing.
        if (!widget->isVisibleTo(root))
            continue;
        // A widget adds at most one text: the badge is asked only when the widget is not a label.
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            result.append(label->text());
        else if (const auto *badge = qobject_cast<const StatusBadge *>(widget))
            result.append(badge->text());
    }
    return result;
}

QStringList buttonTitles(const QWidget *root)
{
    QStringList result;
    for (const QPushButton *b : root->findChildren<QPushButton *>())
        if (b->isVisibleTo(root))
            result.append(b->text());
    return result;
}

// The title must match exactly; if two shown buttons share it, the first one found is returned.
QPushButton *findButton(const QWidget *root, const QString &title)
{
    // A part the view hides, or one on its way out, is not there to press.
    for (QPushButton *b : root->findChildren<QPushButton *>())
        if (b->text() == title && b->isVisibleTo(root))
            return b;
    return nullptr;
}

} // namespace korvane::ViewParts

#include "core/sampling/TimeText.h"

namespace korvane::ViewParts {

QString abbreviatedDateTime(const QDateTime &date)
{
    return TimeText::abbreviatedDateTime(date);
}

} // namespace korvane::ViewParts

#include <QAbstractButton>

namespace korvane::ViewParts {

namespace {
// Mouse presses that the content ignores travel up to this button, which is how the whole area
// becomes clickable. A child that accepts presses itself keeps them.
class PlainButton : public QAbstractButton {
public:
    explicit PlainButton(QWidget *content)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    // The height questions go to the layout so that wrapping content gets more height when the
    // button is narrow.
    bool hasHeightForWidth() const override { return layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

protected:
    // QAbstractButton leaves this pure virtual, so it must exist; being empty, it leaves all
    // drawing to the content.
    void paintEvent(QPaintEvent *) override {}
};
} // namespace

QAbstractButton *plainButton(QWidget *content)
{
    return new PlainButton(content);
}

} // namespace korvane::ViewParts

#include "kit/RetireLater.h"

#include <QLayout>

namespace korvane::ViewParts {

// `current` is the caller's own pointer and is null before the first call, which then only adds.
// `next` must not be null, and it goes to the end of the column.
void replaceContent(QLayout *column, QWidget *&current, QWidget *next, const QWidget *owner)
{
    if (current) {
        column->removeWidget(current);
        retireLater(current, owner);
    }
    current = next;
    column->addWidget(next);
    // A layout shows a child added to a visible parent only through a queued call; this shows it
    // right away. Under a hidden owner it appears together with the owner.
    if (owner->isVisible())
        next->show();
}

} // namespace korvane::ViewParts
