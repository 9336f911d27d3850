#pragma once

#include "kit/KeyedRows.h"
#include "core/stability/MemoryBudgets.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace korvane {

class Note;

// "Memory budgets": the apps using much memory now and every app with a
// budget, each with a menu of preset limits, and a hint when the warnings
// would not reach the user.
class BudgetsSection {
public:
    static constexpr uint64_t heavy = 524'288'000; // 500 MiB
    static constexpr qsizetype heavyShown = 8;
    static constexpr int valueWidth = 88;
    static constexpr int menuWidth = 180;

    static const QList<uint64_t> &presets();

    struct Row {
        QString app;
        uint64_t footprint = 0;
        friend bool operator==(const Row &, const Row &) = default;
    };

    // Where the warnings stand.
    struct Delivery {
        bool shieldWarnings = true;
        bool warningsAllowed = false;
        bool watcherInstalled = false;
        bool watcherEnabled = false;
        bool watcherRunning = false;
    };
    enum class Hint { none, warningsOff, watcherMissing };
    enum class HintButton { none, turnOnWarnings, startWatch, turnOnWatch };

    struct Actions {
        // The whole new list; every choice assigns it, even unchanged.
        std::function<void(const QList<MemoryBudget> &)> setBudgets;
        std::function<void()> enableWarnings;
        std::function<void()> turnOnWatch;
    };

    class View;
    static View *make(const QMap<QString, uint64_t> &footprints, const QList<MemoryBudget> &budgets,
                      const Delivery &delivery, Actions actions, QWidget *parent = nullptr);

    static QList<Row> rows(const QMap<QString, uint64_t> &footprints, const QList<MemoryBudget> &budgets);
    // The menu's selection: the app's first budget, 0 for none.
    static uint64_t selection(const QString &app, const QList<MemoryBudget> &budgets);
    // The budgets after choosing `value` for `app`, as the one or two
    // assignments that make it: removal first, then the new budget.
    static QList<QList<MemoryBudget>> choose(const QString &app, uint64_t value, const QList<MemoryBudget> &budgets);
    static Hint hint(const QList<MemoryBudget> &budgets, const Delivery &delivery);
    static HintButton hintButton(const Delivery &delivery);
    static QString menuTitle(uint64_t value);
};

// The section as shown: one row per app, kept by the app's name, so a
// budget menu the user opened stays open across readings.
class BudgetsSection::View : public QWidget {
public:
    View(Actions actions, QWidget *parent = nullptr);
    ~View() override;
    void setState(const QMap<QString, uint64_t> &footprints, const QList<MemoryBudget> &budgets,
                  const Delivery &delivery);
    // The row of an app, or null.
    QWidget *row(const QString &app) const;

private:
    class AppRow;
    Actions m_actions;
    QList<MemoryBudget> m_budgets;
    std::unique_ptr<KeyedRows<QString, QWidget>> m_rows;
    QWidget *m_rowsBox = nullptr;
    QWidget *m_empty = nullptr;
    QWidget *m_hintDivider = nullptr;
    QWidget *m_hint = nullptr;
    Note *m_hintNote = nullptr;
    QPushButton *m_hintButton = nullptr;
    HintButton m_hintAction = HintButton::none;
};

} // namespace korvane
