/*
 * Builds all widgets of the card once, then changes them in place through update(), which the
 * constructor calls last for the first reading. update() shows either the placeholder or the trend
 * chart, depending on how many values there are, and hands colour changes to the chart through
 * m_line and restyle(). The value's font is refitted both when its text changes and when its label
 * is resized. The title stays as constructed and selects the tooltip, the placeholder text and
 * whether the trend is stepped.
 */
#include "app/dashboard/MetricCard.h"

#include "app/dashboard/ChartPoints.h"
#include "app/shared/ChartView.h"
#include "kit/Card.h"
#include "kit/KitAccessibility.h"
#include "kit/KitLabel.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLineSeries>
#include <QValueAxis>
#include <QVBoxLayout>

namespace korvane {

MetricCard::MetricCard(const QString &title, const QString &value, const QString &caption,
                       const QList<double> &values, std::optional<ThemeColor> color, double upper,
                       QWidget *parent)
    : QWidget(parent),
      m_title(title),
      m_line(Theme::accent())
{
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(new KitLabel(title, Typo::caption(), Theme::secondary(), KitLabel::Lines::one));
    m_value = new KitLabel(value, Typo::figure(), color.value_or(Theme::primary()), KitLabel::Lines::one);
    // A value shrunk to fit keeps the line's height, so the cards stay level.
    m_value->setFixedHeight(m_value->sizeHint().height());
    // Resizes of the label reach eventFilter(), which refits the font to the new width.
    m_value->installEventFilter(this);
    stack->addWidget(m_value);

    // Both the placeholder and the trend are made once; a reading decides which shows.
    m_placeholder = new KitLabel(placeholder(title), Typo::caption(), Theme::tertiary(), KitLabel::Lines::one);
    m_placeholder->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_placeholder->setFixedHeight(trendHeight);
    stack->addWidget(m_placeholder);

    m_series = new QLineSeries;
    m_x = new QValueAxis;
    m_y = new QValueAxis;
    // The callback reads m_line each time it runs, so a colour change needs just a new m_line and
    // another restyle().
    m_trend = new ChartView([this](QChart *, const QPalette &palette) {
        m_series->setPen(QPen(m_line.resolve(palette), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    });
    QChart *chart = m_trend->chart();
    // Series and axes must both be in the chart before attachAxis() can join them.
    chart->addSeries(m_series);
    chart->addAxis(m_x, Qt::AlignBottom);
    chart->addAxis(m_y, Qt::AlignLeft);
    m_series->attachAxis(m_x);
    m_series->attachAxis(m_y);
    // Hidden axes still set the scale that the points are mapped by.
    m_x->hide();
    m_y->hide();
    m_trend->restyle();
    m_trend->setFixedHeight(trendHeight);
    KitAccessibility::hide(m_trend);
    stack->addWidget(m_trend);
    m_caption = new KitLabel(caption, Typo::caption(), Theme::secondary(), KitLabel::Lines::one);
    stack->addWidget(m_caption);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content));
    setToolTip(helpText(title));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Comes last because update() uses the labels, series and axes made above.
    update(value, caption, values, color, upper);
}

void MetricCard::update(const QString &value, const QString &caption, const QList<double> &values,
                        std::optional<ThemeColor> color, double upper)
{
    // The text is set before fitting, since fitValue() measures what the label holds.
    if (m_value->text() != value) {
        m_value->setText(value);
        fitValue();
    }
    m_value->setColor(color.value_or(Theme::primary()));
    if (m_caption->text() != caption)
        m_caption->setText(caption);

    // A line needs two points. With fewer, the hidden series keeps its old points until a later
    // update replaces them.
    const bool trend = values.size() >= 2;
    m_placeholder->setVisible(!trend);
    m_trend->setVisible(trend);
    if (!trend)
        return;
    QList<QPointF> points;
    points.reserve(values.size());
    for (qsizetype i = 0; i < values.size(); ++i)
        points.append(QPointF(qreal(i), values[i]));
    // An unchanged trend is not drawn again.
    const QList<QPointF> trendPoints = stepped(m_title) ? ChartPoints::stepped(points) : points;
    if (m_series->points() != trendPoints)
        m_series->replace(trendPoints);
    // Points sit at their index, so five values span 0 to 4 and the line fills the width whatever
    // their count.
    m_x->setRange(0, qreal(values.size() - 1));
    // A negative upper is raised to 0, which keeps the top of the range above the floor of -0.05.
    m_y->setRange(floor, std::max(upper, 0.0));
    const ThemeColor line = color.value_or(Theme::accent());
    // m_line starts as the accent colour, the same fallback as here, so a card without a colour
    // needs no second restyle.
    if (!(line == m_line)) {
        m_line = line;
        m_trend->restyle();
    }
}

// Tests the next step before taking it, so the size never drops below smallest. From 17 points
// with a smallest of 10.2 it can go down to 11, as 10 would be too small; 11 is then returned even
// if the text is still too wide.
qreal MetricCard::fittedPointSize(const QFont &font, const QString &text, int width, qreal smallest)
{
    QFont trial = font;
    qreal size = font.pointSizeF();
    while (size - 1 >= smallest && QFontMetricsF(trial).horizontalAdvance(text) > width) {
        size -= 1;
        trial.setPointSizeF(size);
    }
    return size;
}

bool MetricCard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_value && event->type() == QEvent::Resize)
        fitValue();
    // The resize is passed on rather than consumed, so the label still handles it.
    return QWidget::eventFilter(watched, event);
}

void MetricCard::fitValue()
{
    // Without a width there is nothing to fit to; the label's next resize tries again.
    const int width = m_value->contentsRect().width();
    if (width <= 0)
        return;
    // Starts from the full figure font, not the label's current one, so a shrunk value can grow
    // back when the text gets shorter or the card wider.
    const QFont &figure = Typo::figure();
    QFont font = figure;
    font.setPointSizeF(fittedPointSize(figure, m_value->text(), width, figure.pointSizeF() * 0.6));
    if (font != m_value->font())
        m_value->setFont(font);
}

bool MetricCard::showsTrend() const
{
    // isHidden() reads the chart's own flag, so the answer holds even while the card itself is not
    // on screen.
    return !m_trend->isHidden();
}

QString MetricCard::helpText(const QString &title)
{
    // Titles are matched exactly, and one that matches none of these gets the heat text at the
    // end.
    if (title == QLatin1String("GPU"))
        return QStringLiteral("Graphics chip load. A dash means unavailable.");
    if (title == QLatin1String("CPU"))
        return QStringLiteral("Whole-computer CPU, across all cores.");
    if (title == QLatin1String("Memory pressure"))
        return QStringLiteral("How well your computer is coping with memory demand.");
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
