#pragma once

#include "app/model/ActionRequest.h"
#include "app/model/Page.h"
#include "core/sampling/ProcessRecord.h"

#include <QString>

#include <functional>
#include <optional>

namespace korvane {

// What the user is looking at: the page, the workload search and its
// filters, the process in the detail view and the action awaiting an
// answer. Kept for the run only; the owner hears of every change.
class Selection {
public:
    explicit Selection(std::function<void()> changed);

    Page page() const { return m_page; }
    void setPage(Page page);
    const QString &search() const { return m_search; }
    void setSearch(const QString &search);
    bool developersOnly() const { return m_developersOnly; }
    void setDevelopersOnly(bool on);
    bool sortByCPU() const { return m_sortByCPU; }
    void setSortByCPU(bool on);
    const std::optional<ProcessRecord> &selectedProcess() const { return m_selectedProcess; }
    void setSelectedProcess(const std::optional<ProcessRecord> &process);
    const std::optional<ActionRequest> &pendingAction() const { return m_pendingAction; }
    void setPendingAction(const std::optional<ActionRequest> &request);

private:
    std::function<void()> m_changed;
    Page m_page = Page::overview;
    QString m_search;
    bool m_developersOnly = false;
    bool m_sortByCPU = false;
    std::optional<ProcessRecord> m_selectedProcess;
    std::optional<ActionRequest> m_pendingAction;
};

} // namespace korvane
