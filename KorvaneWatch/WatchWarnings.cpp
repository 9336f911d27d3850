// The watcher's warnings (freeze, stability issues, the weekly summary) and
// its wake-ups of the main application.
#include "KorvaneWatch/Watch.h"

#include "KorvaneWatch/WatchGate.h"
#include "core/alerts/AutopilotWake.h"
#include "core/alerts/SharedNotices.h"
#include "core/alerts/WakeKey.h"
#include "core/alerts/WatchContract.h"
#include "core/diagnosis/Recovery.h"
#include "core/editor/EditorDetector.h"
#include "core/fixes/AutopilotEngine.h"
#include "core/fixes/AutopilotRules.h"
#include "core/fixes/RecoveryLedger.h"
#include "core/fixes/WeeklySummary.h"
#include "core/sampling/Display.h"
#include "core/stability/Heat.h"
#include "platform/ProductFolder.h"

#include <QTimeZone>

namespace korvane {

bool Watch::noticesAllowed() const
{
    return m_defaults.integerValue(WatchContract::Key::notificationStatus)
        == qint64(WatchContract::NoticePermission::allowed);
}

// A setting that was never stored counts as on.
bool Watch::shieldWarningsOn() const
{
    return m_defaults.boolValue(WatchContract::Key::shieldWarnings).value_or(true);
}

// The comparison relies on MemoryRisk being ordered by severity. An amount equal to
// namedRecoverable is not named; it has to be larger. The fixed id matters too: warnIfNeeded()
// withdraws the notice by it.
std::optional<Notice> Watch::freezeWarning(const MemoryForecast &forecast, uint64_t recoverable)
{
    if (forecast.risk < MemoryRisk::warning)
        return std::nullopt;
    Notice notice;
    notice.id = shieldID;
    notice.title = forecast.headline;
    notice.body = forecast.detail;
    if (recoverable > namedRecoverable)
        notice.body += QStringLiteral(" Korvane can free ") + Display::bytes(recoverable) + QStringLiteral(" right now.");
    else
        notice.body += QStringLiteral(" Open Korvane to see what is holding memory.");
    notice.threadId = QStringLiteral("korvane-shield");
    notice.actions = {{rescueAction, rescueTitle}};
    // The only notice that asks for attention out loud.
    notice.critical = forecast.risk == MemoryRisk::critical;
    return notice;
}

void Watch::warnIfNeeded(const MemoryForecast &forecast, const QDateTime &now)
{
    // Calm is handled before the switch and the mute are looked at, so an old warning is withdrawn
    // even while warnings are muted or turned off.
    if (forecast.risk == MemoryRisk::calm) {
        if (noticesAllowed())
            SharedNotices::shieldCalm(m_defaults);
        m_center.withdraw(shieldID);
        return;
    }
    // The middle level neither posts nor withdraws, so a warning stays up while the risk moves
    // between watch and warning, until it is calm.
    if (forecast.risk == MemoryRisk::watch)
        return;
    if (!shieldWarningsOn() || SharedSnooze::isSnoozed(m_defaults, now) || !noticesAllowed())
        return;
    if (!SharedNotices::shieldDue(forecast.risk, now, m_defaults))
        return;
    // Worked out in the same way as the amount in the menu's "Free … now…" line.
    const uint64_t recoverable = Recovery::recoverable(Recovery::rescuable(m_rescuable));
    if (const std::optional<Notice> notice = freezeWarning(forecast, recoverable))
        deliver(*notice, {true, std::nullopt});
}

// The reason arrives as an int that callers cast from AutopilotWake::Reason, and is cast back
// here. Without an openInMainApp callback the link is dropped.
void Watch::openWake(const WakeKey &key, const QDateTime &now, int reason)
{
    const QUrl link = AutopilotWake::url(key, now, std::nullopt, AutopilotWake::Reason(reason));
    // A wake link is never handed to the desktop at large: only to our program.
    if (m_services.openInMainApp)
        m_services.openInMainApp(link);
}

// Wakes the main application for a critical forecast if autopilot is armed, which an absent
// setting is not, the application is not known to be running, and freezeWakeInterval allows it.
void Watch::wakeAutopilotIfNeeded(const MemoryForecast &forecast, const QDateTime &now)
{
    if (forecast.risk != MemoryRisk::critical)
        return;
    if (!m_defaults.boolValue(WatchContract::Key::autopilotArmed).value_or(false))
        return;
    if (m_services.mainAppRunning && m_services.mainAppRunning())
        return;
    if (!WatchGate::due(now, m_lastWake, freezeWakeInterval))
        return;
    // Stamped before the key is loaded, so a failed load also waits out the interval. The other
    // two wake methods stamp once they have a key.
    m_lastWake = now;
    if (const std::optional<WakeKey> key = WakeKey::loadOrCreate(m_services.keyPath))
        openWake(*key, now, int(AutopilotWake::Reason::freeze));
}

// Wakes once for each stuck window and remembers its finding id for stuckWakeMemory. Old entries
// are dropped before the early returns, so the table is also trimmed while this is switched off or
// the main application is running.
void Watch::wakeForStuckWindowIfNeeded(const QList<Finding> &findings, const QDateTime &now)
{
    m_stuckWakes.removeIf([&](const QHash<QString, QDateTime>::iterator it) {
        const double age = WatchGate::elapsed(now, it.value());
        // A wake dated in the future (a clock set back) is forgotten too.
        return age >= stuckWakeMemory || age < -WatchGate::setBackTolerance;
    });
    if (!m_defaults.boolValue(WatchContract::Key::stuckWindowArmed).value_or(false))
        return;
    if (m_services.mainAppRunning && m_services.mainAppRunning())
        return;
    const Finding *chosen = nullptr;
    for (const Finding &finding : findings) {
        // The first finding that qualifies is taken, so a call sends at most one wake. With two
        // stuck windows, the first is remembered and the second can be chosen on a later call.
        if (finding.detectorID == EditorDetector::busyWindowID && !finding.needsConfirmation
            && !m_stuckWakes.contains(finding.id)) {
            chosen = &finding;
            break;
        }
    }
    if (!chosen)
        return;
    const std::optional<WakeKey> key = WakeKey::loadOrCreate(m_services.keyPath);
    if (!key)
        return;
    // Recorded only with a key in hand; after a failed load the same window can be tried again.
    m_stuckWakes.insert(chosen->id, now);
    openWake(*key, now, int(AutopilotWake::Reason::stuckWindow));
}

// Runs the rules here first, to avoid waking the application for nothing. The saved autopilot
// state is read after the setting, interval and running checks, and without a readable state there
// is no wake.
void Watch::wakeForRulesIfNeeded(const QList<Finding> &findings, const QDateTime &now)
{
    if (!m_defaults.boolValue(WatchContract::Key::autopilotArmed).value_or(false))
        return;
    if (!WatchGate::due(now, m_lastRulesWake, rulesWakeInterval))
        return;
    if (m_services.mainAppRunning && m_services.mainAppRunning())
        return;
    const std::optional<AutopilotState> state = AutopilotState::read(ProductFolder(m_services.productFolder));
    if (!state)
        return;
    // An empty decision leaves m_lastRulesWake untouched, so the rules are tried again on the next
    // call instead of after the interval.
    if (AutopilotEngine::decide(findings, m_history, *state, now, false).isEmpty())
        return;
    const std::optional<WakeKey> key = WakeKey::loadOrCreate(m_services.keyPath);
    if (!key)
        return;
    m_lastRulesWake = now;
    openWake(*key, now, int(AutopilotWake::Reason::rules));
}

QString Watch::issueNoticeID(const StabilityIssue &issue)
{
    return QStringLiteral("issue-") + issue.id();
}

// Low disk space leads to the storage page; other kinds of issue lead to the computer's own page.
QString Watch::issuePage(const StabilityIssue &issue)
{
    return issue.kind == StabilityKind::lowDisk ? storagePage : yourComputerPage;
}

void Watch::warnAboutIssues(const QDateTime &now)
{
    if (!shieldWarningsOn() || SharedSnooze::isSnoozed(m_defaults, now) || !noticesAllowed())
        return;
    std::vector<StabilityIssue> candidates = HeatWarning::wanted(m_issues, m_defaults);
    // A restart already announced at login is marked as said and taken out of this round, so the
    // user is not told twice. The second flag limits this to one time; later repeats are left to
    // SharedNotices::due().
    if (m_restartAnnouncedAtLogin && !m_loginRestartCounted) {
        const auto restart = std::find_if(candidates.begin(), candidates.end(), [](const StabilityIssue &issue) {
            return issue.kind == StabilityKind::repeatedRestarts;
        });
        if (restart != candidates.end()) {
            m_loginRestartCounted = true;
            // This has to be a copy: erase_if moves elements within the vector, so comparing
            // through the `restart` iterator while erasing could read a different issue.
            const StabilityIssue said = *restart;
            SharedNotices::markSaid(said, now, m_defaults);
            std::erase_if(candidates, [&](const StabilityIssue &issue) { return issue.id() == said.id(); });
        }
    }
    for (const StabilityIssue &issue : SharedNotices::due(candidates, now, m_defaults)) {
        Notice notice;
        notice.id = issueNoticeID(issue);
        notice.title = issue.headline;
        notice.body = issue.detail + QLatin1Char(' ') + issue.advice;
        notice.threadId = QStringLiteral("korvane-stability");
        deliver(notice, {false, issuePage(issue)});
    }
}

// Sends the weekly summary at most once for each due time, and only within weeklyGrace after it.
void Watch::weeklyTick(const QDateTime &now)
{
    if (!m_defaults.boolValue(QStringLiteral("weeklySummary")).value_or(true))
        return;
    if (!noticesAllowed())
        return;
    const QDateTime due = WatchContract::weeklyDue(now, QTimeZone::systemTimeZone());
    const std::optional<QDateTime> last = m_defaults.dateValue(WatchContract::Key::weeklySent);
    // A stamp at or after the due time means this one was sent: due at T and stamped at T plus
    // five minutes stops here, while last week's stamp is earlier than T and passes.
    if (last && last->isValid() && *last >= due)
        return;
    const double sinceDue = WatchGate::elapsed(now, due);
    if (sinceDue >= weeklyGrace || sinceDue < 0)
        return;
    const std::optional<QString> ledgerPath = ProductFolder(m_services.productFolder).filePath(RecoveryLedger::fileName);
    if (!ledgerPath)
        return;
    const RecoveryLedger ledger = RecoveryLedger::load(*ledgerPath, *m_services.clock);
    const std::optional<WeeklyNote::Text> text = WeeklyNote::text(ledger, now);
    // Returning before the stamp leaves the week open, so a later tick within the grace period can
    // still send once there is text.
    if (!text)
        return;
    m_defaults.setDate(WatchContract::Key::weeklySent, now);
    Notice notice;
    // Built from the due time rather than from now, so a summary has the same id however late it
    // is sent.
    notice.id = QStringLiteral("weekly-") + QString::number(due.toSecsSinceEpoch());
    notice.title = text->title;
    notice.body = text->body;
    notice.threadId = QStringLiteral("korvane-weekly");
    deliver(notice, {false, yourComputerPage});
}

} // namespace korvane
