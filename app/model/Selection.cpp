/*
 * Stores each new value before calling the owner's callback, so the getters already return it
 * there. Values aren't compared: setting the same page twice calls back twice.
 */
#include "app/model/Selection.h"

#include <utility>

namespace korvane {

// Must not be empty, since the setters call it unchecked.
Selection::Selection(std::function<void()> changed) : m_changed(std::move(changed)) {}

void Selection::setPage(Page page)
{
    m_page = page;
    m_changed();
}

void Selection::setSearch(const QString &search)
{
    m_search = search;
    m_changed();
}

void Selection::setDevelopersOnly(bool on)
{
    m_developersOnly = on;
    m_changed();
}

void Selection::setSortByCPU(bool on)
{
    m_sortByCPU = on;
    m_changed();
}

void Selection::setSelectedProcess(const std::optional<ProcessRecord> &process)
{
    m_selectedProcess = process;
    m_changed();
}

void Selection::setPendingAction(const std::optional<ActionRequest> &request)
{
    m_pendingAction = request;
    m_changed();
}

} // namespace korvane
