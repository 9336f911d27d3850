/*
 * Lists editor windows with their memory and lets the user start a review of those that carry a
 * finding. make() builds a View for a non-empty list and setState() refreshes it, matching rows to
 * windows by id. Each row keeps a copy of its window, and that window's finding decides both what
 * the trailing column shows and what a click hands to the review callback. The view itself frees
 * nothing.
 */
#include "app/fixflow/EditorWindowsCard.h"

#include "app/fixflow/ViewParts.h"
#include "kit/Card.h"
#include "kit/QuietButtonStyle.h"
#include "kit/RowIcon.h"
#include "kit/Rows.h"
#include "kit/SectionHeader.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/ValueText.h"
#include "core/sampling/Display.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {
// With two sessions of an agent named Agent this gives "2 Agent sessions"; only a count of 1 drops
// the s.
QString sessions(const EditorWindow &window)
{
    return QString::number(window.agentSessions) + QLatin1Char(' ') + window.agentName + QStringLiteral(" session")
           + (window.agentSessions == 1 ? QString() : QStringLiteral("s"));
}
} // namespace

QString EditorWindowsCard::detail(const EditorWindow &window)
{
    // Also keeps sessions() from wording a count of 0.
    if (window.agentSessions < 1)
        return window.editor;
    return window.editor + QStringLiteral(" \u00b7 ") + sessions(window);
}

QString EditorWindowsCard::freeHelp(const EditorWindow &window)
{
    QString help = QStringLiteral("Restarts this window's extensions");
    // The agent's name goes in without the number, but the count still decides between session and
    // sessions.
    if (window.agentSessions >= 1)
        help += QStringLiteral(" and ends its ") + window.agentName + QStringLiteral(" session")
                + (window.agentSessions == 1 ? QString() : QStringLiteral("s"));
    return help + QStringLiteral(". The window stays open; other windows are untouched.");
}

EditorWindowsCard::View *EditorWindowsCard::make(const QList<EditorWindow> &windows, bool fixing, int action,
                                                  std::function<void(const Finding &)> review, QWidget *parent)
{
    if (windows.isEmpty())
        return nullptr;
    auto *view = new View(action, std::move(review), parent);
    // The View constructor makes no rows; they come from this first setState().
    view->setState(windows, fixing);
    return view;
}

class EditorWindowsCard::View::WindowRow : public QWidget {
public:
    explicit WindowRow(View *view)
    {
        using namespace ViewParts;
        m_name = middleText(QString(), Typo::rowTitle());
        m_detail = text(QString(), Typo::caption(), Theme::secondary(), KitLabel::Lines::one);
        // Reviews the window's finding as last read.
        m_free = button(QStringLiteral("Free"), [this, view] {
            // The finding is optional and must not be read when empty, so it is tested even though
            // the button is hidden without one.
            if (view->m_review && m_window.finding)
                view->m_review(*m_window.finding);
        });
        quietButton(m_free);
        m_inUse = text(QStringLiteral("In use"), Typo::detail(), Theme::tertiary(), KitLabel::Lines::one);
        m_inUse->setToolTip(QStringLiteral("An AI agent may be working in this window, so Korvane leaves it alone."));
        // The fixed width keeps the memory figures of the rows in line whether Free or In use
        // shows; the stretch pushes the visible one to the right edge.
        auto *trailing = new QWidget;
        trailing->setFixedWidth(view->m_action);
        auto *trailingLayout = new QHBoxLayout(trailing);
        trailingLayout->setContentsMargins(0, 0, 0, 0);
        trailingLayout->addStretch(1);
        trailingLayout->addWidget(m_free, 0, Qt::AlignVCenter);
        trailingLayout->addWidget(m_inUse, 0, Qt::AlignVCenter);
        m_bytes = new ValueText(QString(), Theme::primary(), 88);
        auto *stack = new HStack(VerticalAlignment::center, 12, this);
        stack->setMinimumHeight(28);
        stack->addFixed(new RowIcon(QStringLiteral("macwindow"), Theme::secondary()));
        stack->addFlexible(vstack({m_name, m_detail}, 2));
        stack->addSpacer(12);
        stack->addFixed(m_bytes);
        stack->addFixed(trailing);
    }

    void setState(const EditorWindow &window, bool fixing)
    {
        // Copied whole, as the click handler needs the finding after this call has returned.
        m_window = window;
        m_name->setText(window.name);
        m_detail->setText(detail(window));
        m_bytes->setText(Display::bytes(window.bytes));
        // The finding alone decides between the two widgets: with one, Free shows; without one, In
        // use.
        const bool freeable = window.finding.has_value();
        m_free->setVisible(freeable);
        m_inUse->setVisible(!freeable);
        m_free->setToolTip(freeHelp(window));
        m_free->setAccessibleName(QStringLiteral("Free the ") + window.name + QStringLiteral(" window"));
        // While fixing is true the button keeps its place but cannot be clicked, so no further
        // review starts from this row.
        m_free->setEnabled(!fixing);
    }

private:
    EditorWindow m_window;
    KitLabel *m_name;
    KitLabel *m_detail;
    QPushButton *m_free;
    KitLabel *m_inUse;
    ValueText *m_bytes;
};

EditorWindowsCard::View::View(int action, std::function<void(const Finding &)> review, QWidget *parent)
    : Card(new QWidget, Card::ordinaryPadding, parent), m_action(action), m_review(std::move(review))
{
    auto *column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new SectionHeader(QStringLiteral("Editor windows"),
                                        QStringLiteral("Free one window's memory. The window stays open.")));
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_rows = std::make_unique<KeyedRows<QString, QWidget>>(rows);
    column->addWidget(list);
}

EditorWindowsCard::View::~View() = default;

QWidget *EditorWindowsCard::View::row(const QString &id) const
{
    // An id without a row, such as that of a window past the first windowsShown, has to come out
    // as null here.
    auto *holder = static_cast<ViewParts::DividedRow *>(m_rows->row(id));
    return holder ? holder->row() : nullptr;
}

void EditorWindowsCard::View::setState(const QList<EditorWindow> &windows, bool fixing)
{
    using namespace ViewParts;
    // Only the first windowsShown windows get a row, in the order given: of ten windows, eight
    // show and the last two are left out. An empty list is accepted and asks for no rows.
    m_rows->sync(
        windows.mid(0, windowsShown), [](const EditorWindow &w) { return w.id; },
        [this](const EditorWindow &) -> QWidget * { return new DividedRow(new WindowRow(this)); },
        [fixing](QWidget *holder, const EditorWindow &w, int index) {
            // Both casts rely on the function above building each holder as a DividedRow around a
            // WindowRow; change them together.
            auto *divided = static_cast<DividedRow *>(holder);
            divided->setFirst(index == 0);
            static_cast<WindowRow *>(divided->row())->setState(w, fixing);
        });
}

} // namespace korvane
