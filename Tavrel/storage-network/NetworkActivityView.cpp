/*
 * Shows the sockets of the latest network capture and redraws them when the model or the view's
 * own state changes. The constructor makes the lasting parts, and rebuild() updates them and
 * replaces the summary and the body. Model changes and row toggles go through scheduleRebuild(),
 * while a new kind, search text or page calls rebuild() directly. Both the drawn list and rows()
 * come from filtered(), which picks the matching sockets and hands them with their owner labels to
 * sorted(). The capture stays in the model, which the view asks for a refresh or an explanation.
 */
#include "Tavrel/storage-network/NetworkActivityView.h"

#include "Tavrel/kit/ActionButtonStyle.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/EmptyState.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/Metric.h"
#include "Tavrel/kit/MetricRow.h"
#include "Tavrel/kit/Note.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/SearchField.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/Spinner.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/kit/Well.h"
#include "Tavrel/model/AppModel.h"
#include "Tavrel/model/NetworkActivityModel.h"
#include "Tavrel/storage-network/SocketRow.h"
#include "TavrelCore/sampling/TimeText.h"

#include <QCollator>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <numeric>

namespace korvane {

namespace {

// The summary passes in the whole capture, so its figures do not change with the search or the
// chosen kind.
int count(const QList<ObservedSocket> &sockets, SocketKind kind)
{
    return int(std::count_if(sockets.cbegin(), sockets.cend(), [kind](const ObservedSocket &s) { return s.kind == kind; }));
}

} // namespace

// The two lists run in parallel: owners[i] is the label of sockets[i], so they need the same
// length. A list of indices is sorted instead of the sockets, which keeps labels, ports and ids
// lined up while the order changes. The sockets are copied once, at the end.
QList<ObservedSocket> NetworkActivityView::sorted(const QList<ObservedSocket> &sockets, const QList<QString> &owners)
{
    // The C locale collates by code point, without numbers or case: fall back
    // to the untranslated order a file browser uses.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    // Numeric mode compares runs of digits as numbers, so "app2" comes before "app10". Plain text
    // order would put "app10" first.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<qsizetype> order(sockets.size());
    std::iota(order.begin(), order.end(), 0);
    // Ports and identities are worked out once, not per comparison.
    QList<int> ports;
    QList<QString> ids;
    for (const ObservedSocket &socket : sockets) {
        // A socket without a port counts as port 0 and so comes at the front of its owner's group.
        ports.append(socket.port().value_or(0));
        ids.append(socket.id());
    }
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (owners[a] != owners[b]) {
            // "Node" and "node" compare as equal here, so the plain comparison below decides and
            // puts "Node" first, as N has the lower code.
            if (const int byName = collator.compare(owners[a], owners[b]); byName != 0)
                return byName < 0;
            // Labels that differ only in ways the user's order ignores still order the same way every time.
            return owners[a] < owners[b];
        }
        if (ports[a] != ports[b])
            return ports[a] < ports[b];
        // std::sort is not stable, so the id has to decide between sockets with the same owner and
        // port.
        return ids[a] < ids[b];
    });
    QList<ObservedSocket> result;
    result.reserve(sockets.size());
    for (const qsizetype index : order)
        result.append(sockets[index]);
    return result;
}

// Keeps a socket when its kind fits and the search text occurs in the owner label, the local
// address or the remote address, ignoring case. A port has no test of its own, so it is found only
// as part of those texts. An empty search keeps the whole kind, and no capture gives an empty
// list.
QList<ObservedSocket> NetworkActivityView::filtered(const AppModel &model, SocketKind kind, const QString &search)
{
    const NetworkActivityModel &network = model.networkActivity();
    if (!network.networkSnapshot())
        return {};
    QList<ObservedSocket> kept;
    QList<QString> owners;
    for (const ObservedSocket &socket : network.networkSnapshot()->sockets) {
        if (socket.kind != kind)
            continue;
        const QString owner = network.networkOwner(socket);
        if (!search.isEmpty() && !owner.contains(search, Qt::CaseInsensitive)
            && !socket.local.contains(search, Qt::CaseInsensitive)
            && !(socket.remote && socket.remote->contains(search, Qt::CaseInsensitive)))
            continue;
        // Both lists grow together, which keeps the pairing that sorted() relies on.
        kept.append(socket);
        owners.append(owner);
    }
    return sorted(kept, owners);
}

QString NetworkActivityView::kindHelp(SocketKind kind)
{
    switch (kind) {
    case SocketKind::listening:
        return QStringLiteral("Apps ready to accept connections. They may not be reachable from outside this computer.");
    case SocketKind::connected: return QStringLiteral("Connections that were open when checked.");
    case SocketKind::datagram: return QStringLiteral("UDP has no connections, so these may be idle.");
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // that warns about unhandled enumerators will point out a newly added kind.
    return {};
}

QString NetworkActivityView::checkedText(const QDateTime &checked)
{
    return TimeText::timeOfDay(checked);
}

// The search field and the segments are made once here and not in rebuild(), so typing keeps its
// focus and cursor while the list below is replaced.
NetworkActivityView::NetworkActivityView(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);

    auto *trailing = new QWidget;
    auto *controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    m_spinner = new Spinner(trailing);
    m_refresh = new QPushButton(QStringLiteral("Refresh"), trailing);
    m_refresh->setObjectName(QStringLiteral("refreshNetwork"));
    secondaryButton(m_refresh);
    // If the page sits in a QDialog, an auto-default button could be pressed by Enter typed in the
    // search field.
    m_refresh->setAutoDefault(false);
    controls->addWidget(m_spinner);
    controls->addWidget(m_refresh);
    m_column->addWidget(new SectionHeader(QStringLiteral("Connections"), QString(), trailing, content));

    // Holds the place between the header and the filter row. rebuild() puts a filled summary at
    // this spot, and replaceWidget() needs a widget here to find.
    m_summary = new QWidget(content);
    m_column->addWidget(m_summary);

    m_filterRow = new QWidget(content);
    auto *filterColumn = new QVBoxLayout(m_filterRow);
    filterColumn->setContentsMargins(0, 0, 0, 0);
    filterColumn->setSpacing(12);
    filterColumn->addWidget(new Divider(m_filterRow));
    auto *filters = new QHBoxLayout;
    filters->setSpacing(12);
    auto *picker = new QWidget(m_filterRow);
    picker->setAccessibleName(QStringLiteral("Connection type"));
    auto *segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(4);
    // The segments are added in the order of allSocketKinds, because rebuild() pairs the two by
    // index to mark the chosen kind.
    for (const SocketKind kind : allSocketKinds) {
        auto *segment = new QPushButton(rawValue(kind), picker);
        segment->setAccessibleName(segment->text());
        segment->setAutoDefault(false);
        connect(segment, &QPushButton::clicked, this, [this, kind] { setKind(kind); });
        segments->addWidget(segment);
        m_segments.append(segment);
    }
    filters->addWidget(picker);
    m_searchField = new SearchField(QStringLiteral("Find an app, address, or port"), QString(), m_filterRow);
    filters->addWidget(m_searchField, 1);
    m_count = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one,
                           m_filterRow);
    // The minimum width keeps the search field from shifting when a short count gains or loses a
    // digit.
    m_count->setMinimumWidth(64);
    m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    filters->addWidget(m_count);
    filterColumn->addLayout(filters);
    m_column->addWidget(m_filterRow);

    outer->addWidget(new Card(content));

    connect(m_refresh, &QPushButton::clicked, this, [this] { m_model.networkActivity().refreshNetwork(); });
    connect(m_searchField, &SearchField::textChanged, this, &NetworkActivityView::setSearch);
    connect(&model, &AppModel::changed, this, &NetworkActivityView::scheduleRebuild);
    // Has to come after the widgets above are made, since it fills them in.
    rebuild();

    // Opening the page takes a capture when there is none or it has aged.
    QPointer<NetworkActivityView> self(this);
    // Waits for the event loop, so the refresh starts after construction has finished. With the
    // view as context, the call is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_model.networkActivity().captureIsStale())
            self->m_model.networkActivity().refreshNetwork();
    });
}

void NetworkActivityView::setKind(SocketKind kind)
{
    m_kind = kind;
    rebuild();
}

void NetworkActivityView::setSearch(const QString &text)
{
    // Setting the text it already has costs no rebuild.
    if (m_search == text)
        return;
    m_search = text;
    rebuild();
}

// Widens the window by one page, for example from 25 rows to 50. A change of kind or search leaves
// the wider window in place.
void NetworkActivityView::showMore()
{
    m_visible += pageSize;
    rebuild();
}

// Works the list out afresh from the model and does not read the widgets, so it can be ahead of
// the screen while a scheduled rebuild is pending. mid() gives the whole list when it is shorter
// than the window.
QList<ObservedSocket> NetworkActivityView::rows() const
{
    return filtered(m_model, m_kind, m_search).mid(0, m_visible);
}

void NetworkActivityView::scheduleRebuild()
{
    m_rebuild.schedule();
}

void NetworkActivityView::rebuild()
{
    m_rebuild.settle();
    const NetworkActivityModel &network = m_model.networkActivity();
    const bool busy = network.networkBusy();
    m_spinner->setVisible(busy);
    m_refresh->setText(busy ? QStringLiteral("Reading\u2026") : QStringLiteral("Refresh"));
    m_refresh->setAccessibleName(m_refresh->text());
    m_refresh->setEnabled(!busy);

    // The capture summary and any error.
    auto *summary = new QWidget;
    auto *summaryColumn = new QVBoxLayout(summary);
    summaryColumn->setContentsMargins(0, 0, 0, 0);
    summaryColumn->setSpacing(12);
    const std::optional<NetworkSnapshot> &snapshot = network.networkSnapshot();
    // No capture and no error counts as still reading, whether or not the model is busy. An error
    // can come with or without a capture, so it has its own test below.
    if (!snapshot && !network.networkError()) {
        summaryColumn->addWidget(new EmptyState(QStringLiteral("network"), QStringLiteral("Reading\u2026"), QString(),
                                                true, summary));
    } else if (snapshot) {
        const QList<ObservedSocket> &all = snapshot->sockets;
        summaryColumn->addWidget(new MetricRow(
            {new Metric(QStringLiteral("Listening"), QString::number(count(all, SocketKind::listening))),
             new Metric(QStringLiteral("Connected"), QString::number(count(all, SocketKind::connected))),
             new Metric(QStringLiteral("UDP"), QString::number(count(all, SocketKind::datagram))),
             new Metric(QStringLiteral("Checked"), checkedText(snapshot->checked))},
            summary));
        if (snapshot->partial)
            summaryColumn->addWidget(new Note(QStringLiteral("exclamationmark.circle"),
                                              QStringLiteral("This list is incomplete."), Theme::warning(), summary));
    }
    if (const std::optional<QString> &error = network.networkError())
        summaryColumn->addWidget(new Note(QStringLiteral("exclamationmark.circle"), *error, Theme::warning(), summary));
    if (summaryColumn->count() == 0)
        summary->setFixedHeight(0);
    m_column->replaceWidget(m_summary, summary);
    m_summary->deleteLater();
    m_summary = summary;

    // Without a capture the filter row is hidden, the old body is taken out and the rebuild ends
    // there.
    m_filterRow->setVisible(snapshot.has_value());
    if (m_body) {
        m_column->removeWidget(m_body);
        m_body->hide();
        // Deletion is put off because this can run inside a click on the body's own "show more"
        // button, and deleting at once would destroy that button while its signal is being
        // delivered. m_body is a QPointer, so it turns null when the widget goes.
        m_body->deleteLater();
    }
    if (!snapshot)
        return;

    for (qsizetype i = 0; i < m_segments.size(); ++i)
        actionButton(m_segments[i], allSocketKinds[size_t(i)] == m_kind);
    // The segments' parent is the picker, so the help covers the whole strip. constFirst() needs
    // at least one segment.
    m_segments.constFirst()->parentWidget()->setToolTip(kindHelp(m_kind));
    const QList<ObservedSocket> list = filtered(m_model, m_kind, m_search);
    // Counts the matches and not the rows drawn: 60 matches in a window of 25 read "60 entries".
    m_count->setText(QString::number(list.size()) + QStringLiteral(" entries"));

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    if (list.isEmpty())
        column->addWidget(new EmptyState(QStringLiteral("network"), QStringLiteral("No matches"),
                                         QStringLiteral("Try another type, or refresh."), false, body));
    const QList<ObservedSocket> shown = list.mid(0, m_visible);
    // Expanded flags of sockets no longer listed are forgotten.
    QSet<QString> listed;
    for (const ObservedSocket &socket : list)
        listed.insert(socket.id());
    // The set was filled from the full list of matches, so a flag survives for a row beyond the
    // window. Sockets outside the current kind or search are not in it, so switching kinds and
    // back shows their rows closed.
    m_expanded.intersect(listed);
    column->addWidget(new Rows(
        shown, [](const ObservedSocket &socket) { return socket.id(); },
        [this](const ObservedSocket &socket) {
            const QString id = socket.id();
            auto *row = new SocketRow(m_model, socket, m_expanded.contains(id));
            // The flag lives in the view and a row gets it on creation, so a toggle shows through
            // a rebuild. That is scheduled and not run here, because it replaces the very row that
            // is sending the signal.
            connect(row, &SocketRow::expandedChanged, this, [this, id](bool expanded) {
                if (expanded)
                    m_expanded.insert(id);
                else
                    m_expanded.remove(id);
                scheduleRebuild();
            });
            return row;
        },
        body));
    // With 60 matches the button is there at 25 and 50 rows and gone at 75. Its label spells out
    // the page size, so change it together with pageSize.
    if (m_visible < list.size()) {
        auto *more = new QPushButton(QStringLiteral("Show 25 more"), body);
        more->setObjectName(QStringLiteral("showMoreSockets"));
        more->setAccessibleName(more->text());
        quietButton(more);
        connect(more, &QPushButton::clicked, this, &NetworkActivityView::showMore);
        column->addWidget(more, 0, Qt::AlignLeft);
    }
    column->addWidget(new Divider(body));
    for (const QString &finding : network.networkFindings())
        column->addWidget(new KitLabel(finding, Typo::detail(), Theme::secondary(), KitLabel::Lines::wrap, body));

    auto *explainRow = new QHBoxLayout;
    explainRow->addStretch(1);
    auto *explain = new QPushButton(network.networkExplaining() ? QStringLiteral("Explaining\u2026")
                                                                : QStringLiteral("Explain on this computer"),
                                    body);
    explain->setObjectName(QStringLiteral("explainNetwork"));
    explain->setAccessibleName(explain->text());
    secondaryButton(explain);
    explain->setAutoDefault(false);
    // Off while an explanation is being made, so a second one can't be asked for from here.
    explain->setEnabled(!network.networkExplaining());
    connect(explain, &QPushButton::clicked, this, [this] { m_model.networkActivity().explainNetwork(); });
    explainRow->addWidget(explain);
    column->addLayout(explainRow);
    if (!network.networkExplanation().isEmpty()) {
        auto *text = new KitLabel(network.networkExplanation(), Typo::detail(), Theme::secondary(),
                                  KitLabel::Lines::wrap);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(new Well(text, std::nullopt, body));
    }
    // Appending is enough to keep the body last, since the parts above it hold their places in the
    // column.
    m_column->addWidget(body);
    m_body = body;
}

} // namespace korvane
