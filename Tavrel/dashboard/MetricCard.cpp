/*
 * Shows one metric in a card that is put together once, in the constructor: title, value, a trend
 * line or a placeholder, and a caption. The title is also a key. helpText, placeholder and stepped
 * compare it with fixed English words, so changing a title at the caller changes what its card
 * explains and how its line is drawn. No method takes new readings, so a later reading needs a new
 * card.
 */
#include "Tavrel/dashboard/MetricCard.h"

#include "Tavrel/dashboard/ChartPoints.h"
#include "Tavrel/dashboard/ChartView.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/KitAccessibility.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"

#include <QLineSeries>
#include <QValueAxis>
#include <QVBoxLayout>

namespace korvane {

MetricCard::MetricCard(const QString &title, const QString &value, const QString &caption,
                       const QList<double> &values, std::optional<ThemeColor> color, double upper,
                       QWidget *parent)
    : QWidget(parent)
{
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(new KitLabel(title, Typo::caption(), Theme::secondary(), KitLabel::Lines::one));
    m_value = new KitLabel(value, Typo::figure(), color.value_or(Theme::primary()), KitLabel::Lines::one);
    stack->addWidget(m_value);

    // A line needs two points. A single value would also make the x range run from 0 to 0.
    if (values.size() < 2) {
        m_placeholder = new KitLabel(placeholder(title), Typo::caption(), Theme::tertiary(), KitLabel::Lines::one);
        m_placeholder->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        // Same height as the chart, so the card does not grow when the trend line takes over.
        m_placeholder->setFixedHeight(trendHeight);
        stack->addWidget(m_placeholder);
    } else {
        QList<QPointF> points;
        // The x value is the position in the list, not a time: five values sit at 0 to 4, evenly
        // spaced.
        for (qsizetype i = 0; i < values.size(); ++i)
            points.append(QPointF(qreal(i), values[i]));
        auto *series = new QLineSeries;
        series->append(stepped(title) ? ChartPoints::stepped(points) : points);
        auto *x = new QValueAxis;
        x->setRange(0, qreal(values.size() - 1));
        auto *y = new QValueAxis;
        // A negative upper is raised to 0, which keeps the top above the floor of -0.05.
        y->setRange(floor, std::max(upper, 0.0));
        const ThemeColor line = color.value_or(Theme::accent());
        m_trend = new ChartView([series, line](QChart *, const QPalette &palette) {
            series->setPen(QPen(line.resolve(palette), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        });
        QChart *chart = m_trend->chart();
        // Series and axes must be in the chart before attachAxis can link them; the chart then
        // owns them.
        chart->addSeries(series);
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        series->attachAxis(x);
        series->attachAxis(y);
        x->hide();
        y->hide();
        m_trend->restyle();
        m_trend->setFixedHeight(trendHeight);
        KitAccessibility::hide(m_trend);
        stack->addWidget(m_trend);
    }
    stack->addWidget(new KitLabel(caption, Typo::caption(), Theme::secondary(), KitLabel::Lines::one));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content));
    setToolTip(helpText(title));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString MetricCard::helpText(const QString &title)
{
    if (title == QLatin1String("GPU"))
        return QStringLiteral("Graphics chip load. A dash means unavailable.");
    if (title == QLatin1String("CPU"))
        return QStringLiteral("Whole-computer CPU, across all cores.");
    if (title == QLatin1String("Memory pressure"))
        return QStringLiteral("How well your computer is coping with memory demand.");
    // Reached by "Thermals" and by every title not matched above.
    return QStringLiteral("How your computer is managing heat. Not a temperature.");
}

QString MetricCard::placeholder(const QString &title)
{
    return title == QLatin1String("Thermals") ? QStringLiteral("Not a temperature") : QStringLiteral("No readings yet");
}

bool MetricCard::stepped(const QString &title)
{
    return title == QLatin1String("Memory pressure");
}

} // namespace korvane
