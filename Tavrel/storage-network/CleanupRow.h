#pragma once

#include "TavrelCore/companion/CleanupTypes.h"

#include <QWidget>

#include <optional>

class QCheckBox;
class QPushButton;

namespace korvane {

class AppModel;
class DisclosureChevron;

// One found folder on the storage page: a checkbox, its name and kind, why
// it can't be chosen now (when it can't), its details when expanded, and its
// size. Selecting goes through the model; the page owns the expanded flag.
class CleanupRow : public QWidget {
    Q_OBJECT

public:
    CleanupRow(AppModel &model, const CleanupCandidate &item, bool expanded, QWidget *parent = nullptr);

    // "At least 3 GB" for a folder not fully measured, else its size.
    static QString sizeText(const CleanupCandidate &item);
    // "Build cache · Modified 3 Dec 2026"
    static QString kindLine(const CleanupCandidate &item, const QLocale &locale);
    // Turns a folder's selection on or off; refuses a 21st with a notice.
    static void select(AppModel &model, const CleanupCandidate &item, bool on);
    // The checkbox can change: always to clear a selected row, to select
    // only a row without a reason, never while a move runs.
    static bool checkable(bool moving, bool selected, bool hasReason);

    QCheckBox *checkBox() const { return m_check; }
    QPushButton *measureButton() const { return m_measure; }
    QPushButton *revealButton() const { return m_reveal; }
    DisclosureChevron *chevron() const { return m_chevron; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    QCheckBox *m_check;
    QPushButton *m_measure = nullptr;
    QPushButton *m_reveal;
    DisclosureChevron *m_chevron;
};

} // namespace korvane
