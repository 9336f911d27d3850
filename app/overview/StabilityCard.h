#pragma once

#include "kit/KeyedRows.h"
#include "core/stability/StabilityIssue.h"
#include "core/stability/UnexpectedRestart.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;

namespace korvane {

class DisclosureChevron;
class KitLabel;

// "Stability": what threatens the computer beyond memory use, with advice,
// and behind a disclosure the unexpected restarts of the last 7 days. Kept
// across readings: one row per issue and per restart, updated in place; the
// disclosure stays as the user left it.
class StabilityCard : public QWidget {
    Q_OBJECT

public:
    static constexpr double recentSpan = 604'800; // 7 days

    struct Actions {
        // The low-disk hand-off button; null when this build has none.
        std::function<QWidget *()> diskHandoff;
        // The history was opened or closed.
        std::function<void(bool)> historyChanged;
    };

    explicit StabilityCard(Actions actions, bool showHistory = false, QWidget *parent = nullptr);
    ~StabilityCard() override;

    // `restarts` are the recent ones, as the log returns them.
    void setState(const QList<StabilityIssue> &issues, const QList<UnexpectedRestart> &restarts);

    // Whether the card has anything to show.
    static bool shows(const QList<StabilityIssue> &issues, const QList<UnexpectedRestart> &restarts);
    // A card for one reading; null with no issue and no recent restart.
    static QWidget *make(const QList<StabilityIssue> &issues, const QList<UnexpectedRestart> &restarts,
                         bool showHistory, Actions actions, QWidget *parent = nullptr);

    static QString symbol(StabilityKind kind);
    // An issue's advice as told inside Korvane: advice written for a notice
    // ("Open Korvane to see ...") starts at what to do ("See ...").
    static QString adviceInside(const QString &advice);
    static QString historyLabel(qsizetype count);
    static QString restartLine(const UnexpectedRestart &restart);

private:
    class IssueRow;
    class RestartRow;
    void setHistoryOpen(bool open);

    Actions m_actions;
    bool m_historyOpen;
    std::unique_ptr<KeyedRows<QString, QWidget>> m_issues;
    QWidget *m_issuesBox;
    QWidget *m_between;
    QAbstractButton *m_historyHeader;
    DisclosureChevron *m_chevron;
    KitLabel *m_historyLabel;
    QWidget *m_history;
    std::unique_ptr<KeyedRows<QString, QWidget>> m_restarts;
};

} // namespace korvane
