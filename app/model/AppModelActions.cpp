// What the user asks of the model: stopping a process, explanations and the
// diagnostic summary, and the before-and-after checks that follow an action.
#include "app/model/AppModel.h"

#include "app/model/DiagnosticReport.h"
#include "app/model/NetworkActivityModel.h"
#include "app/model/RecoveryModel.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/RecoveryVerifier.h"
#include "core/fixes/Respawn.h"
#include "core/fixes/Termination.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <variant>

namespace korvane {

namespace {

const QString anotherChange = QStringLiteral("Another change was made before this finished, so there is no result.");
const QString monitoringPaused = QStringLiteral("Monitoring is paused, so there is no result.");

int32_t ownPID()
{
    return int32_t(QCoreApplication::applicationPid());
}

// Why the native layer sent no signal. Its own codes read as what they mean
// here; anything else is a system error number.
QString refusal(int32_t code)
{
    switch (code) {
    case 1:
        return QStringLiteral("Not permitted");
    case 3:
        return QStringLiteral("The process is gone or is no longer the same process");
    case Termination::targetStopped:
        return QStringLiteral("The process is held");
    default:
        return QString::fromLocal8Bit(std::strerror(code));
    }
}

// The stop as a finding of its own, so the fix flow's run follows it and
// measures the process itself, before and after, as it measures every stop.
Finding stopFinding(const ProcessRecord &process, const Target &target, const QString &name)
{
    Finding finding;
    finding.id = QStringLiteral("stop.") + process.id();
    finding.detectorID = QStringLiteral("stop");
    finding.pack = Pack::core;
    finding.title = QStringLiteral("Stopped ") + name;
    finding.explanation = QStringLiteral("You asked ") + name + QStringLiteral(" to stop.");
    finding.appName = name;
    finding.targets = {target};
    finding.estimate = Estimate{target.footprint, Confidence::measured};
    finding.fix = Fix{QStringLiteral("Stop ") + name, QStringLiteral("Asks it to quit."), std::nullopt,
                      FixAction::Terminate{{target}}, MeasureScope::Processes{{process.id()}}, false};
    finding.severity = Severity::info;
    // The user confirmed it already.
    finding.needsConfirmation = true;
    return finding;
}

} // namespace

// --- Outcome checks ---

std::optional<double> AppModel::otherCPU(const std::optional<QString> &subjectID) const
{
    if (!subjectID)
        return std::nullopt;
    const int32_t own = ownPID();
    double sum = 0;
    bool any = false;
    for (const ProcessRecord &process : m_processes) {
        if (process.pid == own || !process.cpu || process.id() == *subjectID)
            continue;
        sum += *process.cpu;
        any = true;
    }
    if (!any)
        return std::nullopt;
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    return sum / double(std::max(1L, processors));
}

void AppModel::observeOutcome(const Sample &sample)
{
    if (!m_outcomeCheck)
        return;
    OutcomeCheck check = *m_outcomeCheck;
    const double maximumGap = std::max(3 * m_preferences.interval(), 30.0);
    // The check ignores readings dated before its last one; after the clock
    // was set back every reading would be, and the check would never end.
    const QDateTime &last = check.previous ? *check.previous : check.started;
    if (double(last.msecsTo(sample.date)) / 1000.0 < -clockSetBackTolerance) {
        finishOutcome(check.interrupt(sample.date, OutcomeCheck::missedText));
        return;
    }
    if (std::optional<OutcomeResult> result = check.observe(sample, otherCPU(check.subjectID), maximumGap)) {
        finishOutcome(*result);
        return;
    }
    m_outcomeCheck = std::move(check);
    Q_EMIT changed();
}

void AppModel::interruptOutcome(const QString &reason)
{
    if (!m_outcomeCheck)
        return;
    finishOutcome(m_outcomeCheck->interrupt(m_clock.now(), reason));
}

void AppModel::beginOutcome(OutcomeCheck check)
{
    interruptOutcome(anotherChange);
    m_outcomeCheck = std::move(check);
    Q_EMIT changed();
    if (m_paused)
        interruptOutcome(monitoringPaused);
}

void AppModel::finishOutcome(const OutcomeResult &result)
{
    m_outcomes.prepend(result);
    if (m_outcomes.size() > outcomesKept)
        m_outcomes.resize(outcomesKept);
    m_outcomeCheck.reset();
    Q_EMIT changed();
    addEvent(result.title(), result.action + QStringLiteral(". ") + result.detail, QStringLiteral("outcome"));
}

// --- Process actions ---

void AppModel::perform(const ActionRequest &request)
{
    if (m_actionBusy)
        return;
    if (!request.port) {
        executeAction(request);
        return;
    }
    setFlag(m_actionBusy, true);
    recheckPortAndAct(request);
}

QCoro::Task<> AppModel::recheckPortAndAct(ActionRequest request)
{
    QPointer<AppModel> self(this);
    const PortLookup::Runner runner = m_env.portRunner;
    QCoro::Task<PortLookup::Listeners> lookup =
        runner ? PortLookup::query(*request.port, runner) : PortLookup::query(*request.port);
    const PortLookup::Listeners listeners = co_await std::move(lookup);
    if (!self)
        co_return;
    if (const auto *error = std::get_if<PortLookupError>(&listeners)) {
        self->toasts().notify(errorDescription(*error));
        self->setFlag(self->m_actionBusy, false);
        co_return;
    }
    // The pid is enough here: the signal itself re-checks the whole identity.
    const auto &found = std::get<QList<PortListener>>(listeners);
    const bool stillThere = std::any_of(found.cbegin(), found.cend(), [&request](const PortListener &listener) {
        return listener.pid == request.process.pid;
    });
    if (stillThere) {
        self->executeAction(request);
        // The port page shows what listens there now.
        QCoro::Task<> recheck = self->m_networkActivity->lookupPort(*request.port);
        co_await std::move(recheck);
        if (!self)
            co_return;
    } else {
        self->toasts().notify(QStringLiteral("The service on this port changed. Check it again before choosing an action."));
    }
    self->setFlag(self->m_actionBusy, false);
}

std::optional<QString> AppModel::restartNotice(const ProcessRecord &process) const
{
    const std::optional<QString> by = m_recovery->restarter(process);
    if (!by)
        return std::nullopt;
    QString who = *by;
    if (who == Respawn::systemRestarter)
        who[0] = who[0].toUpper();
    return who + QStringLiteral(" starts this process again when it stops, so stopping it frees its memory only "
                                "until it is back.");
}

void AppModel::executeAction(const ActionRequest &request)
{
    const ProcessRecord &p = request.process;
    if (!p.canControl(uint32_t(::getuid()), ownPID())) {
        m_toasts->notify(QStringLiteral("This process is protected or belongs to another user."));
        return;
    }
    // Where it runs, so a same command started elsewhere is not taken for it
    // coming back: its folder, and the ports it was seen listening on.
    Target target = m_recovery->placed({Target(p)}).constFirst();
    if (request.port && !target.ports.contains(*request.port))
        target.ports.append(*request.port);
    // Measured on the process itself, on the reading the user acted on,
    // before the signal: a busy machine's totals would drown what it frees.
    QList<ProcessRecord> measured = m_recovery->processes();
    if (std::none_of(measured.cbegin(), measured.cend(), [&p](const ProcessRecord &r) { return r.id() == p.id(); }))
        measured.append(p);
    const std::optional<Measurement> before =
        m_sample ? std::optional(RecoveryVerifier::measure(MeasureScope::Processes{{p.id()}}, measured,
                                                           m_recovery->history(), *m_sample))
                 : std::nullopt;

    const int32_t result = Termination::signalTarget(target);
    if (result != Termination::signalSent) {
        m_toasts->notify(QStringLiteral("No action taken: ") + refusal(result)
               + QStringLiteral(". The process may have exited or changed."));
        return;
    }

    const QString name = p.displayName();
    std::optional<QUuid> receipt;
    if (before)
        receipt = m_recovery->followStop(stopFinding(p, target, name), *before);
    const OutcomeFocus focus =
        !m_sample || m_sample->pressure != Pressure::normal ? OutcomeFocus::memory : OutcomeFocus::cpu;
    const QString subject = p.id();
    const QDateTime start = m_clock.now();
    OutcomeCheck check(QStringLiteral("Asked ") + name + QStringLiteral(" to stop"), focus, start, m_history, subject,
                       otherCPU(subject));
    check.receipt = receipt;
    beginOutcome(std::move(check));
    addEvent(QStringLiteral("Stop requested"), name + QStringLiteral(". Requested by you."), QStringLiteral("action"));
    m_toasts->notify(QStringLiteral("Stop requested. The process may take time to exit, or ignore the request."));
    refresh();
}

// --- Explanation ---

void AppModel::explain()
{
    if (m_explaining || !m_sample)
        return;
    // Linux offers no on-device language model, so there is never one to ask,
    // under load or not (the heat reading is often unavailable here, which
    // would otherwise read as load for good).
    m_explanation = QStringLiteral("The on-device language model is unavailable on Linux.");
    Q_EMIT changed();
}

// --- Diagnostic summary ---

void AppModel::exportReport(const QString &destination)
{
    if (!m_sample) {
        m_toasts->notify(QStringLiteral("Korvane is still taking its first reading. Try the export again in a few seconds."));
        return;
    }
    const Sample sample = *m_sample;
    const QByteArray text =
        DiagnosticReport::text(sample, DiagnosticReport::systemVersion(), QLocale()).toUtf8();
    QSaveFile file(destination);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        m_toasts->notify(QStringLiteral("Could not save report: ") + file.errorString());
        return;
    }
    m_toasts->notify(QStringLiteral("Diagnostic summary saved as ") + QFileInfo(destination).fileName() + QStringLiteral("."));
    m_env.reveal(destination);
}

} // namespace korvane
