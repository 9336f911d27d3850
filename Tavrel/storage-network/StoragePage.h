#pragma once

#include "Tavrel/kit/Coalesced.h"

#include "TavrelCore/companion/CleanupTypes.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

class QDialog;
class QScrollArea;
class QVBoxLayout;

namespace korvane {

class AppModel;
class SearchField;

// The Storage page: the disk overview, the scan breakdown, and the cleanup of
// rebuildable developer folders (scan, select, review, move to the Trash,
// receipts). It keeps only a filter text, how many rows it shows and which
// rows are open; everything else is the model's, and the page is rebuilt
// from it on every change, keeping its scroll position.
class DiskCleanupView : public QWidget {
    Q_OBJECT

public:
    static constexpr int pageSize = 20;

    explicit DiskCleanupView(AppModel &model, QWidget *parent = nullptr);
    ~DiskCleanupView() override;

    const QString &filter() const { return m_filter; }
    void setFilter(const QString &filter);
    int visibleCount() const { return m_visibleCount; }
    void showMore();
    // Builds now instead of at the next turn of the event loop.
    void rebuild();
    // The open confirmation sheet, if any.
    QDialog *sheet() const { return m_sheet; }

    // Whether a folder passes the filter: its project's name or its kind's
    // title contains the text, ignoring case; an empty filter passes all.
    static bool passes(const CleanupCandidate &candidate, const QString &filter);
    static QList<CleanupCandidate> filtered(const CleanupScan &scan, const QString &filter);
    // "3 folders selected · 2.1 GB estimated"
    static QString selectionSummary(const QList<CleanupCandidate> &selected);

protected:
    void changeEvent(QEvent *event) override;

private:
    void scheduleRebuild();
    QWidget *build();
    QWidget *cleanUpCard();
    QWidget *resultsCard(const CleanupScan &scan);
    QWidget *receiptsCard();
    void presentReview();

    AppModel &m_model;
    QString m_filter;
    int m_visibleCount = pageSize;
    QSet<QString> m_expanded;
    QScrollArea *m_scroll;
    QVBoxLayout *m_column;
    QPointer<QWidget> m_body;
    QPointer<QDialog> m_sheet;
    Coalesced m_rebuild{this, [this] { rebuild(); }};
};

} // namespace korvane
