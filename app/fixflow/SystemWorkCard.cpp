/*
 * Shows system activities as a card whose rows are reused from one reading to the next. make or
 * the owner passes readings to View::setState, which syncs the keyed rows and has each ActivityRow
 * overwrite its texts, colours and visibility. The static figures and settingsLink return nothing
 * when there is nothing to show, and the row hides the matching part. The open callback stays in
 * the view, and rows reach it through their view pointer.
 */
#include "app/fixflow/SystemWorkCard.h"

#include "app/fixflow/ViewParts.h"
#include "kit/Card.h"
#include "kit/QuietButtonStyle.h"
#include "kit/RowIcon.h"
#include "kit/Rows.h"
#include "kit/SectionHeader.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QUrl>

#include <cmath>

namespace korvane {

// The processor share is cut, not rounded: 45.9 reads as 45% and 0.4 as 0%. Zero reports are left
// out, and one report takes the singular. With neither part there is no line.
std::optional<QString> SystemWorkCard::figures(const SystemActivity &activity)
{
    QStringList parts;
    if (activity.cpu)
        parts.append(QString::number(qint64(std::trunc(*activity.cpu))) + QStringLiteral("% CPU now"));
    if (activity.reports >= 1)
        parts.append(QString::number(activity.reports) + QStringLiteral(" problem report")
                     + (activity.reports == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" this week"));
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" \u00b7 "));
}

// Strict parsing alone would accept a relative path such as settings/privacy, so a scheme is
// required too. The original string is returned, not the parsed form.
std::optional<QString> SystemWorkCard::settingsLink(const SystemActivity &activity)
{
    if (!activity.info.settingsURL)
        return std::nullopt;
    const QUrl url(*activity.info.settingsURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return *activity.info.settingsURL;
}

// With activities, the view is filled before it is returned. An empty list leaves the open
// callback unused.
SystemWorkCard::View *SystemWorkCard::make(const QList<SystemActivity> &activities,
                                            std::function<void(const QString &)> open, QWidget *parent)
{
    if (activities.isEmpty())
        return nullptr;
    auto *view = new View(std::move(open), parent);
    view->setState(activities);
    return view;
}

// One activity's row, wrapped in a DividedRow. The constructor creates every part with empty text,
// and nothing meaningful shows until setState has run.
class SystemWorkCard::View::ActivityRow : public QWidget {
public:
    explicit ActivityRow(View *view)
    {
        using namespace ViewParts;
        QFont mono = Typo::caption();
        mono.setFamilies({QStringLiteral("monospace")});
        mono.setStyleHint(QFont::Monospace);
        m_title = text(QString(), Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one);
        m_process = text(QString(), mono, Theme::tertiary(), KitLabel::Lines::one);
        m_what = text(QString(), Typo::detail(), Theme::secondary());
        m_figures = text(QString(), Typo::tabularDigits(Typo::caption()), Theme::secondary());
        // The padding belongs to the box, so hiding the box rather than the label removes the gap
        // as well. The fix text below works the same way.
        m_figuresBox = topPadded(m_figures, 2);
        m_fix = text(QString(), Typo::detail());
        m_fixBox = topPadded(m_fix, 2);
        // Opens the link as last read.
        m_settings = button(QStringLiteral("Open Settings"), [this, view] {
            if (view->m_open && !m_link.isEmpty())
                view->m_open(m_link);
        });
        quietButton(m_settings);
        auto *stack = new HStack(VerticalAlignment::top, 12, this);
        stack->addFixed(new RowIcon(QStringLiteral("gearshape.2"), Theme::secondary()));
        stack->addFlexible(vstack({hstack({m_title, m_process}, VerticalAlignment::firstTextBaseline, 8), m_what,
                                   m_figuresBox, m_fixBox},
                                  2));
        stack->addSpacer(12);
        stack->addFixed(m_settings);
    }

    // Sets every part on each call, including empty text for absent ones, so nothing from the
    // previous reading lingers in a reused row.
    void setState(const SystemActivity &a)
    {
        m_title->setText(a.info.title);
        m_process->setText(a.info.process);
        m_what->setText(a.info.what + QLatin1Char(' ') + a.info.normal);
        const auto line = figures(a);
        m_figuresBox->setVisible(line.has_value());
        m_figures->setText(line.value_or(QString()));
        // The warning colour depends on reports alone, not on processor use: 4 reports stay
        // secondary, 5 turn to warning.
        m_figures->setColor(a.reports >= warningReports ? Theme::warning() : Theme::secondary());
        m_fixBox->setVisible(a.info.fix.has_value());
        m_fix->setText(a.info.fix.value_or(QString()));
        const auto link = settingsLink(a);
        // Kept up to date for the click handler, which was connected once and reads this member at
        // each click.
        m_link = link.value_or(QString());
        m_settings->setVisible(link.has_value());
    }

private:
    QString m_link;
    KitLabel *m_title;
    KitLabel *m_process;
    KitLabel *m_what;
    KitLabel *m_figures;
    QWidget *m_figuresBox;
    KitLabel *m_fix;
    QWidget *m_fixBox;
    QPushButton *m_settings;
};

// Starts with a header and an empty list. The list has its own layout because the keyed rows
// manage that layout alone, apart from the header.
SystemWorkCard::View::View(std::function<void(const QString &)> open, QWidget *parent)
    : Card(new QWidget, Card::ordinaryPadding, parent), m_open(std::move(open))
{
    auto *column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new SectionHeader(QStringLiteral("Linux activity")));
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_rows = std::make_unique<KeyedRows<QString, QWidget>>(rows);
    column->addWidget(list);
}

SystemWorkCard::View::~View() = default;

QWidget *SystemWorkCard::View::row(const QString &id) const
{
    // The cast relies on setState putting nothing but DividedRow holders into the keyed rows. The
    // activity row inside is returned, or null when there is no holder for the id.
    auto *holder = static_cast<ViewParts::DividedRow *>(m_rows->row(id));
    return holder ? holder->row() : nullptr;
}

void SystemWorkCard::View::setState(const QList<SystemActivity> &activities)
{
    using namespace ViewParts;
    // Only the first 4 activities are shown, in the order given; a shorter list is used whole. The
    // ids must be distinct, as they are the row keys.
    m_rows->sync(
        activities.mid(0, activitiesShown), [](const SystemActivity &a) { return a.id(); },
        [this](const SystemActivity &) -> QWidget * { return new DividedRow(new ActivityRow(this)); },
        [](QWidget *holder, const SystemActivity &a, int index) {
            auto *divided = static_cast<DividedRow *>(holder);
            // Set on every sync because a kept row can move to or from the top between readings.
            divided->setFirst(index == 0);
            static_cast<ActivityRow *>(divided->row())->setState(a);
        });
}

} // namespace korvane
