#pragma once

#include "kit/LiveView.h"
#include "kit/VirtualRows.h"
#include "core/sampling/Workload.h"

#include <QList>
#include <QSet>
#include <QString>

class QAbstractButton;

namespace korvane {

class AppModel;
class EmptyState;
class StatusBadge;

// The card of the workloads page: the column header with the agent count,
// then one row per filtered workload with its unfolded part (folder line,
// process lines). However many workloads there are, only the lines on screen
// are made and laid out; a line in sight keeps its widget from reading to
// reading, and the unfolded set outlives the workloads that come and go.
class WorkloadList : public LiveView {
    Q_OBJECT

public:
    // The kinds of line in the list.
    enum LineKind { rowKind, folderKind, processKind, insetKind, dividerKind };

    explicit WorkloadList(AppModel &model, QWidget *parent = nullptr);
    ~WorkloadList() override;

    const QSet<QString> &expanded() const { return m_expanded; }
    // Unfolds the workload, or folds it when unfolded.
    void toggle(const QString &id);
    // The row of a workload while it is on screen (or holds the keyboard), else null.
    QAbstractButton *row(const QString &id) const;
    // The line of a process (by its identity) of an unfolded workload while on screen, else null.
    QAbstractButton *processLine(const QString &processId) const;
    // Scrolls the page to a workload's row and returns it (null when not listed).
    QAbstractButton *reveal(const QString &id);
    VirtualRows *rows() const { return m_rows; }

    // The lines shown for the workloads in order, given which are unfolded.
    static QList<VirtualRows::Line> lines(const QList<Workload> &workloads, const QSet<QString> &expanded);
    static QString lineKey(const QString &processId);

    // The workloads a reading shows while the list holds still (the pointer
    // rests on it or one of its lines has the keyboard). Those shown keep
    // their places and take the reading's figures, one that ended keeps its
    // last ones, and new ones go after them all. An unfolded workload's
    // process lines hold the same way; new ones join the end of their
    // workload at or below `anchor` (the index in `shown` of the workload
    // pointed at, -1 for none), and above it they wait, since any line added
    // there would push down what is pointed at.
    static QList<Workload> held(const QList<Workload> &shown, const QList<Workload> &fresh,
                                const QSet<QString> &expanded, qsizetype anchor);
    // Whether the list holds still now.
    bool holding() const;

protected:
    void refresh() override;
    void leaveEvent(QEvent *event) override;

private:
    QWidget *header();
    void fill(QWidget *widget, const VirtualRows::Line &line) const;
    // The index in m_workloads of the workload whose line is pointed at or
    // has the keyboard, else -1.
    qsizetype anchor() const;

    AppModel &m_model;
    StatusBadge *m_agents;
    EmptyState *m_empty;
    VirtualRows *m_rows;
    QList<Workload> m_workloads;
    // The search, filter and order the shown list was made for: a change of
    // them is the user's own and is never held back.
    QString m_madeFor;
    // Whether the shown order was held rather than the reading's own.
    bool m_held = false;
    // Identifiers stay after their workload has gone, so it unfolds again when it returns.
    QSet<QString> m_expanded;
};

} // namespace korvane
