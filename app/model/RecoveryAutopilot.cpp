// Autopilot in the application, the background rescue after a watcher wake,
// holds, and the notices the application posts.
#include "app/model/RecoveryModel.h"

#include "app/model/AppModel.h"
#include "app/model/Page.h"
#include "core/alerts/SharedNotices.h"
#include "core/alerts/WatchContract.h"
#include "core/diagnosis/Recovery.h"
#include "core/editor/EditorDetector.h"
#include "core/fixes/AutopilotEngine.h"
#include "core/fixes/HoldTexts.h"
#include "core/fixes/HoldWatchdog.h"
#include "core/fixes/WeeklySummary.h"
#include "core/sampling/Display.h"
#include "core/stability/Heat.h"
#include "platform/DateCoding.h"
#include "platform/ProductFolder.h"
#include "platform/TextCut.h"


#include <array>

namespace korvane {

namespace {

using Case = FixRun::Phase::Case;

// Bytes in binary units: 1, 10, 50, 100 and 500 GiB. checkMilestones() walks them by a stored
// index, so they must stay in rising order, and a value put in the middle would shift what an
// already stored index means.
constexpr std::array<uint64_t, RecoveryModel::milestoneCount> milestones{
    1ULL << 30, 10ULL << 30, 50ULL << 30, 100ULL << 30, 500ULL << 30};

QString cut(const QString &text, qsizetype length)
{
    return TextCut::leadingCharacters(text, length);
}

} // namespace

// --- Autopilot ---

QCoro::Task<> RecoveryModel::runAutopilot(QDateTime now)
{
    // Together with the next check this keeps Autopilot to one fix at a time, and keeps it from
    // starting while another run, by whomever it was asked for, is active.
    if (!m_app || m_autopilotBusy)
        co_return;
    if (m_run && m_run->active())
        co_return;
    // Works out whether this counts as an emergency. Inside the window opened by a wake for the
    // rules, it does whatever the rescue setting says. Otherwise the rescue setting must be on,
    // and either the window is open or the forecast is critical. So with rescue off, a critical
    // forecast alone is no emergency.
    const bool window = m_emergencyUntil && now < *m_emergencyUntil;
    bool emergency = false;
    if (window && m_wokenForRules)
        emergency = true;
    else
        emergency = m_shieldRescue && (window || (m_forecast && m_forecast->risk == MemoryRisk::critical));
    const QList<Finding> allowed = AutopilotEngine::decide(m_findings, m_history, m_autopilot, now, emergency);
    if (allowed.isEmpty())
        co_return;
    // Set before the fix starts, because readings that come while it runs call this method again
    // and must be turned away at the top.
    m_autopilotBusy = true;
    // The fix runs on its own; later readings keep coming meanwhile.
    QPointer<RecoveryModel> self(this);
    // Only the first allowed finding is fixed in one call; the others have to be allowed again by
    // a later one.
    const Finding finding = allowed.first();
    // The model and the finding are passed as arguments, not captured: a coroutine keeps its
    // parameters in its own frame, while the captures of this temporary lambda would be gone after
    // its first suspension. The guarded pointer is checked after the wait because the model may
    // have been destroyed meanwhile, and then there is no busy flag left to clear.
    [](QPointer<RecoveryModel> model, Finding chosen) -> QCoro::Task<> {
        QCoro::Task<> running = model->fix(chosen, true, true, {});
        co_await std::move(running);
        if (model)
            model->m_autopilotBusy = false;
    }(self, finding);
}

void RecoveryModel::setAutopilot(bool on)
{
    if (!m_app)
        return;
    m_autopilot.paused = !on;
    publish();
    saveAutopilot();
}

void RecoveryModel::setRule(const QString &id, bool enabled)
{
    if (!m_app)
        return;
    const auto rule = std::find_if(m_autopilot.rules.begin(), m_autopilot.rules.end(),
                                   [&id](const AutopilotRule &r) { return r.id == id; });
    // An unknown id changes nothing and causes neither a publish nor a save.
    if (rule == m_autopilot.rules.end())
        return;
    rule->enabled = enabled;
    publish();
    saveAutopilot();
    if (enabled) {
        rule->approvedAt = now();
        publish();
        saveAutopilot();
    }
}

void RecoveryModel::saveAutopilot()
{
    // A failure is not reported: the next change writes the whole state again.
    m_autopilot.save(ProductFolder(m_env.productFolder, *m_env.clock), now());
}

void RecoveryModel::publishAutopilotArmed()
{
    if (!m_app)
        return;
    // Two flags are left in the shared settings for the watcher. The general one needs Autopilot
    // running, the rescue setting on and at least one enabled rule. The one for a stuck window
    // needs Autopilot running and that one rule enabled, so it can be on while the rescue setting
    // is off.
    const bool running = !m_autopilot.paused;
    const bool anyEnabled = std::any_of(m_autopilot.rules.cbegin(), m_autopilot.rules.cend(),
                                        [](const AutopilotRule &r) { return r.enabled; });
    const QString busyWindow = EditorDetector::busyWindowID;
    const auto stuck = std::find_if(m_autopilot.rules.cbegin(), m_autopilot.rules.cend(),
                                    [&busyWindow](const AutopilotRule &r) { return r.id == busyWindow; });
    const bool armed = running && m_shieldRescue && anyEnabled;
    const bool stuckArmed = running && stuck != m_autopilot.rules.cend() && stuck->enabled;
    SettingsStore &defaults = *m_env.defaults;
    for (const auto &[key, value] : {std::pair{WatchContract::Key::autopilotArmed, armed},
                                     std::pair{WatchContract::Key::stuckWindowArmed, stuckArmed}}) {
        // Writes only a real change. A key that was never stored differs from false as well, so
        // the first call writes both flags even when both are off.
        if (defaults.boolValue(key) != std::optional(value))
            defaults.setBool(key, value);
    }
}

void RecoveryModel::notifyAutopilot(const Receipt &receipt, const Finding &finding)
{
    // A fix for a busy CPU frees no memory worth naming, so it gets a text of its own instead of a
    // byte count.
    const bool cpuFix = AutopilotEngine::cpuRules().contains(finding.detectorID);
    QString title;
    QString body;
    if (cpuFix) {
        title = QStringLiteral("Autopilot restarted a stuck ") + finding.appName + QStringLiteral(" window");
        body = QStringLiteral("It had kept a CPU core busy for a long time while nobody was using it. "
                              "Nothing was closed: ")
            + finding.appName + QStringLiteral(" starts fresh extensions the next time you use that window.");
    } else {
        title = QStringLiteral("Autopilot freed ") + Display::bytes(receipt.freedBytes);
        body = receipt.outcome;
    }
    if (watcherOnDuty()) {
        QMap<QString, QString> fields{{QStringLiteral("freed"), QString::number(receipt.freedBytes)},
                                      {QStringLiteral("outcome"), cut(body, watcherBodyLength)},
                                      {QStringLiteral("acted"), QStringLiteral("1")}};
        // Only the CPU text sends its title along; for a memory fix the watcher gets the freed
        // bytes and the outcome.
        if (cpuFix)
            fields.insert(QStringLiteral("title"), cut(title, watcherTitleLength));
        postSigned(WatchContract::autopilotFinished, fields);
        return;
    }
    deliverNotice(QStringLiteral("autopilot-") + receipt.id.toString(QUuid::WithoutBraces).toUpper(), title, body,
                  QStringLiteral("korvane-autopilot"), rawValue(Page::autopilot));
}

void RecoveryModel::deliverNotice(const QString &id, const QString &title, const QString &body,
                                  const QString &thread, const QString &page)
{
    // One of the two posts the notice, never both: the watcher when it is on duty, else the
    // application itself if it may show notifications. The texts are cut to the watcher's limits
    // only on the way to the watcher. With the watcher off duty and notifications not allowed, the
    // notice is dropped without a word to the caller.
    if (watcherOnDuty()) {
        postSigned(WatchContract::postNotice, {{QStringLiteral("id"), cut(id, watcherIDLength)},
                                               {QStringLiteral("title"), cut(title, watcherTitleLength)},
                                               {QStringLiteral("body"), cut(body, watcherBodyLength)},
                                               {QStringLiteral("thread"), thread},
                                               {QStringLiteral("page"), page}});
        return;
    }
    if (!m_app || !appNotificationsAllowed())
        return;
    m_app->alerts().notificationService().deliverNotice(Notice{id, title, body, thread, {}, false}, page);
}

// --- Background rescue ---

void RecoveryModel::startBackgroundRescue(AutopilotWake::Reason reason)
{
    // A second wake during a rescue is ignored: it neither extends the emergency window nor
    // changes the reason. watchRescue() clears the flag once its watch ends.
    if (m_backgroundRescue)
        return;
    m_backgroundRescue = true;
    const QDateTime current = now();
    // A wake for a stuck window opens no emergency window, since a busy editor window is no
    // shortage of memory. The constant is in seconds, and addMSecs() wants milliseconds.
    if (reason != AutopilotWake::Reason::stuckWindow)
        m_emergencyUntil = current.addMSecs(qint64(emergencyWindow * 1000));
    m_wokenForRules = reason == AutopilotWake::Reason::rules;
    bool quit = false;
    if (AppModel *app = m_app.data()) {
        // Decides whether the application may quit after the rescue. It may if an earlier wake
        // launched it, or if it started less than launchedForWake seconds before this wake and so
        // counts as launched by it. In the second case the activation mark is cleared, so that
        // only a later activation by the user keeps the application open.
        if (app->wakeLaunchedApp()) {
            quit = true;
        } else if (DateCoding::secondsBetween(app->launchedAt(), current) < launchedForWake) {
            app->setWakeLaunchedApp(true);
            app->setUserActivated(false);
            quit = true;
        }
    }
    watchRescue(quit);
}

QCoro::Task<> RecoveryModel::watchRescue(bool quit)
{
    // The model can be destroyed during any wait, so this pointer is checked after each co_await
    // before a member is touched.
    QPointer<RecoveryModel> self(this);
    const QDateTime start = now();
    bool acted = false;
    while (DateCoding::secondsBetween(start, now()) < rescueWatchLimit) {
        QCoro::Task<> pause = sleep(rescueCheck);
        co_await std::move(pause);
        if (!self)
            co_return;
        // Watches the run that Autopilot starts from the readings; nothing is fixed here. Once
        // such a run has been seen, the watch ends when it is past acting and measuring. If none
        // has been seen and no other run is there, it gives up after rescueNoFixLimit seconds. The
        // outer limit ends the watch in every other case.
        if (m_run && m_run->receipt.byAutopilot) {
            acted = true;
            if (!(m_run->phase.is(Case::acting) || m_run->phase.is(Case::measuring)))
                break;
        } else if (!acted && DateCoding::secondsBetween(start, now()) > rescueNoFixLimit && !m_run) {
            break;
        }
    }
    // Cleared before the delays below, so the emergency ends with the watch and a new wake can
    // start a rescue of its own while this one is waiting to quit.
    m_emergencyUntil.reset();
    m_wokenForRules = false;
    m_backgroundRescue = false;
    // Tells the watcher that its wake led to no fix. When a fix was seen, this message isn't sent
    // from here.
    if (!acted)
        postSigned(WatchContract::autopilotFinished, {{QStringLiteral("acted"), QStringLiteral("0")}});
    // Asked here and again just before quitting, because the user may bring the application to the
    // front during the waits.
    if (!quitAllowed(quit))
        co_return;
    {
        QCoro::Task<> delay = sleep(acted ? quitDelayAfterFix : quitDelay);
        co_await std::move(delay);
        if (!self)
            co_return;
    }
    // An autopilot fix still settling (a restart confirms only after 120 s)
    // must finish its receipt before the application goes.
    const auto autopilotSettling = [this] {
        // Looks at both places where an Autopilot run can be: the current run while it is active,
        // and the list of runs still settling.
        if (m_run && m_run->receipt.byAutopilot && m_run->active())
            return true;
        return std::any_of(m_settling.cbegin(), m_settling.cend(),
                           [](const FixRun &run) { return run.receipt.byAutopilot; });
    };
    // A new rescue ends this wait, and the check below then leaves the application running: the
    // new rescue's own watch decides about quitting.
    while (autopilotSettling() && !m_backgroundRescue) {
        QCoro::Task<> wait = sleep(rescueCheck);
        co_await std::move(wait);
        if (!self)
            co_return;
    }
    if (quitAllowed(quit) && !m_backgroundRescue)
        m_env.terminateApplication();
}

bool RecoveryModel::quitAllowed(bool quitFlag) const
{
    if (!quitFlag)
        return false;
    const AppModel *app = m_app.data();
    if (!app || app->userActivated())
        return false;
    if (m_env.applicationInFront())
        return false;
    // The application goes only while the watcher is installed, enabled and running; otherwise
    // nobody would be left to watch the machine.
    const WatcherControl *watcher = m_env.watcher;
    return watcher && watcher->installed() && watcher->enabled() && watcher->running();
}

// --- Holds ---

void RecoveryModel::hold(const HoldCandidate &candidate)
{
    const QDateTime current = now();
    QPointer<RecoveryModel> self(this);
    // Taken off the list at once, before the worker answers, so the same process can't be offered
    // for a second hold meanwhile.
    m_holdCandidates.removeIf([&candidate](const HoldCandidate &c) { return c.id == candidate.id; });
    m_holdWorker->run<HoldBookUpdate<bool>>(
        [candidate, current](const QString &path, QDeadlineTimer lockDeadline, const HoldBook::StopFn &) {
            // This function works on copies of the candidate and the time and doesn't touch the
            // model, so it doesn't depend on the model still being alive.
            return HoldBook::holdRecorded(path, candidate, current, holdDuration,
                                          HoldBook::defaultWatchdog(current), Hold::signal,
                                          HoldBook::defaultCancel(), lockDeadline);
        },
        [self, candidate](const HoldBookUpdate<bool> &update) {
            if (!self)
                return;
            if (update.result) {
                self->m_holdProblem.clear();
                if (self->m_app)
                    self->m_app->toasts().notify(HoldCopy::held(candidate));
            } else {
                // Told where it was asked for (the hold card) and as a message.
                self->m_holdProblem = HoldCopy::holdFailed(candidate.label, update.error);
                if (self->m_app)
                    self->m_app->toasts().notify(self->m_holdProblem);
            }
            self->tookHolds(update);
            // Removed a second time because a reading that came while the worker was busy may have
            // rebuilt the candidates from a list of held items that lacked this one. After a
            // failure it can come back with the next reading.
            self->m_holdCandidates.removeIf([&candidate](const HoldCandidate &c) { return c.id == candidate.id; });
            self->publish();
            self->postSettingsChanged();
        });
    publish();
}

void RecoveryModel::resumeHold(const QString &id)
{
    // An id that isn't among the held items is still passed on, and then stands in for the label
    // in a failure message.
    QString label = id;
    for (const HeldItem &item : std::as_const(m_holds.items)) {
        if (item.id == id)
            label = item.label;
    }
    changeHolds(HoldWorker::resumeOne(id), label);
}

void RecoveryModel::resumeAllHolds()
{
    changeHolds(&HoldWorker::resumeAll, QStringLiteral("the held processes"));
}

void RecoveryModel::changeHolds(HoldWorker::Change change, const QString &label)
{
    QPointer<RecoveryModel> self(this);
    m_holdWorker->run<HoldBookUpdate<bool>>(std::move(change), [self, label](const HoldBookUpdate<bool> &update) {
        if (!self)
            return;
        // Success needs all three: the change ran, it returned true and it left no error. Anything
        // else is shown both as the hold problem and as a message, while a success only clears the
        // old problem.
        if (update.ran && update.result && update.error.isEmpty()) {
            self->m_holdProblem.clear();
        } else {
            self->m_holdProblem = HoldCopy::resumeFailed(label, update.error);
            if (self->m_app)
                self->m_app->toasts().notify(self->m_holdProblem);
        }
        self->tookHolds(update);
        self->publish();
        self->postSettingsChanged();
    });
}

void RecoveryModel::refreshHolds(const SnapshotFacts &facts)
{
    const Snapshot &snapshot = facts.snapshot();
    resumeKeptCopies();
    // The candidates follow each reading at once; what is held follows when
    // the book's change is back.
    m_holdCandidates = Hold::candidates(facts, m_holds.heldIDs(), Hold::minimumBytes);
    // A copy is kept because the refresh may finish after these facts are gone, and it needs a
    // snapshot to rebuild the candidates from.
    m_latestHoldSnapshot = std::make_shared<const Snapshot>(snapshot);
    // Stored before the check below, so a change already waiting picks up this time when it
    // starts.
    m_holdRefreshAt->store(snapshot.now.toMSecsSinceEpoch());
    // One change waiting at a time: a reading that comes while it waits is
    // served by it (it reads the newest time when it starts), and one that
    // comes while it runs by another right after it.
    const bool nothingHeld = m_emptyHoldBook && AtomicFile::stamp(m_holdWorker->path()) == *m_emptyHoldBook;
    if (!m_holdRefreshQueued && !nothingHeld)
        startHoldRefresh();
}

void RecoveryModel::startHoldRefresh()
{
    m_holdRefreshQueued = true;
    ++m_holdRefreshes;
    QPointer<RecoveryModel> self(this);
    struct Refresh {
        HoldBookUpdate<QList<HeldItem>> update;
        qint64 msecs = 0;
        // The book before it was read: a write after this is a newer book.
        std::optional<AtomicFile::Stamp> before;
    };
    m_holdWorker->run<Refresh>(
        [latest = m_holdRefreshAt](const QString &path, QDeadlineTimer lockDeadline, const HoldBook::StopFn &stop) {
            // Read when the work starts, not when it was queued, and returned with the result so
            // the callback can tell which time was served.
            const qint64 msecs = latest->load();
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
            std::optional<AtomicFile::Stamp> before = AtomicFile::stamp(path);
            return Refresh{HoldBook::updateBefore(path, lockDeadline,
                                                  [&](HoldBook &book) {
                                                      return book.resumeExpired(at, Hold::signal, Hold::stillFrozen,
                                                                                HoldBook::defaultCancel(), stop);
                                                  }),
                           msecs, before};
        },
        [self](const Refresh &refresh) {
            if (!self)
                return;
            const HoldBookUpdate<QList<HeldItem>> &update = refresh.update;
            // Cleared before anything else, because startHoldRefresh() may be called again below
            // and sets it anew.
            self->m_holdRefreshQueued = false;
            if (!update.result.isEmpty() && self->m_app)
                self->m_app->toasts().notify(HoldCopy::resumedTitle(update.result) + QStringLiteral(". ")
                                    + HoldCopy::resumedBody(update.result));
            const HoldBook before = self->m_holds;
            self->tookHolds(update);
            // Notes the book as empty only after a clean pass: it ran, nothing is held, no file
            // was moved aside and there was no error. The stamp is the one from before the read,
            // so a write that slipped in between makes the next comparison differ, at the cost of
            // one extra refresh.
            if (update.ran && update.book.items.isEmpty() && !update.movedAside && update.error.isEmpty())
                self->m_emptyHoldBook = refresh.before;
            // A newer reading came while it ran: its time is served too.
            if (self->m_holdRefreshAt->load() > refresh.msecs)
                self->startHoldRefresh();
            // The reading published already: only a change of what is held is news.
            if (self->m_holds == before && !update.movedAside)
                return;
            // The candidates made with the reading still counted the old holds, so they are made
            // again from the same snapshot with the new ones.
            if (self->m_latestHoldSnapshot)
                self->m_holdCandidates = Hold::candidates(*self->m_latestHoldSnapshot, self->m_holds.heldIDs(),
                                                          Hold::minimumBytes);
            self->publish();
        });
}

// --- Notices ---

QCoro::Task<> RecoveryModel::shieldTick(QDateTime now)
{
    if (!m_app || !m_forecast)
        co_return;
    const MemoryRisk risk = m_forecast->risk;
    const bool onDuty = watcherOnDuty();
    // Calm takes back a warning that is still showing, whoever is on duty, but the shared record
    // is reset only when the watcher isn't on duty. The level "watch" below does neither: it sends
    // no warning and leaves an earlier one in place.
    if (risk == MemoryRisk::calm) {
        if (!onDuty)
            SharedNotices::shieldCalm(*m_env.defaults);
        if (DesktopNotifications *centre = noticeCenter())
            centre->withdraw(AlertNotifications::shieldID);
        co_return;
    }
    if (risk == MemoryRisk::watch)
        co_return;
    if (onDuty || !m_shieldWarnings || m_app->paused() || m_app->alerts().alertSnoozed() || !appNotificationsAllowed())
        co_return;
    // Asked last, after every reason to stay quiet, so a tick held back by a pause or a mute never
    // reaches the shared record.
    if (!SharedNotices::shieldDue(risk, now, *m_env.defaults))
        co_return;
    const uint64_t recoverable = Recovery::recoverable(Recovery::rescuable(m_findings));
    QString body = m_forecast->detail;
    // Names a figure only when more than shieldQuietRecoverable bytes could be freed; at or below
    // that the text just points to the application.
    if (recoverable <= shieldQuietRecoverable)
        body += QStringLiteral(" Open Korvane to see what is holding memory.");
    else
        body += QStringLiteral(" Korvane can free ") + Display::bytes(recoverable) + QStringLiteral(" right now.");
    m_app->alerts().notificationService().deliverShield(m_forecast->headline, body, risk == MemoryRisk::critical);
}

QCoro::Task<> RecoveryModel::issueTick(QList<StabilityIssue> issues, QDateTime now)
{
    if (!m_app)
        co_return;
    if (watcherOnDuty() || !m_shieldWarnings || m_app->paused() || m_app->alerts().alertSnoozed() || !appNotificationsAllowed())
        co_return;
    // Two filters in turn: first the issues the user's settings want to hear of, then those the
    // shared record says are due now.
    const std::vector<StabilityIssue> wanted = HeatWarning::wanted(issues, *m_env.defaults);
    const std::vector<StabilityIssue> due = SharedNotices::due(wanted, now, *m_env.defaults);
    for (const StabilityIssue &issue : due) {
        if (!m_app)
            co_return;
        m_app->alerts().notificationService().deliverIssue(issue);
    }
}

void RecoveryModel::weeklyTick(const QDateTime &now)
{
    if (!m_weeklySummary || watcherOnDuty())
        return;
    if (m_ledger.fixes < 1)
        return;
    const QDateTime due = WatchContract::weeklyDue(now, QTimeZone::systemTimeZone());
    // A summary never sent counts as sent a century before 1970, which is earlier than any due
    // time, so the first one isn't taken as done.
    const QDateTime sent = m_env.defaults->dateValue(WatchContract::Key::weeklySent)
                               .value_or(QDateTime::fromSecsSinceEpoch(0, Qt::UTC).addYears(-100));
    // Sends at most once for each due time, and only within weeklyGrace seconds after it. An
    // application opened later than that skips the week rather than posting an old summary.
    if (!(sent < due) || DateCoding::secondsBetween(due, now) >= weeklyGrace)
        return;
    const std::optional<WeeklyNote::Text> text = WeeklyNote::text(m_ledger, now);
    if (!text)
        return;
    // Recorded only once there is a text. While there is none, later ticks try again until the
    // grace time is over.
    m_env.defaults->setDate(WatchContract::Key::weeklySent, now);
    deliverNotice(QStringLiteral("weekly-") + QString::number(due.toSecsSinceEpoch()), text->title, text->body,
                  QStringLiteral("korvane-weekly"), rawValue(Page::overview));
}

void RecoveryModel::checkMilestones()
{
    const qint64 stored = m_env.defaults->integerValue(Key::milestonesReached).value_or(0);
    // The stored number counts the milestones passed and is also the index of the next one. A
    // negative value is treated as 0, so it can't index before the array.
    const qint64 index = std::max<qint64>(stored, 0);
    if (index >= milestoneCount)
        return;
    const uint64_t threshold = milestones[size_t(index)];
    if (m_ledger.lifetimeFreed < threshold)
        return;
    // Moves one step for each call. With 60 GiB freed and nothing stored, three calls take the
    // count to 3 and the fourth stops at 100 GiB. The first step, from 0, is recorded without a
    // notice; the next two announce 10 and 50 GiB.
    m_env.defaults->setInteger(Key::milestonesReached, index + 1);
    if (stored > 0)
        deliverNotice(QStringLiteral("milestone-") + QString::number(index),
                      QStringLiteral("Korvane has freed ") + Display::bytes(threshold),
                      QStringLiteral("Across ") + Display::count(m_ledger.fixes, QStringLiteral("fix"), QStringLiteral("fixes"))
                          + QLatin1Char('.'),
                      QStringLiteral("korvane-autopilot"), rawValue(Page::overview));
}

} // namespace korvane
