#pragma once

#include "kit/LiveView.h"
#include "app/storage-network/ListSlot.h"

#include "core/companion/CleanupTypes.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>

class QPushButton;
class QVBoxLayout;

namespace korvane {

class AppModel;
class BusyRow;
class CleanupRow;
class KitLabel;
class Note;
class SearchField;
class StorageOverview;
class StorageScanBreakdown;
template <typename Key, typename Row> class KeyedRows;

// The Storage page: the disk overview, the scan breakdown, and the cleanup of
// rebuildable developer folders (scan, select, review, move to the Trash,
// receipts). It keeps only a filter text, how many rows it shows and which
// rows are open; everything else is the model's. Its cards are made once and
// each reading updates them in place; the page scrolls with the window.
class DiskCleanupView : public LiveView {
    Q_OBJECT

public:
    static constexpr int pageSize = 20;

    explicit DiskCleanupView(AppModel &model, QWidget *parent = nullptr);
    ~DiskCleanupView() override;

    const QString &filter() const { return m_filter; }
    void setFilter(const QString &filter);
    int visibleCount() const { return m_visibleCount; }
    void showMore();
    // The row shown for a folder, or null.
    CleanupRow *row(const QString &url) const;

    // Whether a folder passes the filter: its project's name or its kind's
    // title contains the text, ignoring case; an empty filter passes all.
    static bool passes(const CleanupCandidate &candidate, const QString &filter);
    static QList<CleanupCandidate> filtered(const CleanupScan &scan, const QString &filter);
    // "3 folders selected · 2.1 GB estimated"
    static QString selectionSummary(const QList<CleanupCandidate> &selected);

protected:
    void refresh() override;

private:
    QWidget *cleanUpCard();
    QWidget *resultsCard();
    QWidget *receiptsCard();
    void showCleanUp();
    void showResults(const CleanupScan &scan);
    void showReceipts();
    void followReview();
    void reviewClosed();

    AppModel &m_model;
    QString m_filter;
    int m_visibleCount = pageSize;
    QSet<QString> m_expanded;

    StorageOverview *m_overview;
    StorageScanBreakdown *m_breakdown;

    QPushButton *m_scanCaches;
    QPushButton *m_choose;
    QWidget *m_scanning;
    QPushButton *m_stopScan;
    QWidget *m_moving;
    QPushButton *m_stopMove;
    QWidget *m_messageBox;
    Note *m_message;

    QWidget *m_results;
    KitLabel *m_folderCount;
    SearchField *m_search;
    Note *m_incomplete;
    QWidget *m_selectionBar;
    KitLabel *m_summary;
    QPushButton *m_review;
    QWidget *m_empty;
    QWidget *m_list;
    std::unique_ptr<KeyedRows<QString, ListSlot<CleanupRow>>> m_rows;
    QPushButton *m_more;
    QWidget *m_tradeoffs;
    QPushButton *m_explain;
    QWidget *m_explanationWell;
    KitLabel *m_explanation;

    QWidget *m_receipts;
    QPushButton *m_showInTrash;
    QStringList m_inTrash;
    std::unique_ptr<KeyedRows<QUuid, ListSlot<QWidget>>> m_receiptRows;

    bool m_asking = false;
    // The control that had the keyboard when the move was asked: it has it
    // back when the question ends.
    QPointer<QWidget> m_opener;
};

} // namespace korvane
