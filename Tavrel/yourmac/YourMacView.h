#pragma once

#include "Tavrel/fixflow/BackgroundItemsCard.h"
#include "Tavrel/fixflow/EditorWindowsCard.h"
#include "Tavrel/fixflow/SystemWorkCard.h"
#include "Tavrel/fixflow/HoldCard.h"
#include "Tavrel/fixflow/KeptCopyCard.h"
#include "Tavrel/fixflow/ReceiptServices.h"
#include "Tavrel/kit/KeyedRows.h"
#include "Tavrel/kit/LiveView.h"
#include "Tavrel/kit/ThemeColor.h"
#include "Tavrel/yourmac/SetupChecklist.h"
#include "Tavrel/yourmac/ShieldStatus.h"
#include "TavrelCore/alerts/MemoryForecast.h"
#include "TavrelCore/diagnosis/FixModel.h"
#include "TavrelCore/diagnosis/MachineDiagnosis.h"
#include "TavrelCore/editor/EditorWindowsDetector.h"
#include "TavrelCore/fixes/RecoveryLedger.h"
#include "TavrelCore/sampling/Sample.h"
#include "TavrelCore/stability/BackgroundItems.h"
#include "TavrelCore/stability/StabilityIssue.h"
#include "TavrelCore/stability/SystemWork.h"
#include "TavrelCore/stability/UnexpectedRestart.h"

#include <QHash>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace korvane {

class AppModel;

// The main page: how the computer is doing, what needs attention or
// protection, what uses memory and what to do about it, then the recovery
// and summary cards. It changes nothing itself: its buttons open the rescue
// sheet, start fix-everything-safe or hand one finding to the review.
//
// A reading updates the page in place: the verdict card's figures, the
// findings' rows (kept per finding), and the other cards, each replaced only
// when what it shows changed.
class YourMacView : public LiveView {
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
        QList<StabilityIssue> stabilityIssues;
        QList<UnexpectedRestart> recentRestarts;
        QList<EditorWindow> editorWindows;
        QList<SystemActivity> systemActivities;
        QList<BackgroundItem> backgroundItems;
        SetupChecklist::State checklist;
        // Damaged files of the page's (ledger, holds, growth history) set aside.
        QList<KeptCopy> keptCopies;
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
        // Cards other pages own; null or empty when this build has none.
        std::function<QWidget *(const std::optional<Sample> &, uint64_t recoverable, std::optional<ThemeColor> tint)>
            memoryGauge;
        std::function<QWidget *()> diskHandoffCard;
        std::function<QWidget *()> processorCard;
        std::function<QWidget *()> systemServicesCard;
        std::function<QWidget *()> weekCard;
        std::function<QWidget *()> stabilityDiskHandoff;
        std::function<QDateTime()> now;
    };

    struct Source {
        std::function<State()> state;
        Actions actions;
    };

    // The page over the application's models; it follows their changes.
    explicit YourMacView(AppModel &model, QWidget *parent = nullptr);
    // The page over any source; `refreshNow()` brings it up to date.
    explicit YourMacView(Source source, QWidget *parent = nullptr);
    ~YourMacView() override;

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
    static QString findingsTitle(const QList<Finding> &ranked);
    static bool offersFixEverything(const QList<Finding> &ranked);
    // The id of the row that carries "Do this first", if any.
    static std::optional<QString> firstID(const QList<Finding> &ranked);

    // What the page remembers for cards made afresh.
    struct Memory {
        QHash<QString, bool> rowExpanded;
        bool backgroundExpanded = false;
        bool showHistory = false;
    };

    // The card shown for a kind ("verdict", "findings", "hold", ...), or null.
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
    QHash<QString, QString> m_shownKey; // card kind -> key of the card shown
    Verdict *m_verdict = nullptr;
    Findings *m_findings = nullptr;
    HoldCard::View *m_hold = nullptr;
    EditorWindowsCard::View *m_editor = nullptr;
    SystemWorkCard::View *m_systemWork = nullptr;
    QWidget *m_processor = nullptr;
    QWidget *m_restart = nullptr;
};

} // namespace korvane
