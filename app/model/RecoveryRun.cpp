// The fix run: re-check, measure, act, measure again, and the receipt; the
// actions themselves, fix-all-safe and undo.
#include "app/model/RecoveryModel.h"

#include "app/model/AppModel.h"
#include "app/model/NetworkActivityModel.h"
#include "concurrency/OffMainThread.h"
#include "core/companion/CompanionHub.h"
#include "core/companion/CompanionInstaller.h"
#include "core/companion/OllamaClient.h"
#include "core/companion/PeerTrust.h"
#include "core/diagnosis/FixRanking.h"
#include "core/diagnosis/LinuxAppIds.h"
#include "core/diagnosis/Recovery.h"
#include "core/diagnosis/RecoveryVerifier.h"
#include "core/editor/EditorSettings.h"
#include "core/fixes/AutopilotEngine.h"
#include "core/fixes/Respawn.h"
#include "core/fixes/Termination.h"
#include "platform/AppLaunch.h"
#include "platform/AppRoots.h"
#include "platform/DateCoding.h"
#include "platform/PathText.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QUrl>

#include <QCoroFuture>

#include <algorithm>
#include <limits>

namespace korvane {

namespace {

using Phase = FixRun::Phase;
using Case = FixRun::Phase::Case;

QNetworkAccessManager &modelSession()
{
    static QNetworkAccessManager *session = new QNetworkAccessManager();
    return *session;
}

// The folder or executable an entry's program runs from.
QString appLocation(const AppLaunch::DesktopApp &app)
{
    if (app.program.isEmpty())
        return {};
    if (const auto root = AppRoots::system().outer(app.program))
        return root->path;
    return app.program;
}

QString identifierOf(const AppLaunch::DesktopApp &app)
{
    return LinuxAppIds::bundleID(app.id).value_or(app.id);
}

// The identifier the detectors know the application at `path` by; absent
// when nothing is installed there or no launcher starts it.
std::optional<QString> bundleIdentifier(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    for (const AppLaunch::DesktopApp &app : AppLaunch::desktopApps()) {
        if (appLocation(app) == path)
            return identifierOf(app);
    }
    return std::nullopt;
}

// Where the application with this identifier is installed now.
std::optional<QString> locationOf(const QString &bundleID)
{
    for (const AppLaunch::DesktopApp &app : AppLaunch::desktopApps()) {
        if (identifierOf(app) == bundleID) {
            const QString location = appLocation(app);
            if (!location.isEmpty() && QFileInfo::exists(location))
                return location;
        }
    }
    return std::nullopt;
}

bool processExists(int32_t pid)
{
    return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/") + QString::number(pid));
}

uint64_t checkedAdd(uint64_t a, uint64_t b)
{
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

} // namespace

bool RecoveryModel::fixing() const
{
    return m_run && (m_run->phase.is(Case::acting) || m_run->phase.is(Case::measuring));
}

void RecoveryModel::review(const Finding &finding)
{
    if (!m_app)
        return;
    if (finding.fix) {
        if (const auto *install = finding.fix->action.as<FixAction::InstallCompanion>()) {
            installCompanion(install->browser);
            return;
        }
    }
    m_reviewing = finding;
    publish();
}

QCoro::Task<> RecoveryModel::fix(Finding finding, bool byAutopilot, bool approve, Revalidate revalidate)
{
    QPointer<RecoveryModel> self(this);
    if (!m_app || !finding.fix)
        co_return;
    if (fixing())
        co_return;
    {
        QCoro::Task<> first = m_app->refresh();
        co_await std::move(first);
    }
    if (!self || !self->m_app)
        co_return;
    if (m_run && m_run->phase.is(Case::confirming))
        settle(*m_run);
    // Another fix started while we waited.
    if (m_run && m_run->active())
        co_return;
    const std::optional<Sample> sample = m_app->sample();
    if (!sample)
        co_return;

    std::optional<Finding> fresh;
    if (m_lastSnapshot) {
        fresh = revalidate ? revalidate(finding, *m_lastSnapshot)
                           : Recovery::revalidate(finding, *m_lastSnapshot, Recovery::detectors(finding));
    }
    if (!fresh || !fresh->fix) {
        if (byAutopilot)
            co_return;
        const Measurement before =
            RecoveryVerifier::measure(finding.fix->scope, m_processes, m_history, *sample);
        const Receipt receipt(finding, before, false, now(), std::nullopt);
        m_run = FixRun{QUuid::createUuid(), finding, receipt, now(), Phase::failed(changedSentence), std::nullopt};
        publish();
        co_return;
    }

    // Where the targets listen, so a same command elsewhere is not taken for
    // them coming back.
    fresh->targets = placed(fresh->targets);
    if (auto *terminate = std::get_if<FixAction::Terminate>(&fresh->fix->action.value))
        terminate->targets = placed(terminate->targets);
    const Fix chosen = *fresh->fix;
    const Measurement before = RecoveryVerifier::measure(chosen.scope, m_processes, m_history, *sample);
    const std::optional<Undo> undo =
        Undo::plan(*fresh, bundleIdentifier, [](const QString &path) { return AppRoots::system().name(path); });
    const Receipt receipt(*fresh, before, byAutopilot, now(), undo);
    m_run = FixRun{QUuid::createUuid(), *fresh, receipt, now(), Phase::acting(), std::nullopt};
    const QUuid runID = m_run->id;
    publish();

    QCoro::Task<Outcome> acting = perform(chosen.action);
    const Outcome outcome = co_await std::move(acting);
    if (!self || !m_run || m_run->id != runID)
        co_return;
    if (!outcome.success) {
        m_run->phase = Phase::failed(outcome.text.value_or(QString()));
        publish();
        if (byAutopilot) {
            m_run.reset();
            publish();
        }
        co_return;
    }
    m_run->note = outcome.text;
    m_run->phase = Phase::measuring();
    publish();

    QString title = chosen.label;
    if (byAutopilot) {
        AutopilotEngine::recordFire(fresh->detectorID, now(), m_autopilot);
        publish();
        saveAutopilot();
        title = QStringLiteral("Autopilot: ") + chosen.label;
    } else if (approve) {
        AutopilotEngine::recordManualApproval(*fresh, m_autopilot);
        publish();
        saveAutopilot();
    }
    if (m_app)
        m_app->addEvent(title, fresh->title, QStringLiteral("action"));
    paceRuns();
    if (!m_app)
        co_return;
    QCoro::Task<> last = m_app->refresh();
    co_await std::move(last);
}

QUuid RecoveryModel::followStop(const Finding &finding, const Measurement &before)
{
    const Receipt receipt(finding, before, false, now(), std::nullopt);
    FixRun run{QUuid::createUuid(), finding, receipt, now(), Phase::acting(), std::nullopt};
    const auto *terminate = finding.fix ? finding.fix->action.as<FixAction::Terminate>() : nullptr;
    const QList<Target> targets = terminate ? terminate->targets : QList<Target>();
    if (fixing()) {
        m_stopping.append(run);
    } else {
        if (m_run && m_run->phase.is(Case::confirming))
            settle(*m_run);
        m_run = run;
        publish();
    }
    watchStop(run.id, targets);
    return receipt.id;
}

QCoro::Task<> RecoveryModel::watchStop(QUuid runID, QList<Target> targets)
{
    QPointer<RecoveryModel> self(this);
    // The signal went out already: the run only watches them go, as the fix
    // flow's own stop does, and never signals twice.
    QFuture<TerminationReport> watching = OffMainThread::run([targets] {
        return Termination::run(
            targets, terminateTimeout, terminatePoll, [](const Target &) { return Termination::signalSent; },
            Termination::isAlive, [](double seconds) { SystemClock::shared().sleep(seconds); });
    });
    const TerminationReport report = co_await watching;
    if (!self)
        co_return;
    const std::optional<QString> failure = report.failure();
    if (m_run && m_run->id == runID) {
        if (failure) {
            m_run->phase = Phase::failed(*failure);
        } else {
            m_run->note = report.note();
            m_run->phase = Phase::measuring();
        }
        publish();
        paceRuns();
        co_return;
    }
    for (qsizetype i = 0; i < m_stopping.size(); ++i) {
        if (m_stopping[i].id != runID)
            continue;
        FixRun run = m_stopping.takeAt(i);
        // It never had a sheet: it finishes in the background, and a stop
        // that stopped nothing leaves no receipt.
        if (!failure) {
            run.note = report.note();
            run.phase = Phase::confirming();
            m_settling.append(run);
            paceRuns();
        }
        publish();
        co_return;
    }
}

std::optional<Receipt> RecoveryModel::receipt(const QUuid &id) const
{
    if (m_run && m_run->receipt.id == id)
        return m_run->receipt;
    for (const QList<FixRun> *runs : {&m_settling, &m_stopping}) {
        for (const FixRun &run : *runs) {
            if (run.receipt.id == id)
                return run.receipt;
        }
    }
    for (qsizetype i = m_ledger.receipts.size() - 1; i >= 0; --i) {
        if (m_ledger.receipts[i].id == id)
            return m_ledger.receipts[i];
    }
    return std::nullopt;
}

std::optional<QString> RecoveryModel::restarter(const ProcessRecord &process) const
{
    if (!m_lastSnapshot)
        return std::nullopt;
    const Respawn::ComingBack back = Respawn::comingBack({Target(process)}, *m_lastSnapshot);
    if (back.targets.isEmpty())
        return std::nullopt;
    return back.by.value_or(Respawn::unnamedRestarter);
}

std::optional<QList<uint16_t>> RecoveryModel::listeningPorts(const NetworkSnapshot &capture, int32_t pid)
{
    std::optional<QList<uint16_t>> ports;
    for (const ObservedSocket &socket : capture.sockets) {
        if (socket.pid != pid)
            continue;
        if (!ports)
            ports.emplace();
        const std::optional<uint16_t> port = socket.port();
        if (socket.kind == SocketKind::listening && port && !ports->contains(*port))
            ports->append(*port);
    }
    return ports;
}

QList<Target> RecoveryModel::placed(QList<Target> targets) const
{
    const std::optional<NetworkSnapshot> *capture = m_app ? &m_app->networkActivity().networkSnapshot() : nullptr;
    if (!capture || !*capture)
        return targets;
    for (Target &target : targets) {
        for (uint16_t port : listeningPorts(**capture, target.pid).value_or(QList<uint16_t>())) {
            if (!target.ports.contains(port))
                target.ports.append(port);
        }
    }
    return targets;
}

QList<ProcessRecord> RecoveryModel::cameBack(const FixRun &run) const
{
    // Only a whole capture tells which ports a new process listens on.
    const std::optional<NetworkSnapshot> *capture = m_app ? &m_app->networkActivity().networkSnapshot() : nullptr;
    RecoveryVerifier::ListeningPorts listening;
    if (capture && *capture && !(*capture)->partial)
        listening = [capture](int32_t pid) { return listeningPorts(**capture, pid); };
    return RecoveryVerifier::respawned(run.finding.targets, run.started, m_processes, AppRoots::system(), listening);
}

std::optional<Measurement> RecoveryModel::measureAfter(const FixRun &run, const Sample &sample) const
{
    if (!run.finding.fix)
        return std::nullopt;
    const MeasureScope &scope = run.finding.fix->scope;
    Measurement after = RecoveryVerifier::measure(scope, m_processes, m_history, sample);
    if (scope.as<MeasureScope::Processes>()) {
        // What came straight back under a new identity is not freed.
        uint64_t back = 0;
        for (const ProcessRecord &p : cameBack(run))
            back = checkedAdd(back, p.footprint.value_or(0));
        after.scopeBytes = checkedAdd(after.scopeBytes, back);
    }
    return after;
}

void RecoveryModel::advanceRun(const Sample &sample)
{
    // Where the scope is the stopped processes themselves, whether any came
    // back is known, not guessed from what is left.
    const auto knownCameBack = [this](const FixRun &run) -> std::optional<bool> {
        if (!run.finding.fix || !run.finding.fix->scope.as<MeasureScope::Processes>())
            return std::nullopt;
        return !cameBack(run).isEmpty();
    };
    const auto elapsed = [&sample](const FixRun &run) {
        return DateCoding::secondsBetween(run.started, sample.date);
    };
    for (qsizetype i = m_settling.size() - 1; i >= 0; --i) {
        if (elapsed(m_settling[i]) < m_settling[i].settleTime())
            continue;
        FixRun run = m_settling.takeAt(i);
        const std::optional<Measurement> after = measureAfter(run, sample);
        if (!after)
            continue;
        run.receipt.record(*after, true, knownCameBack(run));
        m_ledger.upsert(run.receipt);
        publish();
        saveLedger();
        if (run.receipt.byAutopilot)
            notifyAutopilot(run.receipt, run.finding);
    }

    if (!m_run)
        return;
    const std::optional<Measurement> after = measureAfter(*m_run, sample);
    if (!after)
        return;
    const double age = elapsed(*m_run);
    bool finished = false;
    if (m_run->phase.is(Case::confirming) && age >= m_run->settleTime()) {
        m_run->receipt.record(*after, true, knownCameBack(*m_run));
        m_run->phase = Phase::done();
        finished = true;
    } else if (m_run->phase.is(Case::measuring) && age >= FixRun::firstMeasure) {
        m_run->receipt.record(*after, false, knownCameBack(*m_run));
        m_run->phase = Phase::confirming();
    } else {
        return;
    }
    m_ledger.upsert(m_run->receipt);
    saveLedger();
    publish();
    if (finished && m_run->receipt.byAutopilot) {
        const FixRun run = *m_run;
        notifyAutopilot(run.receipt, run.finding);
        m_run.reset();
        publish();
    }
}

void RecoveryModel::settle(const FixRun &run)
{
    m_settling.append(run);
    m_run.reset();
    publish();
    paceRuns();
}

void RecoveryModel::dismissRun()
{
    if (!m_run)
        return;
    if (m_run->phase.is(Case::acting) || m_run->phase.is(Case::measuring))
        return;
    if (m_run->phase.is(Case::confirming)) {
        settle(*m_run);
        return;
    }
    m_run.reset();
    publish();
}

void RecoveryModel::saveLedger()
{
    // One writer: saves may finish in any order, the file only ever moves to
    // a newer state.
    m_ledgerWriter->submit(m_ledger);
    const std::shared_ptr<RecoveryLedger::Writer> writer = m_ledgerWriter;
    OffMainThread::run([writer] { writer->flush(); });
}

QCoro::Task<> RecoveryModel::paceRuns()
{
    // While monitoring runs, its ticks move the runs on; while it is paused
    // nothing would, so the runs take their own readings when they are due.
    if (m_pacing)
        co_return;
    m_pacing = true;
    QPointer<RecoveryModel> self(this);
    for (;;) {
        std::optional<QDateTime> due;
        const auto consider = [&due](const QDateTime &at) {
            if (!due || at < *due)
                due = at;
        };
        if (m_run && m_run->phase.is(Case::measuring))
            consider(m_run->started.addMSecs(qint64(FixRun::firstMeasure * 1000)));
        else if (m_run && m_run->phase.is(Case::confirming))
            consider(m_run->started.addMSecs(qint64(m_run->settleTime() * 1000)));
        for (const FixRun &run : m_settling)
            consider(run.started.addMSecs(qint64(run.settleTime() * 1000)));
        if (!due || !m_app)
            break;
        // At least a second between looks, so a run that cannot advance never spins.
        const double wait = std::max(1.0, double(now().msecsTo(*due)) / 1000.0 + 0.05);
        QCoro::Task<> pause = sleep(wait);
        co_await std::move(pause);
        if (!self)
            co_return;
        AppModel *app = m_app.data();
        if (!app)
            break;
        if (app->paused()) {
            QCoro::Task<> reading = app->refresh();
            co_await std::move(reading);
            if (!self)
                co_return;
        }
    }
    m_pacing = false;
}

// --- Actions ---

QCoro::Task<RecoveryModel::Outcome> RecoveryModel::perform(FixAction action)
{
    if (const auto *terminate = action.as<FixAction::Terminate>()) {
        const QList<Target> targets = terminate->targets;
        QFuture<TerminationReport> run = OffMainThread::run(
            [targets] { return Termination::run(targets, terminateTimeout, terminatePoll); });
        const TerminationReport report = co_await run;
        if (const auto failure = report.failure())
            co_return Outcome{false, *failure};
        co_return Outcome{true, report.note()};
    }
    if (const auto *quit = action.as<FixAction::QuitApp>()) {
        QCoro::Task<Outcome> task = quitApp(quit->bundlePath, quit->relaunch);
        co_return co_await std::move(task);
    }
    if (const auto *unload = action.as<FixAction::OllamaUnload>()) {
        QCoro::Task<Outcome> task = unloadModels(unload->models);
        co_return co_await std::move(task);
    }
    if (const auto *discard = action.as<FixAction::BrowserDiscard>()) {
        QCoro::Task<Outcome> task = discardTabs(discard->browser, discard->tabIDs);
        co_return co_await std::move(task);
    }
    if (const auto *settings = action.as<FixAction::EditorSettings>()) {
        const EditorSettings::ApplyResult result = EditorSettings::apply(settings->path);
        switch (result.status) {
        case EditorSettings::ApplyResult::Status::written:
            co_return Outcome{true, QStringLiteral("Settings updated. A backup is next to the file.")};
        case EditorSettings::ApplyResult::Status::failed:
            co_return Outcome{false, QStringLiteral("The settings file could not be updated: ") + result.error};
        case EditorSettings::ApplyResult::Status::unchanged:
            break;
        }
        co_return Outcome{false, QStringLiteral("The settings file changed or already has these exclusions.")};
    }
    const auto *install = action.as<FixAction::InstallCompanion>();
    const QString browser = install ? install->browser : QString();
    installCompanion(browser);
    co_return Outcome{false, QStringLiteral("Finish installing the companion in ") + browser + QLatin1Char('.')};
}

QCoro::Task<RecoveryModel::Outcome> RecoveryModel::quitApp(QString bundlePath, bool relaunch)
{
    QPointer<RecoveryModel> self(this);
    const QString bundleID = bundleIdentifier(bundlePath).value_or(QString());
    QSet<int32_t> pids;
    for (const RunningApp &app : listRunningApps()) {
        if (app.bundleID == bundleID && !app.path.isEmpty() && app.path == bundlePath)
            pids.insert(app.pid);
    }
    if (pids.isEmpty())
        co_return Outcome{false, QStringLiteral("The app is no longer running.")};
    // Closing its windows lets it ask to save; nothing is ever forced.
    if (!AppLaunch::requestClose(pids))
        co_return Outcome{false, QStringLiteral("Korvane could not ask the app to quit. Quit it yourself, "
                                                "then try again.")};
    const auto allGone = [&pids] {
        return std::none_of(pids.cbegin(), pids.cend(), processExists);
    };
    for (int i = 0; i < quitWaits && !allGone(); ++i) {
        QCoro::Task<> wait = sleep(quitWait);
        co_await std::move(wait);
        if (!self)
            co_return Outcome{false, QString()};
    }
    if (!allGone())
        co_return Outcome{false, QStringLiteral("The app didn't quit, probably because it is asking to save "
                                                "something. Finish in the app, then try again.")};
    if (relaunch) {
        QCoro::Task<> wait = sleep(reopenDelay);
        co_await std::move(wait);
        AppLaunch::open(bundlePath);
    }
    co_return Outcome{true, std::nullopt};
}

QCoro::Task<RecoveryModel::Outcome> RecoveryModel::unloadModels(QStringList models)
{
    const QString refused = QStringLiteral("Ollama did not confirm the unload.");
    if (models.isEmpty())
        co_return Outcome{false, refused};
    int unloaded = 0;
    // One after another, never in parallel.
    for (const QString &name : models) {
        QCoro::Task<std::optional<OllamaError>> request = OllamaClient::unload(name, modelSession());
        const std::optional<OllamaError> error = co_await std::move(request);
        if (!error)
            ++unloaded;
    }
    if (unloaded > 0)
        co_return Outcome{true, std::nullopt};
    co_return Outcome{false, refused};
}

QCoro::Task<RecoveryModel::Outcome> RecoveryModel::discardTabs(QString browser, QList<int64_t> tabIDs)
{
    QPointer<RecoveryModel> self(this);
    CompanionHub::DiscardResult result;
    if (m_hub) {
        auto promise = std::make_shared<QPromise<CompanionHub::DiscardResult>>();
        QFuture<CompanionHub::DiscardResult> answer = promise->future();
        promise->start();
        m_hub->discard(browser, tabIDs, discardTimeout, this, [promise](CompanionHub::DiscardResult r) {
            promise->addResult(std::move(r));
            promise->finish();
        });
        result = co_await answer;
        if (!self)
            co_return Outcome{false, QString()};
    }
    if (result.done.isEmpty())
        co_return Outcome{false, browser + QStringLiteral(" did not unload any tabs. They may be in use now.")};
    m_lastTabs.reset();
    if (!result.skipped.isEmpty())
        co_return Outcome{true, result.skipped.size() == 1
                                    ? QStringLiteral("1 tab was in use and kept.")
                                    : QString::number(result.skipped.size()) + QStringLiteral(" tabs were in use and kept.")};
    co_return Outcome{true, std::nullopt};
}

void RecoveryModel::installCompanion(const QString &browser)
{
    CompanionInstaller::installManifests(PeerTrust::installedBridgePath(), companionExtensionID,
                                         CompanionInstaller::defaultSupportDirectory(), QDir::homePath());
    QDesktopServices::openUrl(QUrl(companionStore + QStringLiteral("/detail/") + companionExtensionID));
    if (m_app)
        m_app->toasts().notify(QStringLiteral("Add Korvane Companion in ") + browser
                      + QStringLiteral(". Korvane connects automatically once it is installed."));
}

// --- Fix all safe ---

bool RecoveryModel::isRescuable(const Finding &finding)
{
    return finding.fix && finding.estimate.bytes > 0 && finding.estimate.confidence != Confidence::possible
        && !finding.fix->action.as<FixAction::InstallCompanion>();
}

bool RecoveryModel::qualifiesForFixAll(const Finding &finding)
{
    if (!isRescuable(finding) || finding.needsConfirmation)
        return false;
    const FixAction &action = finding.fix->action;
    return action.as<FixAction::Terminate>() || action.as<FixAction::OllamaUnload>()
        || action.as<FixAction::BrowserDiscard>();
}

QList<Finding> RecoveryModel::rescuable() const
{
    QList<Finding> list;
    for (const Finding &finding : m_findings) {
        if (isRescuable(finding))
            list.append(finding);
    }
    return FixRanking::ranked(list);
}

QCoro::Task<> RecoveryModel::fixAllSafe(QList<Finding> findings)
{
    QPointer<RecoveryModel> self(this);
    QStringList ids;
    for (const Finding &finding : findings)
        ids.append(finding.id);
    for (const QString &id : ids) {
        if (!self || !self->m_app)
            co_return;
        {
            QCoro::Task<> reading = m_app->refresh();
            co_await std::move(reading);
        }
        if (!self)
            co_return;
        const auto current = std::find_if(m_findings.cbegin(), m_findings.cend(),
                                          [&id](const Finding &f) { return f.id == id; });
        if (current == m_findings.cend() || !qualifiesForFixAll(*current))
            continue;
        {
            QCoro::Task<> running = fix(*current, false, false, {});
            co_await std::move(running);
        }
        if (!self)
            co_return;
        while (m_run && (m_run->phase.is(Case::acting) || m_run->phase.is(Case::measuring))) {
            QCoro::Task<> wait = sleep(fixAllPoll);
            co_await std::move(wait);
            if (!self)
                co_return;
        }
        if (m_run && m_run->phase.is(Case::failed))
            co_return;
        dismissRun();
    }
}

// --- Undo ---

std::optional<Undo> RecoveryModel::undoAvailable(const Receipt &receipt) const
{
    Receipt stored = receipt;
    for (qsizetype i = m_ledger.receipts.size() - 1; i >= 0; --i) {
        if (m_ledger.receipts[i].id == receipt.id) {
            stored = m_ledger.receipts[i];
            break;
        }
    }
    const QList<RunningApp> apps = listRunningApps();
    const auto isRunning = [&apps](const QString &path) {
        return std::any_of(apps.cbegin(), apps.cend(), [&path](const RunningApp &a) { return a.path == path; });
    };
    const auto exists = [](const QString &path) { return QFileInfo::exists(path); };
    return UndoOffer::available(stored, now(), isRunning, exists);
}

void RecoveryModel::undo(const Receipt &receipt, const Undo &undo)
{
    const auto *reopen = undo.as<Undo::ReopenApp>();
    if (!reopen)
        return;
    std::optional<QString> location;
    if (QFileInfo::exists(reopen->bundlePath))
        location = reopen->bundlePath;
    else if (reopen->bundleID)
        location = locationOf(*reopen->bundleID);
    if (!location) {
        if (m_app)
            m_app->toasts().notify(reopen->name + QStringLiteral(" is no longer on this computer."));
        return;
    }
    if (!AppLaunch::open(*location)) {
        if (m_app)
            m_app->toasts().notify(reopen->name
                          + QStringLiteral(" could not be reopened. Open it from your applications menu."));
        return;
    }
    markUndone(receipt.id);
    if (m_app)
        m_app->addEvent(QStringLiteral("Reopened ") + reopen->name, receipt.title, QStringLiteral("action"));
}

void RecoveryModel::markUndone(const QUuid &id)
{
    const QDateTime at = now();
    if (m_run && m_run->receipt.id == id)
        m_run->receipt.markUndone(at);
    for (FixRun &run : m_settling) {
        if (run.receipt.id == id)
            run.receipt.markUndone(at);
    }
    for (qsizetype i = m_ledger.receipts.size() - 1; i >= 0; --i) {
        if (m_ledger.receipts[i].id != id)
            continue;
        Receipt copy = m_ledger.receipts[i];
        copy.markUndone(at);
        m_ledger.upsert(copy);
        saveLedger();
        break;
    }
    publish();
}

} // namespace korvane
