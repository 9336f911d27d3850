/*
 * Builds plain columns and named buttons, and implements a group whose header shows or hides a
 * content widget. The three button makers share one private helper and differ only in the kit
 * style they apply. In the group the chevron holds the open state: its expandedChanged signal sets
 * the content's visibility and is passed on as toggled, while a press on the header reaches the
 * chevron through setOpen().
 */
#include "app/shared/Parts.h"

#include "kit/ActionButtonStyle.h"
#include "kit/DisclosureChevron.h"
#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/QuietButtonStyle.h"
#include "kit/Theme.h"
#include "core/sampling/TimeText.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace Parts {

QVBoxLayout *columnLayout(QWidget *owner, int spacing)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Null entries are skipped, so a caller can pass an optional widget without testing it first. The
// layout makes the new column the parent of the widgets it takes.
QWidget *column(const QList<QWidget *> &widgets, int spacing, QWidget *parent)
{
    auto *owner = new QWidget(parent);
    QVBoxLayout *layout = columnLayout(owner, spacing);
    for (QWidget *widget : widgets)
        if (widget)
            layout->addWidget(widget);
    return owner;
}

namespace {

QPushButton *button(const QString &title, const QString &name, std::function<void()> action)
{
    auto *made = new QPushButton(title);
    made->setObjectName(name);
    made->setAccessibleName(title);
    // An empty action is left unconnected, since calling an empty std::function throws. The button
    // is the connection's context as well as its sender, so the stored action goes away with it.
    if (action)
        QObject::connect(made, &QPushButton::clicked, made, [action = std::move(action)] { action(); });
    return made;
}

} // namespace

QPushButton *secondary(const QString &title, const QString &name, std::function<void()> action)
{
    QPushButton *made = button(title, name, std::move(action));
    secondaryButton(made);
    return made;
}

QPushButton *quiet(const QString &title, const QString &name, std::function<void()> action)
{
    QPushButton *made = button(title, name, std::move(action));
    quietButton(made);
    return made;
}

QPushButton *dismiss(const QString &title, const QString &name, std::function<void()> action)
{
    QPushButton *made = button(title, name, std::move(action));
    dismissButton(made);
    return made;
}

QString shortTime(const QDateTime &date)
{
    return TimeText::shortTime(date);
}

} // namespace Parts

DisclosureGroup::DisclosureGroup(const QString &label, const QFont &font, QWidget *content, bool open,
                                 QWidget *parent)
    : QWidget(parent), m_content(content)
{
    QVBoxLayout *layout = Parts::columnLayout(this, 0);
    m_header = new QWidget(this);
    auto *header = new HStack(VerticalAlignment::center, 4, m_header);
    m_chevron = new DisclosureChevron(open, label, m_header);
    m_chevron->setObjectName(QStringLiteral("disclosure:") + label);
    m_label = new KitLabel(label, font, Theme::primary(), KitLabel::Lines::wrap, m_header);
    header->addFixed(m_chevron);
    header->addFlexible(m_label);
    header->addSpacer(0);
    m_header->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_header);
    // Reparenting hides a widget, so the visibility is set after it. The chevron is connected
    // later still, so building the group emits no toggled.
    content->setParent(this);
    layout->addWidget(content);
    content->setVisible(open);
    connect(m_chevron, &DisclosureChevron::expandedChanged, this, [this](bool expanded) {
        m_content->setVisible(expanded);
        Q_EMIT toggled(expanded);
    });
}

void DisclosureGroup::setLabel(const QString &label)
{
    // The object name contains the label, so it is renewed together with the text and the
    // accessible name.
    if (m_label->text() == label)
        return;
    m_label->setText(label);
    m_chevron->setAccessibleName(label);
    m_chevron->setObjectName(QStringLiteral("disclosure:") + label);
}

bool DisclosureGroup::isOpen() const
{
    return m_chevron->expanded();
}

void DisclosureGroup::setOpen(bool open)
{
    m_chevron->setExpanded(open);
    m_content->setVisible(open);
    Q_EMIT toggled(open);
}

// The header's geometry and the event's position are both in this widget's coordinates, so they
// compare directly. Presses outside the header go to the base class.
void DisclosureGroup::mousePressEvent(QMouseEvent *event)
{
    // The label opens and closes the group as the chevron does.
    if (m_header->geometry().contains(event->position().toPoint())) {
        setOpen(!isOpen());
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace korvane
