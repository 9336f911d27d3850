/*
 * Checks the record of hourly memory peaks per app, the growth trends drawn from it and its JSON
 * file. Readings enter through record(), which rounds the time down to the hour, drops small apps
 * and trims old data; GrowthWatch::trends then judges the stored points against a given time.
 * Tests of trends fill the points directly, so that they control each one. The file tests share a
 * fixture with a temporary folder and a fake clock, and follow a history through save and load,
 * including files that cannot be decoded.
 */
#include "core/stability/GrowthHistory.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvane {
namespace {

constexpr uint64_t MiB = 1024ull * 1024ull;
constexpr uint64_t GiB = 1024ull * MiB;

// 2026-12-15T11:00:00Z, the start of an hour.
const QDateTime h0 = QDateTime::fromSecsSinceEpoch(1'797'332'400, Qt::UTC);

// Accepts fractions and negative values: 0.9 is 54 minutes into the first hour, and -1 is the hour
// before h0.
QDateTime hoursAfter(double hours)
{
    return h0.addMSecs(qint64(hours * 3'600'000));
}

using Points = QList<GrowthHistory::GrowthPoint>;

TEST(GrowthHistoryTest, RecordKeepsHourlyPeaks)
{
    GrowthHistory history;
    // Both Editor readings fall in the hour of h0, so the later 1800 MiB does not replace the
    // higher 2 GiB. The lower limit is inclusive: 256 MiB is kept, one byte less is not.
    history.record({{"Editor", 2 * GiB}, {"Small", 256 * MiB - 1}, {"Edge", 256 * MiB}}, hoursAfter(0.1));
    history.record({{"Editor", 1800 * MiB}}, hoursAfter(0.9));
    EXPECT_EQ(history.points.value("Editor"), Points({{h0, 2 * GiB}}));
    EXPECT_EQ(history.points.value("Edge"), Points({{h0, 256 * MiB}}));
    EXPECT_FALSE(history.points.contains("Small"));

    // A clock that went back an hour appends the older hour; nothing is re-sorted.
    history.record({{"Editor", 3 * GiB}}, hoursAfter(1.5));
    // Only the newest point can be merged with. That is the 12:00 one here, so this reading
    // becomes a new point for h0 and the older 2 GiB stays as it was.
    history.record({{"Editor", 1 * GiB}}, hoursAfter(0.5));
    EXPECT_EQ(history.points.value("Editor"),
              Points({{h0, 2 * GiB}, {hoursAfter(1), 3 * GiB}, {h0, 1 * GiB}}));

    GrowthHistory longRun;
    // Makes 73 hourly readings, one more than is kept. Each peak carries its index, so the first
    // point left shows that the oldest was the one dropped.
    for (int i = 0; i < 73; ++i)
        longRun.record({{"Editor", GiB + uint64_t(i)}}, hoursAfter(i));
    const Points kept = longRun.points.value("Editor");
    ASSERT_EQ(kept.size(), 72);
    EXPECT_EQ(kept.first(), (GrowthHistory::GrowthPoint{hoursAfter(1), GiB + 1}));
    EXPECT_EQ(kept.last(), (GrowthHistory::GrowthPoint{hoursAfter(72), GiB + 72}));
}

TEST(GrowthHistoryTest, RecordForgetsOldAppsAndKeepsTheLargestForty)
{
    GrowthHistory history;
    history.points = {{"Old", {{h0, GiB}}}, {"Recent", {{h0.addSecs(60), GiB}}}};
    // Nothing large enough to record, yet the old app is dropped: its newest
    // point is exactly 72 hours old; the other is 71 h 59 min old.
    history.record({{"Tiny", MiB}}, hoursAfter(72));
    EXPECT_EQ(history.points.keys(), QStringList({"Recent"}));

    GrowthHistory crowded;
    QMap<QString, uint64_t> reading;
    for (int i = 0; i < 41; ++i)
        reading.insert(QStringLiteral("App %1").arg(i, 2, 10, QLatin1Char('0')), GiB + uint64_t(i) * MiB);
    // Replaces the value already stored for this name, so there are still 41 apps. At 300 MiB it
    // is large enough to be recorded, and drops out only because it is the smallest.
    reading.insert("App 17", 300 * MiB);
    crowded.record(reading, h0);
    EXPECT_EQ(crowded.points.size(), 40);
    EXPECT_FALSE(crowded.points.contains("App 17"));
}

TEST(GrowthHistoryTest, Trends)
{
    const QDateTime now = hoursAfter(12);
    struct Case {
        const char *name;
        // With now at hour 12, the window reaches back to hour 0.
        QList<std::pair<double, uint64_t>> points; // hours after h0, peak
        std::optional<GrowthTrend> trend;
    };
    // The rate is the rise from first to last point divided by the hours between them: (2560 -
    // 1024) / 3 = 512 MiB in the steady case. A trend needs four points in the window, no falling
    // step, at least 300 MiB an hour and an end of at least 1.5 GiB. "Too slow" starts 1 MiB
    // higher than the exact case, giving 899 / 3, just under 300; "ends below" keeps the 300 but
    // ends one byte short.
    const Case cases[] = {
        {"three points", {{9, GiB}, {10, 2 * GiB}, {11, 3 * GiB}}, std::nullopt},
        {"steady rise",
         {{9, GiB}, {10, 1536 * MiB}, {11, 2 * GiB}, {12, 2560 * MiB}},
         GrowthTrend{"App", 512 * MiB, 3, GiB, 2560 * MiB}},
        {"one step of three falls",
         {{9, GiB}, {10, 2 * GiB}, {11, 1900 * MiB}, {12, 2560 * MiB}},
         std::nullopt},
        {"a point exactly 12 hours old is in the window",
         {{0, GiB}, {4, 1100 * MiB}, {8, 1200 * MiB}, {12, 5 * GiB}},
         GrowthTrend{"App", (5 * GiB - GiB) / 12, 12, GiB, 5 * GiB}},
        {"older points are outside it",
         {{-1, GiB}, {4, 1100 * MiB}, {8, 1200 * MiB}, {12, 5 * GiB}},
         std::nullopt},
        {"thresholds met exactly",
         {{9, 636 * MiB}, {10, 936 * MiB}, {11, 1236 * MiB}, {12, 1536 * MiB}},
         GrowthTrend{"App", 300 * MiB, 3, 636 * MiB, 1536 * MiB}},
        {"ends below 1.5 GiB",
         {{9, 636 * MiB - 1}, {10, 936 * MiB}, {11, 1236 * MiB}, {12, 1536 * MiB - 1}},
         std::nullopt},
        {"too slow",
         {{9, 637 * MiB}, {10, 936 * MiB}, {11, 1236 * MiB}, {12, 1536 * MiB}},
         std::nullopt},
        {"within one hour counts as one hour",
         {{12, GiB}, {12, 1100 * MiB}, {12, 1200 * MiB}, {12, 2 * GiB}},
         GrowthTrend{"App", GiB, 1, GiB, 2 * GiB}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GrowthHistory history;
        // Appended directly because record() would merge points of the same hour, and the last
        // case needs four of them.
        for (const auto &[hours, peak] : c.points)
            history.points["App"].append({hoursAfter(hours), peak});
        const QList<GrowthTrend> found = GrowthWatch::trends(history, now);
        if (c.trend) {
            ASSERT_EQ(found.size(), 1);
            EXPECT_EQ(found[0], *c.trend);
        } else {
            EXPECT_TRUE(found.isEmpty());
        }
    }
}

TEST(GrowthHistoryTest, TrendsFastestFirstWithSummary)
{
    GrowthHistory history;
    // Browser is added first and also comes first by name, so finding Editor in front shows that
    // the order is by rate: 1 GiB an hour against 512 MiB.
    for (int i = 0; i < 4; ++i) {
        history.points["Browser"].append({hoursAfter(9 + i), GiB + uint64_t(i) * 512 * MiB});
        history.points["Editor"].append({hoursAfter(9 + i), GiB + uint64_t(i) * GiB});
    }
    // The last point is half an hour old at this time, yet the summary says 3 hours: the span runs
    // between the points, not up to now.
    const QList<GrowthTrend> found = GrowthWatch::trends(history, hoursAfter(12.5));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].app, "Editor");
    EXPECT_EQ(found[1].summary(),
              "Browser grew from 1 GiB to 2.5 GiB in 3 hours, about 512 MiB an hour, and hasn't come "
              "back down.");
}

class GrowthFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The Korvane folder does not exist yet, so save() has to create it, and a test that
        // writes the file itself must make the folder first.
        path = dir.path() + "/Korvane/growth.json";
    }

    QStringList setAside() const
    {
        return QDir(dir.path() + "/Korvane").entryList({"growth.json.corrupt-*"}, QDir::Files);
    }

    QTemporaryDir dir;
    QString path;
    test::FakeClock clock;
};

TEST_F(GrowthFileTest, RoundTripInTheFileForm)
{
    // A missing file is an ordinary empty history: nothing is created and nothing is set aside.
    EXPECT_EQ(GrowthHistory::load(path, clock), GrowthHistory{});
    EXPECT_FALSE(QFile::exists(path));

    GrowthHistory history;
    history.points = {{"Editor", {{h0, 2 * GiB}, {hoursAfter(1), 3 * GiB}}}, {"Büro", {{h0, 300 * MiB}}}};
    ASSERT_TRUE(history.save(path, clock));
    EXPECT_EQ(GrowthHistory::load(path, clock), history);
    // The folder that save() creates must not be readable by the group.
    EXPECT_EQ(QFile::permissions(dir.path() + "/Korvane") & QFileDevice::ReadGroup, 0);

    // Compared as parsed JSON, so the order of keys and the spacing in the file do not matter.
    const QJsonDocument written = QJsonDocument::fromJson(test::readAll(path));
    const QJsonDocument expected = QJsonDocument::fromJson(R"({"points": {
        "Editor": [{"hour": "2026-12-15T11:00:00Z", "peak": 2147483648},
                   {"hour": "2026-12-15T12:00:00Z", "peak": 3221225472}],
        "Büro": [{"peak": 314572800, "hour": "2026-12-15T11:00:00Z"}]}})");
    EXPECT_EQ(written, expected);
    EXPECT_TRUE(setAside().isEmpty());
}

TEST_F(GrowthFileTest, UndecodableFileIsSetAsideBeforeTheNextSave)
{
    // In turn: an hour with fractional seconds, a point without its peak, an object without
    // "points", and JSON that breaks off. Each makes the whole file undecodable, not just the one
    // entry.
    const QByteArray cases[] = {
        R"({"points": {"Editor": [{"hour": "2026-12-15T11:00:00.000Z", "peak": 1}]}})",
        R"({"points": {"Editor": [{"hour": "2026-12-15T11:00:00Z"}]}})",
        R"({"apps": {}})",
        "{\"points\": ",
    };
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        ASSERT_TRUE(QDir().mkpath(dir.path() + "/Korvane"));
        test::writeRaw(path, bytes);
        EXPECT_EQ(GrowthHistory::load(path, clock), GrowthHistory{});
        // The file is moved already by load(), with its bytes unchanged, so the save that follows
        // cannot overwrite it.
        const QStringList aside = setAside();
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(test::readAll(dir.path() + "/Korvane/" + aside[0]), bytes);

        GrowthHistory history;
        history.record({{"Editor", GiB}}, h0);
        ASSERT_TRUE(history.save(path, clock));
        EXPECT_EQ(GrowthHistory::load(path, clock), history);
        // Clears the copy so that the next round again expects exactly one.
        ASSERT_TRUE(QFile::remove(dir.path() + "/Korvane/" + aside[0]));
    }

    // A bad file that appears after loading is set aside by the save too.
    test::writeRaw(path, "not a history");
    GrowthHistory history;
    history.record({{"Editor", GiB}}, h0);
    ASSERT_TRUE(history.save(path, clock));
    ASSERT_EQ(setAside().size(), 1);
    EXPECT_EQ(test::readAll(dir.path() + "/Korvane/" + setAside()[0]), "not a history");
    EXPECT_EQ(GrowthHistory::load(path, clock), history);
}

} // namespace
} // namespace korvane
