#pragma once

#include "core/sampling/ProcessRecord.h"
#include "core/sampling/Workload.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

class QPushButton;

namespace korvane {

class AppModel;
class SearchField;
class WorkloadList;

// The "Apps & projects" page: the machine's workloads with their memory,
// CPU and process counts, narrowed by a search and a developer filter,
// ordered by memory or CPU, each unfolding into its folder and processes.
// The filter, the search and the order belong to the model; the page keeps
// only which workloads are unfolded.
class WorkloadsView : public QWidget {
    Q_OBJECT

public:
    // Column widths shared by the header, the workload rows and the process lines.
    static constexpr int memoryColumn = 96;
    static constexpr int cpuColumn = 72;
    static constexpr int countColumn = 88;
    static constexpr int chevronColumn = 20;
    // A process shows its growth only above this (128 MiB).
    static constexpr int64_t growthShown = 134'217'728;

    explicit WorkloadsView(AppModel &model, QWidget *parent = nullptr);

    const QSet<QString> &expanded() const;
    SearchField *searchField() const { return m_search; }
    QPushButton *developerToggle() const { return m_developers; }
    QPushButton *memoryOrder() const { return m_memory; }
    QPushButton *cpuOrder() const { return m_cpu; }
    WorkloadList *list() const { return m_list; }

    // "1 agent process", "3 agent processes".
    static QString agentBadge(qsizetype count);
    // "+1.2 GB" above growthShown, else nothing.
    static std::optional<QString> growthLabel(std::optional<int64_t> growth);
    // The folder with the home folder written as "~".
    static QString shownFolder(const QString &path, const QString &home);
    // The summed CPU, or the absent marker when no member has a reading.
    static QString cpuText(const Workload &workload);

private:
    void showModel();

    AppModel &m_model;
    SearchField *m_search;
    QPushButton *m_developers;
    QPushButton *m_memory;
    QPushButton *m_cpu;
    WorkloadList *m_list;
};

} // namespace korvane
