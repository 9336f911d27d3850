// What the dashboard's charts and trend lines plot from the reading history.
#include "app/dashboard/ChartPoints.h"
#include "app/shared/ChartView.h"
#include "app/dashboard/MetricCard.h"
#include "app/dashboard/SystemActivityPage.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDateTimeAxis>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineSeries>
#include <QSet>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

Sample reading(double ageSeconds, Pressure pressure = Pressure::normal, std::optional<double> cpu = 10,
               std::optional<double> gpu = std::nullopt)
{
    Sample s = plainSample(now.addMSecs(-qint64(ageSeconds * 1000)));
    s.pressure = pressure;
    s.cpu = cpu;
    s.gpu = gpu;
    return s;
}

TEST(ChartPoints, PressureKeepsKnownLevelsYoungerThanHalfAnHour)
{
    const QList<Sample> history{
        reading(1800, Pressure::critical),  // exactly 30 minutes: out
        reading(1799.9, Pressure::warning), // in
        reading(600, Pressure::unknown),    // never plotted
        reading(300, Pressure::normal),
        reading(60, Pressure::critical),
        reading(-5, Pressure::normal), // dated after now: in
    };
    const QList<ChartPoints::Point> points = ChartPoints::pressure(history, now);
    QList<double> levels;
    for (const auto &p : points)
        levels.append(p.value);
    EXPECT_EQ(levels, (QList<double>{1, 0, 2, 0}));
    EXPECT_EQ(points.first().date, history[1].date);
}

TEST(ChartPoints, CpuWaitsForTwoFiguresInTheWholeHistoryButPlotsOnlyTheLastHalfHour)
{
    EXPECT_FALSE(ChartPoints::cpuReady({}));
    EXPECT_FALSE(ChartPoints::cpuReady({reading(10), reading(5, Pressure::normal, std::nullopt)}));
    // Two old figures: the chart shows, without marks.
    const QList<Sample> old{reading(4000), reading(3000)};
    EXPECT_TRUE(ChartPoints::cpuReady(old));
    EXPECT_TRUE(ChartPoints::cpu(old, now).isEmpty());
    // A reading without a figure drops out; its neighbours stay.
    const QList<Sample> mixed{reading(90, Pressure::normal, 20), reading(60, Pressure::normal, std::nullopt),
                              reading(30, Pressure::normal, 40)};
    const auto points = ChartPoints::cpu(mixed, now);
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points[0].value, 20);
    EXPECT_EQ(points[1].value, 40);
}

TEST(ChartPoints, TrendsTakeTheNewest36AndDropMissingValues)
{
    QList<Sample> history;
    for (int i = 0; i < 40; ++i)
        history.append(reading(400 - i, i % 5 == 0 ? Pressure::unknown : Pressure::Case(i % 3),
                               i % 4 == 0 ? std::nullopt : std::optional<double>(i), double(i)));
    const QList<double> cpu = ChartPoints::cpuTrend(history);
    // Entries 4..39, less every fourth.
    EXPECT_EQ(cpu.size(), 36 - 9);
    EXPECT_EQ(cpu.first(), 5);
    EXPECT_EQ(cpu.last(), 39);
    EXPECT_EQ(ChartPoints::gpuTrend(history).size(), 36);
    const QList<double> pressure = ChartPoints::pressureTrend(history);
    EXPECT_EQ(pressure.size(), 36 - 7); // 5, 10, ..., 35 are unknown
    for (double level : pressure)
        EXPECT_TRUE(level == 0 || level == 1 || level == 2);

    // One reading leaves every trend line as its placeholder.
    const auto metrics = SystemActivityPage::metrics(history.last(), {history.last()}, true);
    for (const auto &m : metrics)
        EXPECT_LT(m.values.size(), 2) << m.title.toStdString();
}

TEST(ChartPoints, SteppedHoldsEachValueUntilTheNextPoint)
{
    EXPECT_TRUE(ChartPoints::stepped({}).isEmpty());
    EXPECT_EQ(ChartPoints::stepped({QPointF(1, 0)}), (QList<QPointF>{QPointF(1, 0)}));
    // Normal to critical: a vertical step at the second reading.
    EXPECT_EQ(ChartPoints::stepped({QPointF(0, 0), QPointF(5, 2), QPointF(9, 1)}),
              (QList<QPointF>{QPointF(0, 0), QPointF(5, 0), QPointF(5, 2), QPointF(9, 2), QPointF(9, 1)}));
}

TEST(MetricCardRules, HelpPlaceholderAndSteps)
{
    EXPECT_EQ(MetricCard::helpText(QStringLiteral("GPU")), QStringLiteral("Graphics chip load. A dash means unavailable."));
    EXPECT_EQ(MetricCard::helpText(QStringLiteral("CPU")), QStringLiteral("Whole-computer CPU, across all cores."));
    EXPECT_EQ(MetricCard::helpText(QStringLiteral("Thermals")),
              QStringLiteral("How your computer is managing heat. Not a temperature."));
    EXPECT_EQ(MetricCard::helpText(QStringLiteral("cpu")), MetricCard::helpText(QStringLiteral("Thermals")));
    EXPECT_EQ(MetricCard::placeholder(QStringLiteral("Thermals")), QStringLiteral("Not a temperature"));
    EXPECT_EQ(MetricCard::placeholder(QStringLiteral("GPU")), QStringLiteral("No readings yet"));
    EXPECT_TRUE(MetricCard::stepped(QStringLiteral("Memory pressure")));
    EXPECT_FALSE(MetricCard::stepped(QStringLiteral("CPU")));

    // A value too wide for its card shrinks, but never below the smallest size.
    QFont font;
    font.setPointSizeF(20);
    const QString word = QStringLiteral("Unavailable");
    const int natural = int(std::ceil(QFontMetricsF(font).horizontalAdvance(word)));
    EXPECT_EQ(MetricCard::fittedPointSize(font, word, natural + 1, 12), 20);
    const qreal fitted = MetricCard::fittedPointSize(font, word, natural * 3 / 4, 12);
    EXPECT_LT(fitted, 20);
    QFont smaller = font;
    smaller.setPointSizeF(fitted);
    EXPECT_LE(QFontMetricsF(smaller).horizontalAdvance(word), natural * 3 / 4);
    EXPECT_EQ(MetricCard::fittedPointSize(font, word, 1, 12), 12);
}

// Labels read hours and minutes: while the readings span only a few minutes
// the axis shows fewer labels, at least a minute apart, so no two read the
// same time; the labels never gain seconds.
TEST(ChartTimeAxis, FewerLabelsWhileTheyWouldRepeatAMinute)
{
    struct Case {
        qint64 spanMs;
        int ticks;
    };
    for (const Case &c : {Case{0, 2}, Case{20'000, 2}, Case{60'000, 2}, Case{150'000, 3}, Case{239'000, 4},
                          Case{240'000, 5}, Case{1'800'000, 5}}) {
        SCOPED_TRACE(c.spanMs);
        EXPECT_EQ(ChartView::timeTickCount(c.spanMs, 5), c.ticks);
    }

    // The axis follows its range as readings come, widened to round minutes:
    // every label on a whole minute, distinct, the readings inside.
    std::unique_ptr<QDateTimeAxis> axis(ChartView::timeAxis());
    const QString format = axis->format();
    for (int seconds : {20, 150, 239, 1800, 7200}) {
        SCOPED_TRACE(seconds);
        axis->setRange(now.addSecs(-seconds), now);
        EXPECT_EQ(axis->format(), format);
        EXPECT_LE(axis->min(), now.addSecs(-seconds));
        EXPECT_GE(axis->max(), now);
        const int ticks = axis->tickCount();
        EXPECT_LE(ticks, 6);
        QStringList labels;
        const qint64 first = axis->min().toMSecsSinceEpoch();
        const qint64 span = axis->max().toMSecsSinceEpoch() - first;
        for (int i = 0; i < ticks; ++i) {
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(first + span * i / (ticks - 1));
            EXPECT_EQ(at.time().second(), 0) << at.toString().toStdString();
            EXPECT_EQ(at.time().msec(), 0);
            labels << at.toString(format);
        }
        EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), ticks) << labels.join(u' ').toStdString();
    }
}

// The widened range: the smallest round step that needs at most the labels
// asked for, in local time (a half-hour offset keeps hours whole).
TEST(ChartTimeAxis, RangesWidenToRoundSteps)
{
    const qint64 m = 60'000;
    const qint64 base = 1'800'000'000'000 - 1'800'000'000'000 % (1440 * m); // a UTC midnight
    struct Case {
        qint64 first, last;
        int offsetSeconds;
        ChartView::TimeRange expected;
    };
    for (const Case &c : {
             Case{base + 20'000, base + 40'000, 0, {base, base + m, 2}},
             Case{base + 7 * m + 13'000, base + 10 * m + 2'000, 0, {base + 7 * m, base + 11 * m, 5}},
             Case{base + 3 * m, base + 33 * m, 0, {base, base + 40 * m, 5}},
             Case{base + 3 * m, base + 33 * m + 1, 0, {base, base + 40 * m, 5}},
             Case{base + 7 * m, base + 127 * m, 0, {base, base + 180 * m, 4}},
             Case{base + 7 * m, base + 127 * m, 1800, {base - 30 * m, base + 150 * m, 4}},
             Case{base, base, 0, {base, base + m, 2}},
         }) {
        SCOPED_TRACE((c.first - base) / 1000);
        const ChartView::TimeRange got = ChartView::roundTimeRange(c.first, c.last, 5, c.offsetSeconds);
        EXPECT_EQ((got.first - base) / 1000, (c.expected.first - base) / 1000);
        EXPECT_EQ((got.last - base) / 1000, (c.expected.last - base) / 1000);
        EXPECT_EQ(got.ticks, c.expected.ticks);
    }
}

// Counts the repaints a window asks for.
class RepaintCounter : public QObject {
public:
    int updates = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            ++updates;
        return QObject::eventFilter(watched, event);
    }
};

// Runs the event loop for at least `ms` and at least a score of passes, so
// on a busy machine a chain of queued calls still runs to its repaint.
void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    for (int passes = 0; passes < 20 || clock.elapsed() < ms; ++passes)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A reading that changes a page's text and several of its charts is painted
// in one repaint of the window, not once for each chart and again for the
// page: each repaint is a round trip to the display server.
TEST(ChartRepaint, ChangesToSeveralChartsAreDrawnInTheWindowsOneRepaint)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *label = new QLabel(QStringLiteral("0%"));
    layout->addWidget(label);
    QList<QLineSeries *> series;
    for (int i = 0; i < 3; ++i) {
        auto *chart = new ChartView({});
        auto *line = new QLineSeries;
        line->replace(QList<QPointF>{{0, 1}, {1, 2}});
        chart->chart()->addSeries(line);
        chart->chart()->createDefaultAxes();
        chart->setMinimumHeight(60);
        layout->addWidget(chart);
        series.append(line);
    }
    window.resize(400, 300);
    window.show();
    settle(200);
    ASSERT_TRUE(window.windowHandle() && window.windowHandle()->isExposed());

    RepaintCounter counter;
    window.installEventFilter(&counter);
    for (int reading = 1; reading <= 3; ++reading) {
        SCOPED_TRACE(reading);
        counter.updates = 0;
        label->setText(QString::number(reading * 10) + QLatin1Char('%'));
        for (QLineSeries *line : series)
            line->replace(QList<QPointF>{{0, 1}, {1, 2.0 + reading / 10.0}});
        settle(100);
        EXPECT_EQ(counter.updates, 1);
    }
}

} // namespace
} // namespace korvane::test
