#pragma once

#include "kit/ThemeColor.h"
#include "core/diagnosis/FixModel.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QPushButton;

namespace korvane {

class DisclosureChevron;
class KitLabel;
class StatusBadge;

// One finding on the Your Computer page: what it is, what it is worth, its
// fix (which opens the review) or the steps to take by hand, and on the
// recommended row a "Do this first" badge that says why.
class FindingRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int trailingMinimum = 168;

    struct Actions {
        std::function<void(const Finding &)> review;
        // The page keeps the open state per finding across rebuilds.
        std::function<void(const QString &id, bool expanded)> expandedChanged;
    };

    FindingRow(const Finding &finding, bool first, bool fixing, bool expanded, Actions actions,
               QWidget *parent = nullptr);

    // The same finding at a new reading: its figures, texts and button
    // change in place; whether it is open stays as the user left it.
    void update(const Finding &finding, bool first, bool fixing);

    // Steps the user must follow by hand start open.
    static bool initiallyExpanded(const Finding &finding);
    static QString amount(const Finding &finding);
    static ThemeColor amountColor(const Finding &finding);
    static QString symbol(const Finding &finding);
    static QStringList stepLines(const Finding &finding);
    static QString badgeHelp(const Finding &finding);

private:
    void setExpanded(bool expanded);

    Finding m_finding;
    Actions m_actions;
    bool m_expanded = false;
    KitLabel *m_title = nullptr;
    KitLabel *m_explanation = nullptr;
    KitLabel *m_amount = nullptr;
    StatusBadge *m_badge = nullptr;
    QWidget *m_badgeBox = nullptr;
    QWidget *m_steps = nullptr;
    QWidget *m_stepsColumn = nullptr;
    QStringList m_stepLines;
    QPushButton *m_fix = nullptr;
    DisclosureChevron *m_chevron = nullptr;
    QWidget *m_noChevron = nullptr;
};

} // namespace korvane
