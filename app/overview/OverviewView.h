#pragma once

#include "app/fixflow/BackgroundItemsCard.h"
#include "app/fixflow/EditorWindowsCard.h"
#include "app/fixflow/HoldCard.h"
#include "app/fixflow/KeptCopyCard.h"
#include "app/fixflow/LedgerCard.h"
#include "app/fixflow/ReceiptServices.h"
#include "app/fixflow/SystemWorkCard.h"
#include "app/overview/SetupChecklist.h"
#include "app/overview/ShieldStatus.h"
#include "core/alerts/MemoryForecast.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/MachineDiagnosis.h"
#include "core/editor/EditorWindowsDetector.h"
#include "core/fixes/RecoveryLedger.h"
#include "core/sampling/Sample.h"
#include "core/stability/BackgroundItems.h"
#include "core/stability/StabilityIssue.h"
#include "core/stability/SystemWork.h"
#include "core/stability/UnexpectedRestart.h"
#include "kit/KeyedRows.h"
#include "kit/LiveView.h"
#include "kit/ThemeColor.h"

#include <QHash>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace korvane {

class StabilityCard;

class AppModel;
struct ShellServices;

// The main page: how the computer is doing, what needs attention or
// protection, what uses memory and what to do about it, then the recovery
// and summary cards. It changes nothing itself: its buttons open the rescue
// sheet, start fix-everything-safe or hand one finding to the review.
//
// A reading updates the page in place: every card is made once and changes
// its texts, figures and keyed rows; which cards show follows the reading.
class OverviewView : public LiveView {
    Q_OBJECT

public:
    static constexpr uint64_t bigRescue = 268'435'456; // 256 MiB
    static constexpr uint64_t byHandMinimum = 536'870'912; // 512 MiB
    static constexpr int editorActionWidth = 56;

    // Everything the page reads, taken from the models on every reading.
    struct State {
        std::optional<MachineDiagnosis> diagnosis;
        std::optional<MemoryForecast> forecast;
        QList<Finding> findings;
        QList<Finding> rescuable;
        RecoveryLedger ledger;
        qint64 scans = 0;
        bool fixing = false;
        QString memoryLabel;
        std::optional<Sample> sample;
        bool appAlive = true;
        ShieldStatus::State shield;
        QList<HeldItem> held;
        QList<HoldCandidate> holdCandidates;
        QString holdProblem;
        QList<StabilityIssue> stabilityIssues;
        QList<UnexpectedRestart> recentRestarts;
        QList<EditorWindow> editorWindows;
        QList<SystemActivity> systemActivities;
        QList<BackgroundItem> backgroundItems;
        SetupChecklist::State checklist;
        // Damaged files of the page's (ledger, holds, growth history) set aside.
        QList<KeptCopy> keptCopies;
    };

    // A card another page owns: made once, then brought up to date on every
    // reading (it hides itself while it has nothing to show).
    struct OwnedCard {
        std::function<QWidget *()> make;
        std::function<void(QWidget *)> update;
    };
    struct MemoryGaugeCard {
        std::function<QWidget *()> make;
        std::function<void(QWidget *, const std::optional<Sample> &, uint64_t recoverable, std::optional<ThemeColor> tint)>
            update;
    };

    struct Actions {
        std::function<void(const Finding &)> review;
        std::function<void(const QList<Finding> &)> fixAllSafe;
        ShieldStatus::Actions shield;
        HoldCard::Actions holds;
        KeptCopyCard::Actions keptCopies;
        ReceiptServices receipts;
        std::function<void(const QString &url)> openURL;
        std::function<void(const QString &path)> reveal;
        std::function<void()> openLoginItems;
        SetupChecklist::Actions checklist;
        // Cards other pages own; empty when this build has none.
        MemoryGaugeCard memoryGauge;
        OwnedCard diskHandoffCard;
        // Follows the model itself.
        std::function<QWidget *()> processorCard;
        OwnedCard systemServicesCard;
        OwnedCard weekCard;
        std::function<QWidget *()> stabilityDiskHandoff;
        std::function<QDateTime()> now;
    };

    struct Source {
        std::function<State()> state;
        Actions actions;
    };

    // The page over the application's models and the shell's services (the
    // watcher, the window, the standard settings); it follows the models' changes.
    OverviewView(AppModel &model, ShellServices &services, QWidget *parent = nullptr);
    // The page over any source; `refreshNow()` brings it up to date.
    explicit OverviewView(Source source, QWidget *parent = nullptr);
    ~OverviewView() override;

    // --- The page's rules ---
    static bool urgent(const State &state);
    static uint64_t rescueAmount(const State &state);
    static bool urgentRescue(const State &state);
    static bool bigRescueOffered(const State &state);
    static QString stateSymbol(const std::optional<MachineDiagnosis> &diagnosis);
    static ThemeColor stateColor(const std::optional<MachineDiagnosis> &diagnosis);
    static QString headline(const State &state);
    static QString detail(const State &state);
    static QString rescueNote(const State &state);
    static QString pressure(const std::optional<Sample> &sample);
    static QString swapIn(const State &state);
    static std::optional<QString> ledgerLine(const RecoveryLedger &ledger);
    static qreal outlineWidth(const State &state);

    static QList<Finding> actionable(const QList<Finding> &findings);
    static QList<Finding> byHand(const QList<Finding> &findings);
    // "Nothing to fix" only once the check has had its scans: while it is
    // still checking, the header says what the list is about.
    static QString findingsTitle(const QList<Finding> &ranked, bool checking);
    static bool offersFixEverything(const QList<Finding> &ranked);
    // The id of the row that carries "Do this first", if any.
    static std::optional<QString> firstID(const QList<Finding> &ranked);

    // What the page remembers for rows made again: a finding that goes and
    // comes back opens as the user left it.
    struct Memory {
        QHash<QString, bool> rowExpanded;
    };

    // The card shown for a kind ("verdict", "findings", "hold", "stuck:<finding id>", ...), or null.
    QWidget *card(const QString &kind) const;
    // The finding's row, kept from reading to reading while it is listed.
    QWidget *findingRow(const QString &id) const;

protected:
    void refresh() override;

private:
    class Verdict;
    class Findings;
    struct Slot;

    Source m_source;
    Memory m_memory;
    QVBoxLayout *m_column = nullptr;
    std::unique_ptr<KeyedRows<QString>> m_cards;
    Verdict *m_verdict = nullptr;
    Findings *m_findings = nullptr;
    KeptCopyCard::View *m_keptCopies = nullptr;
    HoldCard::View *m_hold = nullptr;
    StabilityCard *m_stability = nullptr;
    EditorWindowsCard::View *m_editor = nullptr;
    SetupChecklist *m_checklist = nullptr;
    SystemWorkCard::View *m_systemWork = nullptr;
    LedgerCard::View *m_ledger = nullptr;
    BackgroundItemsCard *m_background = nullptr;
    QWidget *m_processor = nullptr;
    QWidget *m_restart = nullptr;
    QWidget *m_disk = nullptr;
    QWidget *m_services = nullptr;
    QWidget *m_week = nullptr;
};

} // namespace korvane
