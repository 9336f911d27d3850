/*
 * Runs one small state machine per alert kind, fed by one observation at a time. observe first
 * checks the observation's time and drops disabled kinds, then hands the reading to one observer
 * per enabled kind. Each observer turns raw values into high, clear and urgent flags plus a dwell
 * time, and advance applies the shared timing that opens, escalates and ends alerts. Unusable
 * readings go to interrupt instead, which discards the kind's state. Only opening, escalation and
 * ending are returned as transitions; changed detail text is visible through active.
 */
#include "core/alerts/AlertEngine.h"

#include "core/sampling/Display.h"
#include "platform/DateCoding.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvane {

namespace {

constexpr uint64_t MiB = 1048576;
constexpr uint64_t GiB = 1073741824;

// Limits for the quiet CPU readings, times in seconds. The minimum count and the span must both be
// met: 30 readings taken 10 seconds apart span only 290 seconds, so a 31st is needed before they
// count.
constexpr double baselineAge = 600;
constexpr qsizetype baselineKeep = 121;
constexpr qsizetype baselineMinimum = 30;
constexpr double baselineSpan = 300;

void keepNewest(QList<std::pair<QDateTime, double>> &list)
{
    if (list.size() > baselineKeep)
        list.remove(0, list.size() - baselineKeep);
}

} // namespace

QList<ResourceAlert> AlertEngine::active() const
{
    QList<ResourceAlert> alerts;
    // A state without an alert is a kind still waiting out its dwell time, or one being watched
    // with nothing high.
    for (const auto &[kind, state] : m_states) {
        if (state.alert)
            alerts.append(*state.alert);
    }
    // Stable, so alerts equal in urgency and start keep the map's kind order.
    std::stable_sort(alerts.begin(), alerts.end(), [](const ResourceAlert &a, const ResourceAlert &b) {
        if (a.urgent != b.urgent)
            return a.urgent;
        return a.started < b.started;
    });
    return alerts;
}

AlertTransition AlertEngine::endedInterrupted(ResourceAlert alert, const QDateTime &at)
{
    alert.ended = at;
    alert.interrupted = true;
    return {AlertTransition::Change::ended, alert};
}

AlertEngine::Transitions AlertEngine::reset(const QDateTime &at)
{
    Transitions out;
    // active returns copies, so the alerts must be collected before the states are cleared.
    for (const ResourceAlert &alert : active())
        out.append(endedInterrupted(alert, at));
    m_states.clear();
    m_baseline.clear();
    m_previous.reset();
    return out;
}

AlertEngine::Transitions AlertEngine::configure(const QSet<AlertKind> &enabled, const QDateTime &at)
{
    Transitions out;
    for (AlertKind kind : AlertKind::allCases) {
        if (enabled.contains(kind))
            continue;
        // Also drops a dwell in progress, so a kind that is enabled again starts counting from
        // zero.
        out.append(interrupt(kind, at));
    }
    if (!enabled.contains(AlertKind::cpu))
        m_baseline.clear();
    return out;
}

AlertEngine::Transitions AlertEngine::interrupt(AlertKind kind, const QDateTime &at)
{
    Transitions out;
    auto it = m_states.find(kind.value());
    if (it == m_states.end())
        return out;
    if (it->second.alert)
        out.append(endedInterrupted(*it->second.alert, at));
    // Erasing the whole state means the next high reading has to last the full dwell time again,
    // even if no alert was open.
    m_states.erase(it);
    return out;
}

// One step for one kind. high starts or continues the dwell, and clear ends an open alert once it
// has lasted. A reading that is neither lies between the two limits and keeps an open alert open,
// which stops it flapping around a single value. The state is worked on as a copy, so each path
// has to store it back before returning.
AlertEngine::Transitions AlertEngine::advance(AlertKind kind, const QDateTime &now, bool high,
                                              bool clear, double dwell, bool urgent,
                                              const QString &title, const QString &detail,
                                              const std::optional<QString> &subject)
{
    Transitions out;
    State state = m_states.count(kind.value()) ? m_states[kind.value()] : State{};

    if (!state.alert) {
        if (high) {
            if (!state.since)
                state.since = now;
            // Urgent readings usually have a shorter dwell, so they are timed from the first
            // urgent one. With disk space low for 20 seconds and then urgent, the alert opens
            // after 10 more seconds, not at once. If urgency passes before that, the whole high
            // period counts again.
            QDateTime start;
            if (urgent) {
                if (!state.urgentSince)
                    state.urgentSince = now;
                start = *state.urgentSince;
            } else {
                state.urgentSince.reset();
                start = *state.since;
            }
            if (DateCoding::secondsBetween(start, now) >= dwell) {
                ResourceAlert alert;
                alert.id = QUuid::createUuid();
                alert.kind = kind;
                // The start is when readings first went high, not when the dwell was completed.
                alert.started = *state.since;
                alert.updated = now;
                alert.title = title;
                alert.detail = detail;
                alert.urgent = urgent;
                alert.subjectID = subject;
                state.alert = alert;
                out.append({AlertTransition::Change::opened, alert});
            }
        } else {
            // One reading that isn't high restarts the dwell.
            state.since.reset();
            state.urgentSince.reset();
        }
        m_states[kind.value()] = state;
        return out;
    }

    ResourceAlert &alert = *state.alert;
    // An open alert only ever moves up to urgent; nothing here lowers it again. Urgency that
    // hasn't lasted long enough yet falls through to the ordinary update below.
    if (urgent && !alert.urgent) {
        if (!state.urgentSince)
            state.urgentSince = now;
        if (DateCoding::secondsBetween(*state.urgentSince, now) >= escalateAfter) {
            alert.urgent = true;
            alert.title = title;
            alert.detail = detail;
            alert.updated = now;
            // Calm counted before the escalation must not help to close the alert.
            state.clearSince.reset();
            out.append({AlertTransition::Change::escalated, alert});
            m_states[kind.value()] = state;
            return out;
        }
    } else {
        state.urgentSince.reset();
    }

    if (clear) {
        if (!state.clearSince)
            state.clearSince = now;
        if (DateCoding::secondsBetween(*state.clearSince, now) >= clearAfter) {
            // Copied first, because alert refers into the state that is replaced by an empty one.
            ResourceAlert finished = alert;
            finished.ended = now;
            out.append({AlertTransition::Change::ended, finished});
            m_states[kind.value()] = State{};
            return out;
        }
        alert.detail = QStringLiteral("Readings are quieter. Checking that it lasts.");
        alert.updated = now;
    } else {
        // Calm must be unbroken: a reading in the middle band also restarts the 30 seconds.
        state.clearSince.reset();
        if (high) {
            // The alert stays urgent after readings drop to the normal level, so the text explains
            // why.
            alert.detail = (alert.urgent && !urgent)
                ? QStringLiteral("Earlier readings needed urgent attention. ") + detail
                : detail;
        } else {
            alert.detail = QStringLiteral("Readings have eased a little.");
        }
        alert.updated = now;
    }
    m_states[kind.value()] = state;
    return out;
}

AlertEngine::Transitions AlertEngine::observe(const AlertObservation &observation,
                                              const QSet<AlertKind> &enabled, double maximumGap)
{
    const QDateTime &now = observation.date;
    Transitions out;
    // A repeated or earlier time is ignored entirely. Accepting it would give the dwell times zero
    // or negative steps.
    if (m_previous && now <= *m_previous)
        return out;
    // Nothing is known about the time in between, so it must not count towards a dwell. The
    // current reading then starts a new history.
    if (m_previous && DateCoding::secondsBetween(*m_previous, now) > maximumGap)
        out.append(reset(now));
    // Set after reset, which clears it.
    m_previous = now;
    out.append(configure(enabled, now));

    if (enabled.contains(AlertKind::disk))
        out.append(observeDisk(observation));
    if (enabled.contains(AlertKind::memory))
        out.append(observeMemory(observation));
    if (enabled.contains(AlertKind::cpu))
        out.append(observeCPU(observation));
    else
        m_baseline.clear();
    if (enabled.contains(AlertKind::growth))
        out.append(observeGrowth(observation));
    return out;
}

AlertEngine::Transitions AlertEngine::observeDisk(const AlertObservation &o)
{
    if (!o.freeDisk || !o.totalDisk || *o.totalDisk == 0 || *o.totalDisk < *o.freeDisk)
        return interrupt(AlertKind::disk, o.date);

    // Five percent of the disk, kept between 10 and 30 GiB. A 100 GiB disk gets 10 GiB, a 400 GiB
    // disk 20 GiB and a 1000 GiB disk 30 GiB. The alert clears only above 1.25 times that: 12.5,
    // 25 and 37.5 GiB.
    const double share = double(*o.totalDisk) * 0.05;
    const double limit = share < double(30 * GiB) ? std::max(share, double(10 * GiB))
                                                  : double(30 * GiB);
    const double free = double(*o.freeDisk);
    const bool urgent = *o.freeDisk < 3 * GiB;
    return advance(AlertKind::disk, o.date, free < limit, free > 1.25 * limit, urgent ? 10 : 60,
                   urgent,
                   urgent ? QStringLiteral("Your computer is nearly out of disk space")
                          : QStringLiteral("Disk space is getting tight"),
                   QStringLiteral("Free disk space has stayed low. Review development folders "
                                  "and caches in Storage."),
                   std::nullopt);
}

AlertEngine::Transitions AlertEngine::observeMemory(const AlertObservation &o)
{
    if (o.pressure == Pressure::unknown)
        return interrupt(AlertKind::memory, o.date);
    const bool critical = o.pressure == Pressure::critical;
    // high and clear are exact opposites here, so there is no middle band; only the timing in
    // advance steadies this kind.
    return advance(AlertKind::memory, o.date, o.pressure != Pressure::normal,
                   o.pressure == Pressure::normal, critical ? 10 : 30, critical,
                   critical ? QStringLiteral("Your computer is struggling for memory")
                            : QStringLiteral("Your computer is short on memory"),
                   critical ? QStringLiteral("Memory pressure has stayed critical. Check what is "
                                             "still working before you stop anything.")
                            : QStringLiteral("Memory pressure has stayed elevated. Check the "
                                             "biggest apps."),
                   std::nullopt);
}

AlertEngine::Transitions AlertEngine::observeCPU(const AlertObservation &o)
{
    const QDateTime &now = o.date;
    if (!o.cpu || !std::isfinite(*o.cpu) || *o.cpu < 0 || *o.cpu > 100) {
        // The quiet history goes too, so the threshold falls back to the default until enough new
        // readings are collected.
        m_baseline.clear();
        return interrupt(AlertKind::cpu, now);
    }
    const double reading = *o.cpu;

    QList<std::pair<QDateTime, double>> kept;
    for (const auto &entry : m_baseline) {
        if (DateCoding::secondsBetween(entry.first, now) <= baselineAge)
            kept.append(entry);
    }
    keepNewest(kept);
    m_baseline = kept;

    State &state = m_states[AlertKind::Case::cpu];
    // The threshold is fixed once a high period begins, so neither a pending nor an open alert has
    // its limit moved by old readings expiring.
    if (!state.since && !state.alert) {
        const bool valid = m_baseline.size() >= baselineMinimum
            && DateCoding::secondsBetween(m_baseline.first().first, m_baseline.last().first) >= baselineSpan;
        double threshold = defaultCPUThreshold;
        if (valid) {
            std::vector<double> values;
            for (const auto &entry : m_baseline)
                values.push_back(entry.second);
            std::sort(values.begin(), values.end());
            const double median = values[values.size() / 2];
            // Thirty points above the usual load, between 60 and 85. A median of 20 gives 60, 40
            // gives 70 and 70 gives 85. With 70, the alert clears below 55.
            threshold = std::clamp(median + 30, 60.0, defaultCPUThreshold);
        }
        state.threshold = threshold;
    }
    const double threshold = state.threshold;

    QString detail = QStringLiteral("CPU is at ") + Display::percent(reading)
        + QStringLiteral(" and has stayed high for a minute. ");
    if (threshold < defaultCPUThreshold)
        detail += QStringLiteral("It was lower earlier. ");
    detail += QStringLiteral("A build can explain this.");

    Transitions out = advance(AlertKind::cpu, now, reading >= threshold,
                              reading < threshold - 15, 60, false,
                              threshold < defaultCPUThreshold
                                  ? QStringLiteral("CPU is higher than usual")
                                  : QStringLiteral("Your computer has been working hard"),
                              detail, std::nullopt);

    // Looked up after advance, so it shows this reading's effect. Readings from a high period or
    // an open alert stay out of the baseline; otherwise lasting load would raise the threshold
    // meant to catch it.
    const State &after = m_states[AlertKind::Case::cpu];
    if (!after.since && !after.alert) {
        m_baseline.append({now, reading});
        keepNewest(m_baseline);
    }
    return out;
}

AlertEngine::Transitions AlertEngine::observeGrowth(const AlertObservation &o)
{
    const QDateTime &now = o.date;
    // Five percent of physical memory from 10 GiB up, where it equals the 512 MiB used below that,
    // so the limit doesn't jump.
    const int64_t limit = o.physical >= 10 * GiB ? int64_t(o.physical / 20) : int64_t(512 * MiB);

    std::optional<GrowthObservation> candidate;
    auto it = m_states.find(AlertKind::Case::growth);
    // An open alert stays with its process, even when another one is growing faster.
    if (it != m_states.end() && it->second.alert && it->second.alert->subjectID) {
        const QString subject = *it->second.alert->subjectID;
        for (const GrowthObservation &g : o.growth) {
            if (g.id == subject) {
                candidate = g;
                break;
            }
        }
        if (!candidate) {
            // Ended as an exit only when the list of live processes is known and lacks it.
            // Otherwise the missing reading counts as an interruption.
            if (o.liveProcessIDs && !o.liveProcessIDs->contains(subject)) {
                ResourceAlert alert = *it->second.alert;
                m_states.erase(it);
                alert.ended = now;
                alert.subjectExited = true;
                return {AlertTransition{AlertTransition::Change::ended, alert}};
            }
            return interrupt(AlertKind::growth, now);
        }
    } else {
        if (o.growth.isEmpty())
            return interrupt(AlertKind::growth, now);
        candidate = o.growth.first();
        for (const GrowthObservation &g : o.growth) {
            // Strictly greater, so the first of equal growers is kept.
            if (g.bytes > candidate->bytes)
                candidate = g;
        }
        // A different process takes the lead, so its 45 seconds start anew and don't inherit the
        // time of the previous one.
        if (it == m_states.end() || !it->second.subject || *it->second.subject != candidate->id) {
            State fresh;
            fresh.subject = candidate->id;
            m_states[AlertKind::Case::growth] = fresh;
        }
    }

    // A negative change is shown as zero, since converting it to unsigned would give a huge size.
    const QString detail = candidate->name + QStringLiteral(" has grown by ")
        + Display::bytes(uint64_t(std::max<int64_t>(candidate->bytes, 0)))
        + QStringLiteral(" in the last five minutes.");
    return advance(AlertKind::growth, now, candidate->bytes >= limit, candidate->bytes < limit / 2,
                   45, false, QStringLiteral("Memory use is growing"), detail, candidate->id);
}

} // namespace korvane
