#pragma once

#include "Tavrel/kit/Coalesced.h"

#include "TavrelCore/companion/NetworkSnapshot.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

class QButtonGroup;
class QPushButton;
class QVBoxLayout;

namespace korvane {

class AppModel;
class KitLabel;
class SearchField;
class Spinner;

// The Connections section of the Network page: the sockets of the last
// capture, one kind at a time, searchable, in owner and port order, 25 at a
// time, then the capture's findings and the explanation. It keeps only its
// own view state; a new page starts from the listening kind and 25 rows.
class NetworkActivityView : public QWidget {
    Q_OBJECT

public:
    static constexpr int pageSize = 25;

    explicit NetworkActivityView(AppModel &model, QWidget *parent = nullptr);

    SocketKind kind() const { return m_kind; }
    void setKind(SocketKind kind);
    const QString &search() const { return m_search; }
    void setSearch(const QString &text);
    int visible() const { return m_visible; }
    void showMore();
    // The rows now listed, in order.
    QList<ObservedSocket> rows() const;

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

private:
    void showModel();
    void scheduleRebuild();
    void rebuild();

    AppModel &m_model;
    SocketKind m_kind = SocketKind::listening;
    QString m_search;
    int m_visible = pageSize;
    // Rows expanded by the user, by socket identity; kept while the socket stays listed.
    QSet<QString> m_expanded;

    QPushButton *m_refresh;
    Spinner *m_spinner;
    QWidget *m_summary;
    QWidget *m_filterRow;
    QList<QPushButton *> m_segments;
    SearchField *m_searchField;
    KitLabel *m_count;
    QVBoxLayout *m_column;
    QPointer<QWidget> m_body;
    Coalesced m_rebuild{this, [this] { rebuild(); }};
};

} // namespace korvane
