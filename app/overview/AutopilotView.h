#pragma once

#include "app/fixflow/BudgetsSection.h"
#include "core/fixes/AutopilotRules.h"
#include "core/fixes/RecoveryLedger.h"
#include "kit/KeyedRows.h"
#include "kit/LiveView.h"

#include <QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace korvane {

class AppModel;
struct ShellServices;

// The Autopilot page: the main switch, one switch per kind of fix the
// autopilot may apply on its own, the memory budgets, and the receipts of
// its latest fixes. Built once; a reading updates the switches, the budget
// rows and the receipts in place.
class AutopilotView : public LiveView {
    Q_OBJECT

public:
    static constexpr qsizetype receiptsShown = 5;
    static inline const QString explanation = QStringLiteral(
        "Choose what Korvane may do on its own. It acts only after memory has been tight for two minutes, checks "
        "everything again first, tells you each time, and never quits an app. It only stops helpers you have already "
        "stopped yourself once, after reviewing them.");

    struct State {
        bool appAlive = true;
        AutopilotState autopilot;
        QList<Receipt> receipts;
        QMap<QString, uint64_t> footprints;
        QList<MemoryBudget> budgets;
        BudgetsSection::Delivery delivery;
    };
    struct Actions {
        std::function<void(bool)> setAutopilot;
        std::function<void(const QString &id, bool enabled)> setRule;
        BudgetsSection::Actions budgets;
    };
    struct Source {
        std::function<State()> state;
        Actions actions;
    };

    // The page over the application's models and the shell's watcher.
    AutopilotView(AppModel &model, ShellServices &services, QWidget *parent = nullptr);
    explicit AutopilotView(Source source, QWidget *parent = nullptr);

    ~AutopilotView() override;

    BudgetsSection::View *budgets() const { return m_budgets; }

    static bool mainSwitch(const State &state);
    static QList<AutopilotRule> rules(const AutopilotState &autopilot);
    static QString ruleTitle(const AutopilotRule &rule);
    static QString ruleDetail(const AutopilotRule &rule);
    // The newest autopilot receipts, newest first.
    static QList<Receipt> autopilotReceipts(const QList<Receipt> &receipts);

protected:
    void refresh() override;

private:
    Source m_source;
    class ToggleRow *m_main = nullptr;
    std::unique_ptr<KeyedRows<QString>> m_rules;
    BudgetsSection::View *m_budgets = nullptr;
    QWidget *m_receiptsHeader = nullptr;
    std::unique_ptr<KeyedRows<QString>> m_receipts;
};

} // namespace korvane
