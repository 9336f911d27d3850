// The evidence kept around an alert: ranking by the focus, the limits, the
// window of readings and the list of incidents.
#include "app/model/Incidents.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

// A fixed UTC instant, so every offset below is exact to the second and does not depend on when or
// where the tests run.
const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Either figure may be absent: std::nullopt stands for a process that could not be measured, which
// is not the same as a reading of 0.
ProcessRecord member(int32_t pid, std::optional<uint64_t> footprint, std::optional<double> cpu)
{
    ProcessRecord p = process(pid, 1, QStringLiteral("/usr/bin/p") + QString::number(pid));
    p.footprint = footprint;
    p.cpu = cpu;
    return p;
}

Workload work(const QString &name, QList<ProcessRecord> processes)
{
    Workload w;
    w.id = name;
    w.name = name;
    w.icon = QStringLiteral("app");
    w.processes = std::move(processes);
    return w;
}

// The first sample falls on the given date itself and the last at (count - 1) * seconds after it:
// every 5 seconds, 4 times, gives 0, 5, 10 and 15.
QList<Sample> samplesEvery(int seconds, int count, const QDateTime &from)
{
    QList<Sample> samples;
    for (int i = 0; i < count; ++i)
        samples.append(plainSample(from.addSecs(qint64(i) * seconds)));
    return samples;
}

TEST(Incidents, WorkloadsAndProcessesRankByTheFocusWithStableTies)
{
    const uint64_t mib = 1 << 20;
    const QList<Workload> workloads{
        work("a", {member(1, 100 * mib, 5)}),
        work("b", {member(2, 300 * mib, 1), member(3, std::nullopt, 90), member(4, 50 * mib, 2),
                   member(5, 400 * mib, 0), member(6, 10 * mib, 3)}),
        work("c", {member(7, 100 * mib, 50)}),
        work("d", {member(8, std::nullopt, 1)}),
        work("e", {member(9, 5 * mib, 1)}),
    };
    const QList<Sample> history;
    const Incidents::Readings readings{workloads, history, start};

    const IncidentContext memory = Incidents::context(readings, QUuid::createUuid(), "t", "e", start,
                                                      OutcomeFocus::memory);
    QStringList order;
    for (const IncidentWork &w : memory.works)
        order.append(w.name);
    // "a" and "c" tie and keep their order; "d" has no footprint and falls out.
    EXPECT_EQ(order, (QStringList{"b", "a", "c", "e"}));
    // Four of the five processes in "b" have a footprint, yet three are kept: 400, 300 and 50 MiB
    // stay, and pid 6 with 10 MiB is cut.
    EXPECT_EQ(memory.works[0].candidates.size(), 3);
    EXPECT_EQ(pids(memory.works[0].candidates), (QList<int32_t>{5, 2, 4}));
    // The figure covers the whole workload, not just the candidates kept: 300 + 50 + 400 + 10 =
    // 760, with pid 6 counted and the unmeasured pid 3 adding nothing.
    EXPECT_EQ(memory.works[0].memory, 760 * mib);

    // The same readings rank anew by CPU: "b" sums to 96 and "c" has 50. Pid 3, which memory left
    // out, now leads its workload with 90.
    const IncidentContext cpu = Incidents::context(readings, QUuid::createUuid(), "t", "e", start, OutcomeFocus::cpu);
    EXPECT_EQ(cpu.works[0].name, QStringLiteral("b"));
    EXPECT_EQ(cpu.works[1].name, QStringLiteral("c"));
    EXPECT_EQ(pids(cpu.works[0].candidates), (QList<int32_t>{3, 6, 4}));

    // A workload without any footprint has no memory figure but its CPU.
    const QList<Workload> lone{work("d", {member(8, std::nullopt, 7)})};
    // Under the memory focus "d" lost to four workloads that had a footprint. Alone it must still
    // be listed, or the incident would hold no workload at all.
    const IncidentContext one = Incidents::context({lone, history, start}, QUuid(), "t", "e", start,
                                                   OutcomeFocus::memory);
    ASSERT_EQ(one.works.size(), 1);
    EXPECT_FALSE(one.works[0].memory);
    EXPECT_EQ(one.works[0].cpu, 7);
}

TEST(Incidents, ReadingsStartTwoMinutesBeforeKeepTheNewest48AndDropFutureOnes)
{
    const QList<Workload> none;
    // Exactly 120 seconds before the start is in; one second more is out.
    QList<Sample> history = samplesEvery(1, 2, start.addSecs(-121));
    // Of the two earlier samples the one at -121 seconds is dropped, so the one at -120 and these
    // four make five.
    history += samplesEvery(5, 4, start);
    IncidentContext incident = Incidents::context({none, history, start.addSecs(15)}, QUuid(), "t", "e", start,
                                                  OutcomeFocus::memory);
    ASSERT_EQ(incident.readings.size(), 5);
    EXPECT_EQ(incident.readings.first().date, start.addSecs(-120));

    // Sixty samples from 0 to 118 seconds all lie inside the window, so only the count limit can
    // cut here: the oldest twelve go.
    const QList<Sample> many = samplesEvery(2, 60, start);
    incident = Incidents::context({none, many, start.addSecs(118)}, QUuid(), "t", "e", start, OutcomeFocus::memory);
    ASSERT_EQ(incident.readings.size(), 48);
    EXPECT_EQ(incident.readings.last().date, start.addSecs(118));

    // After a clock set back, readings dated after the newest are no evidence.
    QList<Sample> setBack = samplesEvery(5, 3, start.addSecs(3600));
    // In list order the dates run 3600, 3605, 3610, 0, 5, 10, so the largest date is not the
    // latest reading. Just the last three may remain.
    setBack += samplesEvery(5, 3, start);
    incident = Incidents::context({none, setBack, start.addSecs(10)}, QUuid(), "t", "e", start, OutcomeFocus::cpu);
    ASSERT_EQ(incident.readings.size(), 3);
    EXPECT_EQ(incident.readings.last().date, start.addSecs(10));
}

TEST(Incidents, TheListKeepsTheFirstCaptureOfAnAlertAndTheNewest20)
{
    QList<IncidentContext> incidents;
    IncidentContext first;
    first.id = QUuid::createUuid();
    first.title = QStringLiteral("first");
    EXPECT_TRUE(Incidents::insert(incidents, first));
    // Same id under another title: the id alone decides that this is the same alert.
    IncidentContext again = first;
    again.title = QStringLiteral("again");
    IncidentContext other;
    other.id = QUuid::createUuid();
    EXPECT_TRUE(Incidents::insert(incidents, other));
    EXPECT_FALSE(Incidents::insert(incidents, again));
    ASSERT_EQ(incidents.size(), 2);
    // New incidents go in at the front, so the first capture has moved to index 1, and the refused
    // one has not replaced its title.
    EXPECT_EQ(incidents[1].title, QStringLiteral("first"));

    // Two are in the list already, so 19 more make 21, one above the limit. The one at the back,
    // the oldest, has to go.
    for (int i = 0; i < 19; ++i) {
        IncidentContext more;
        more.id = QUuid::createUuid();
        Incidents::insert(incidents, more);
    }
    EXPECT_EQ(incidents.size(), 20);
    EXPECT_NE(incidents.last().id, first.id);
}

} // namespace
} // namespace korvane::test
