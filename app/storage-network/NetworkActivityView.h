#pragma once

#include "kit/LiveView.h"
#include "app/storage-network/ListSlot.h"

#include "core/companion/NetworkSnapshot.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class QButtonGroup;
class QPushButton;
class QVBoxLayout;

namespace korvane {

class AppModel;
class EmptyState;
class KitLabel;
class Metric;
class Note;
class SearchField;
class SocketRow;
class Spinner;
template <typename Key, typename Row> class KeyedRows;

// The Connections section of the Network page: the sockets of the last
// capture, one kind at a time, searchable, in owner and port order, 25 at a
// time, then the capture's findings and the explanation. It keeps only its
// own view state; a new page starts from the listening kind and 25 rows.
// A socket keeps its row from capture to capture while it is listed.
class NetworkActivityView : public LiveView {
    Q_OBJECT

public:
    static constexpr int pageSize = 25;

    explicit NetworkActivityView(AppModel &model, QWidget *parent = nullptr);
    ~NetworkActivityView() override;

    SocketKind kind() const { return m_kind; }
    void setKind(SocketKind kind);
    const QString &search() const { return m_search; }
    void setSearch(const QString &text);
    int visible() const { return m_visible; }
    void showMore();
    // The rows now listed, in order.
    QList<ObservedSocket> rows() const;

    // The row shown for a socket, or null.
    SocketRow *row(const QString &id) const;
    QPushButton *refreshButton() const { return m_refresh; }
    SearchField *searchField() const { return m_searchField; }

    // The capture's sockets of one kind that match the search, in list order.
    static QList<ObservedSocket> filtered(const AppModel &model, SocketKind kind, const QString &search);
    // Owner label, then port, then the socket's own identity: a total order,
    // so identical captures always list identically.
    static QList<ObservedSocket> sorted(const QList<ObservedSocket> &sockets, const QList<QString> &owners);
    static QString kindHelp(SocketKind kind);
    // The time of day with seconds, in the user's format.
    static QString checkedText(const QDateTime &checked);

protected:
    void refresh() override;

private:
    QWidget *summary();
    QWidget *body();
    void showSummary();
    void showBody();

    AppModel &m_model;
    SocketKind m_kind = SocketKind::listening;
    QString m_search;
    int m_visible = pageSize;
    // Rows expanded by the user, by socket identity; kept while the socket stays listed.
    QSet<QString> m_expanded;

    QPushButton *m_refresh;
    Spinner *m_spinner;
    EmptyState *m_reading;
    QWidget *m_metrics;
    Metric *m_listening;
    Metric *m_connected;
    Metric *m_datagram;
    Metric *m_checked;
    Note *m_partial;
    Note *m_error;
    QWidget *m_filterRow;
    QList<QPushButton *> m_segments;
    SearchField *m_searchField;
    KitLabel *m_count;
    QWidget *m_body;
    EmptyState *m_empty;
    std::unique_ptr<KeyedRows<QString, ListSlot<SocketRow>>> m_rows;
    QPushButton *m_more;
    QVBoxLayout *m_findings;
    QStringList m_shownFindings;
    QPushButton *m_explain;
    QWidget *m_explanationWell;
    KitLabel *m_explanation;
};

} // namespace korvane
