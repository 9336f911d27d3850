#pragma once

#include "core/companion/CleanupTypes.h"

#include <QWidget>

#include <optional>

class QCheckBox;
class QPushButton;

namespace korvane {

class AppModel;
class DisclosureChevron;
class KitLabel;
class Note;
class ValueText;

// One found folder on the storage page: a checkbox, its name and kind, why
// it can't be chosen now (when it can't), its details when expanded, and its
// size. Selecting goes through the model; the page owns the expanded flag.
// The row stays for its folder from reading to reading: setState() shows the
// folder's figures and state as they are now.
class CleanupRow : public QWidget {
    Q_OBJECT

public:
    CleanupRow(AppModel &model, const CleanupCandidate &item, bool expanded, QWidget *parent = nullptr);

    void setState(const CleanupCandidate &item, bool expanded);
    const CleanupCandidate &item() const { return m_item; }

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
    AppModel &m_model;
    CleanupCandidate m_item;
    QCheckBox *m_check;
    KitLabel *m_name;
    KitLabel *m_kind;
    Note *m_reason;
    QWidget *m_details;
    KitLabel *m_evidence;
    KitLabel *m_cost;
    KitLabel *m_url;
    QPushButton *m_measure;
    QPushButton *m_reveal;
    ValueText *m_size;
    DisclosureChevron *m_chevron;
};

} // namespace korvane
