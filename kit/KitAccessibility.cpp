/*
 * Gives selected widgets a custom accessible interface, steered by dynamic properties on the
 * widget itself. hide(), combine() and setValue() make sure the factory is installed and then
 * store a mode; when Qt needs an interface for a widget, the factory turns that mode into a role
 * and flags. The mode is read only at that moment, while the value text is fetched from the widget
 * at each query.
 */
#include "kit/KitAccessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <mutex>

namespace korvane::KitAccessibility {

namespace {

// A widget has one mode, so the last call of hide(), combine() or setValue() decides it.
const char *const modeProperty = "korvaneAccessibility";
const char *const valueProperty = "korvaneAccessibleValue";

class KitAccessible : public QAccessibleWidget {
public:
    KitAccessible(QWidget *widget, QAccessible::Role role, bool hidden, bool leaf)
        : QAccessibleWidget(widget, role), m_hidden(hidden), m_leaf(leaf)
    {
        if (qobject_cast<QAbstractButton *>(widget))
            addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (m_hidden)
            s.invisible = true;
        return s;
    }

    // For a leaf, the count, the child lookup and the index lookup must agree: 0, null and -1. If
    // one of them still answered, a screen reader could reach children the others deny.
    int childCount() const override { return m_leaf ? 0 : QAccessibleWidget::childCount(); }
    QAccessibleInterface *child(int index) const override
    {
        return m_leaf ? nullptr : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return m_leaf ? -1 : QAccessibleWidget::indexOfChild(child);
    }

    QString text(QAccessible::Text t) const override
    {
        // Comes before the other cases so that a hidden widget gives no text of any kind, its
        // value included.
        if (m_hidden)
            return {};
        if (t == QAccessible::Value)
            return widget()->property(valueProperty).toString();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        if (qobject_cast<QAbstractButton *>(widget()))
            return {QAccessibleActionInterface::pressAction()};
        return QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        // click() goes through the button's normal path, so its signals fire as for a mouse click,
        // and a disabled button ignores it.
        if (auto *button = qobject_cast<QAbstractButton *>(widget());
            button && action == QAccessibleActionInterface::pressAction())
            button->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    bool m_hidden;
    bool m_leaf;
};

QAccessibleInterface *factory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    const QString mode = widget->property(modeProperty).toString();
    if (mode == QLatin1String("hidden"))
        return new KitAccessible(widget, QAccessible::Graphic, true, true);
    if (mode == QLatin1String("combined"))
        return new KitAccessible(widget, QAccessible::StaticText, false, true);
    if (mode == QLatin1String("valued"))
        return new KitAccessible(widget, QAccessible::Button, false, true);
    // Null declines the object, and Qt goes on to its other factories and its built-in interfaces.
    // Widgets without a mode therefore behave as usual.
    return nullptr;
}

void installOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(factory); });
}

} // namespace

void hide(QWidget *widget)
{
    installOnce();
    widget->setProperty(modeProperty, QStringLiteral("hidden"));
    widget->setAccessibleName(QString());
}

void combine(QWidget *widget, const QString &name)
{
    installOnce();
    widget->setProperty(modeProperty, QStringLiteral("combined"));
    widget->setAccessibleName(name);
}

void setValue(QWidget *button, const QString &value)
{
    installOnce();
    button->setProperty(modeProperty, QStringLiteral("valued"));
    button->setProperty(valueProperty, value);
}

} // namespace korvane::KitAccessibility
