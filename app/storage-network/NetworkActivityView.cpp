/*
 * Draws the page of captured network sockets, with counts, a type filter, a search, findings and
 * an explanation. The constructor builds the widgets once; after that, refresh() copies the state
 * of NetworkActivityModel and the view's own choices into them. The chosen type, the search text
 * and the number of rows to show live in the view, and setKind(), setSearch() and showMore() each
 * change one and then ask for a refresh. The drawn list and rows() both come from filtered(),
 * which picks the sockets and has sorted() order them. Refresh and Explain presses go to the
 * model, whose changes return through AppModel's changed signal.
 */
#include "app/storage-network/NetworkActivityView.h"

#include "core/sampling/Display.h"
#include "kit/ActionButtonStyle.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/EmptyState.h"
#include "kit/KitLabel.h"
#include "kit/Metric.h"
#include "kit/MetricRow.h"
#include "kit/Note.h"
#include "kit/QuietButtonStyle.h"
#include "kit/KeyedRows.h"
#include "kit/SearchField.h"
#include "kit/SectionHeader.h"
#include "kit/Spinner.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/Well.h"
#include "app/model/AppModel.h"
#include "app/model/OnDeviceModel.h"
#include "app/model/NetworkActivityModel.h"
#include "app/storage-network/SocketRow.h"
#include "core/sampling/TimeText.h"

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

// Counts over the whole list it is given, so the summary figures don't move with the search or the
// chosen type.
int count(const QList<ObservedSocket> &sockets, SocketKind kind)
{
    return int(std::count_if(sockets.cbegin(), sockets.cend(), [kind](const ObservedSocket &s) { return s.kind == kind; }));
}

} // namespace

// Orders by owner, then port, then id. The two lists must run in parallel, owners[i] belonging to
// sockets[i]; only a list of indexes is sorted, so the pairs stay matched.
QList<ObservedSocket> NetworkActivityView::sorted(const QList<ObservedSocket> &sockets, const QList<QString> &owners)
{
    // The C locale collates by code point, without numbers or case: fall back
    // to the untranslated order a file browser uses.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    // Runs of digits compare as numbers: "App 9" comes before "App 10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<qsizetype> order(sockets.size());
    std::iota(order.begin(), order.end(), 0);
    // Ports and identities are worked out once, not per comparison.
    QList<int> ports;
    QList<QString> ids;
    for (const ObservedSocket &socket : sockets) {
        // A socket without a port counts as port 0, which puts it ahead of the same owner's higher
        // ports.
        ports.append(socket.port().value_or(0));
        ids.append(socket.id());
    }
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (owners[a] != owners[b]) {
            if (const int byName = collator.compare(owners[a], owners[b]); byName != 0)
                return byName < 0;
            // Labels that differ only in ways the user's order ignores still order the same way every time.
            return owners[a] < owners[b];
        }
        if (ports[a] != ports[b])
            return ports[a] < ports[b];
        // std::sort promises no order among equals, so the id settles ties. Otherwise rows with
        // the same owner and port could change places between refreshes.
        return ids[a] < ids[b];
    });
    QList<ObservedSocket> result;
    result.reserve(sockets.size());
    for (const qsizetype index : order)
        result.append(sockets[index]);
    return result;
}

// Gives the sockets of one kind that match the search, in display order and not cut to a page.
// Without a capture the result is empty.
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
        // Looked up after the kind check, so sockets of other kinds cost no lookup. The same label
        // serves the search and the sort.
        const QString owner = network.networkOwner(socket);
        // An empty search keeps every socket of the kind. Otherwise the text must occur, ignoring
        // case, in the owner, the local address or the remote address when there is one. It is a
        // plain substring test: "80" also matches "8080".
        if (!search.isEmpty() && !owner.contains(search, Qt::CaseInsensitive)
            && !socket.local.contains(search, Qt::CaseInsensitive)
            && !(socket.remote && socket.remote->contains(search, Qt::CaseInsensitive)))
            continue;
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
    // Reached only by a value outside the three kinds above.
    return {};
}

QString NetworkActivityView::checkedText(const QDateTime &checked)
{
    return TimeText::timeOfDay(checked);
}

NetworkActivityView::NetworkActivityView(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *trailing = new QWidget;
    auto *controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    m_spinner = new Spinner(trailing);
    m_refresh = new QPushButton(QStringLiteral("Refresh"), trailing);
    m_refresh->setObjectName(QStringLiteral("refreshNetwork"));
    secondaryButton(m_refresh);
    // In a dialog, an auto-default button can be pressed by Enter; this one should react only when
    // it is meant.
    m_refresh->setAutoDefault(false);
    controls->addWidget(m_spinner);
    controls->addWidget(m_refresh);
    column->addWidget(new SectionHeader(QStringLiteral("Connections"), QString(), trailing, content));
    column->addWidget(summary());

    // Holds the divider, type picker, count and search together, so showBody() can hide them in
    // one call until there is a capture.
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
    // Segments are added in the order of allSocketKinds; showBody() relies on that to find each
    // button's kind by its index.
    for (const SocketKind kind : allSocketKinds) {
        auto *segment = new QPushButton(rawValue(kind), picker);
        segment->setAccessibleName(segment->text());
        segment->setAutoDefault(false);
        connect(segment, &QPushButton::clicked, this, [this, kind] { setKind(kind); });
        segments->addWidget(segment);
        m_segments.append(segment);
    }
    filters->addWidget(picker);
    filters->addStretch(1);
    m_count = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one,
                           m_filterRow);
    // Reserves room for the count, so small changes in its length don't shift the layout; the text
    // stays against the right edge.
    m_count->setMinimumWidth(64);
    m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    filters->addWidget(m_count);
    filterColumn->addLayout(filters);
    // The search has a line of its own: beside the type picker the whole
    // prompt would not fit the page at the window's least width.
    m_searchField = new SearchField(QStringLiteral("Find an app, address, or port"), QString(), m_filterRow);
    filterColumn->addWidget(m_searchField);
    column->addWidget(m_filterRow);
    column->addWidget(body());

    outer->addWidget(new Card(content));

    connect(m_refresh, &QPushButton::clicked, this, [this] { m_model.networkActivity().refreshNetwork(); });
    connect(m_searchField, &SearchField::textChanged, this, &NetworkActivityView::setSearch);
    follow(&model, &AppModel::changed);
    // Has to follow summary() and body(), since a refresh writes to the widgets they make.
    refreshNow();

    // Opening the page takes a capture when there is none or it has aged.
    QPointer<NetworkActivityView> self(this);
    // The zero delay runs this from the event loop, so a capture never starts inside the
    // constructor.
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_model.networkActivity().captureIsStale())
            self->m_model.networkActivity().refreshNetwork();
    });
}

// Defined here, where the row types held by m_rows are complete, as deleting them requires.
NetworkActivityView::~NetworkActivityView() = default;

// The capture summary and any error.
QWidget *NetworkActivityView::summary()
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Stands in for the metrics before the first capture; showSummary() switches between the two.
    m_reading = new EmptyState(QStringLiteral("network"), QStringLiteral("Reading\u2026"), QString(), true, box);
    column->addWidget(m_reading);
    m_listening = new Metric(QStringLiteral("Listening"), QString());
    m_connected = new Metric(QStringLiteral("Connected"), QString());
    m_datagram = new Metric(QStringLiteral("UDP"), QString());
    m_checked = new Metric(QStringLiteral("Checked"), QString());
    m_metrics = new MetricRow({m_listening, m_connected, m_datagram, m_checked}, box);
    column->addWidget(m_metrics);
    m_partial = new Note(QStringLiteral("exclamationmark.circle"), QStringLiteral("This list is incomplete."),
                         Theme::warning(), box);
    column->addWidget(m_partial);
    m_error = new Note(QStringLiteral("exclamationmark.circle"), QString(), Theme::warning(), box);
    column->addWidget(m_error);
    return box;
}

// Builds the part below the filters: the empty message, the rows, the button for more, the
// findings and the explanation. All of it sits in m_body, which is hidden as a whole while there
// is no capture.
QWidget *NetworkActivityView::body()
{
    m_body = new QWidget;
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_empty = new EmptyState(QStringLiteral("network"), QStringLiteral("No matches"),
                             QStringLiteral("Try another type, or refresh."), false, m_body);
    column->addWidget(m_empty);
    auto *rows = new QWidget(m_body);
    auto *rowColumn = new QVBoxLayout(rows);
    rowColumn->setContentsMargins(0, 0, 0, 0);
    rowColumn->setSpacing(0);
    m_rows = std::make_unique<KeyedRows<QString, ListSlot<SocketRow>>>(rowColumn);
    column->addWidget(rows);
    m_more = new QPushButton(QStringLiteral("Show 25 more"), m_body);
    m_more->setObjectName(QStringLiteral("showMoreSockets"));
    m_more->setAccessibleName(m_more->text());
    quietButton(m_more);
    connect(m_more, &QPushButton::clicked, this, &NetworkActivityView::showMore);
    column->addWidget(m_more, 0, Qt::AlignLeft);
    column->addWidget(new Divider(m_body));
    // A layout of its own, so showBody() can empty and refill the findings without touching their
    // neighbours.
    m_findings = new QVBoxLayout;
    m_findings->setContentsMargins(0, 0, 0, 0);
    m_findings->setSpacing(12);
    column->addLayout(m_findings);

    auto *explainRow = new QHBoxLayout;
    explainRow->addStretch(1);
    m_explain = new QPushButton(QStringLiteral("Explain on this computer"), m_body);
    m_explain->setObjectName(QStringLiteral("explainNetwork"));
    secondaryButton(m_explain);
    m_explain->setAutoDefault(false);
    connect(m_explain, &QPushButton::clicked, this, [this] { m_model.networkActivity().explainNetwork(); });
    if (!OnDeviceModel::available)
        m_explain->setToolTip(OnDeviceModel::unavailableReason);
    explainRow->addWidget(m_explain);
    column->addLayout(explainRow);
    m_explanation = new KitLabel(QString(), Typo::detail(), Theme::secondary(), KitLabel::Lines::wrap);
    m_explanation->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_explanationWell = new Well(m_explanation, std::nullopt, m_body);
    column->addWidget(m_explanationWell);
    return m_body;
}

// Leaves m_visible as it is, so a list lengthened by showMore() stays that long under another
// type; setSearch() does the same.
void NetworkActivityView::setKind(SocketKind kind)
{
    m_kind = kind;
    refreshNow();
}

void NetworkActivityView::setSearch(const QString &text)
{
    if (m_search == text)
        return;
    m_search = text;
    refreshNow();
}

void NetworkActivityView::showMore()
{
    // Only raises the limit; mid() copes with a limit past the end of the list.
    m_visible += pageSize;
    refreshNow();
}

// Applies the same filter and cut as showBody(), but reads the model at the time of the call.
QList<ObservedSocket> NetworkActivityView::rows() const
{
    return filtered(m_model, m_kind, m_search).mid(0, m_visible);
}

// Null when the socket is not among the rows now held, for instance because it is filtered out or
// past the visible limit.
SocketRow *NetworkActivityView::row(const QString &id) const
{
    ListSlot<SocketRow> *slot = m_rows->row(id);
    return slot ? slot->row() : nullptr;
}

void NetworkActivityView::refresh()
{
    const NetworkActivityModel &network = m_model.networkActivity();
    const bool busy = network.networkBusy();
    m_spinner->setVisible(busy);
    const QString label = busy ? QStringLiteral("Reading\u2026") : QStringLiteral("Refresh");
    // Text and accessible name are set only on a real change, since refreshes come with each model
    // change.
    if (m_refresh->text() != label) {
        m_refresh->setText(label);
        m_refresh->setAccessibleName(label);
    }
    // Off while a capture runs, so a second one can't be started from here.
    m_refresh->setEnabled(!busy);
    showSummary();
    showBody();
}

void NetworkActivityView::showSummary()
{
    const NetworkActivityModel &network = m_model.networkActivity();
    const std::optional<NetworkSnapshot> &snapshot = network.networkSnapshot();
    const std::optional<QString> &error = network.networkError();
    // Three cases: with neither capture nor error the reading message shows; with only an error,
    // just the error; with both, the earlier figures stay and the error appears below them.
    m_reading->setVisible(!snapshot && !error);
    m_metrics->setVisible(snapshot.has_value());
    m_partial->setVisible(snapshot && snapshot->partial);
    if (snapshot) {
        const QList<ObservedSocket> &all = snapshot->sockets;
        m_listening->setValue(QString::number(count(all, SocketKind::listening)));
        m_connected->setValue(QString::number(count(all, SocketKind::connected)));
        m_datagram->setValue(QString::number(count(all, SocketKind::datagram)));
        m_checked->setValue(checkedText(snapshot->checked));
    }
    m_error->setVisible(error.has_value());
    if (error)
        m_error->textLabel()->setText(*error);
}

void NetworkActivityView::showBody()
{
    const NetworkActivityModel &network = m_model.networkActivity();
    const bool captured = network.networkSnapshot().has_value();
    m_filterRow->setVisible(captured);
    m_body->setVisible(captured);
    // Nothing below has data without a capture, so the rows are cleared and the rest is left
    // hidden with its old contents.
    if (!captured) {
        m_rows->clear();
        return;
    }

    for (qsizetype i = 0; i < m_segments.size(); ++i)
        actionButton(m_segments[i], allSocketKinds[size_t(i)] == m_kind);
    // The first segment's parent is the picker, so the help for the chosen type covers the whole
    // control.
    m_segments.constFirst()->parentWidget()->setToolTip(kindHelp(m_kind));
    // The full list of matches; the count and the empty message use it, while only its first
    // m_visible entries become rows.
    const QList<ObservedSocket> list = filtered(m_model, m_kind, m_search);
    m_count->setText(Display::count(list.size(), QStringLiteral("entry"), QStringLiteral("entries")));
    m_empty->setVisible(list.isEmpty());

    const QList<ObservedSocket> shown = list.mid(0, m_visible);
    // Expanded flags of sockets no longer listed are forgotten.
    QSet<QString> listed;
    // Goes through all matches, not just the visible rows, so a row past the limit keeps its
    // expanded flag. Changing the type or search does drop the flags of sockets that no longer
    // match.
    for (const ObservedSocket &socket : list)
        listed.insert(socket.id());
    m_expanded.intersect(listed);
    m_rows->sync(
        shown, [](const ObservedSocket &socket) { return socket.id(); },
        [this](const ObservedSocket &socket) {
            // Copied into the handler below, because the socket reference is only good during this
            // call.
            const QString id = socket.id();
            auto *row = new SocketRow(m_model, socket, false);
            connect(row, &SocketRow::expandedChanged, this, [this, id](bool expanded) {
                if (expanded)
                    m_expanded.insert(id);
                else
                    m_expanded.remove(id);
                // The flag is stored first; this refresh then passes it back to the row through
                // setState().
                refreshNow();
            });
            return new ListSlot<SocketRow>(row);
        },
        [this](ListSlot<SocketRow> *slot, const ObservedSocket &socket, int index) {
            // Set on each update, since a row can move to or from the top as the list changes.
            slot->setFirst(index == 0);
            slot->row()->setState(socket, m_expanded.contains(socket.id()));
        });
    // With a limit of 25, 30 matches show the button and exactly 25 hide it.
    m_more->setVisible(m_visible < list.size());

    // The findings are made again only when they change.
    if (network.networkFindings() != m_shownFindings) {
        m_shownFindings = network.networkFindings();
        // takeAt() hands over the layout item, which must be deleted here; the label is a separate
        // object. Labels are hidden at once because deleteLater() waits for the event loop, and
        // they would otherwise stay on screen beside the new ones.
        while (QLayoutItem *item = m_findings->takeAt(0)) {
            if (QWidget *old = item->widget()) {
                old->hide();
                old->deleteLater();
            }
            delete item;
        }
        for (const QString &finding : std::as_const(m_shownFindings))
            m_findings->addWidget(new KitLabel(finding, Typo::detail(), Theme::secondary(), KitLabel::Lines::wrap, m_body));
    }

    const QString explain = network.networkExplaining() ? QStringLiteral("Explaining\u2026")
                                                        : QStringLiteral("Explain on this computer");
    if (m_explain->text() != explain) {
        m_explain->setText(explain);
        m_explain->setAccessibleName(explain);
    }
    // Needs a usable model and no explanation in progress, so a second request can't start while
    // one runs.
    m_explain->setEnabled(OnDeviceModel::available && !network.networkExplaining());
    // Without a model the well says why the button is off.
    const QString explanation =
        OnDeviceModel::available ? network.networkExplanation() : OnDeviceModel::unavailableReason;
    // An empty explanation hides the whole well, not just its text, so no blank box is left.
    m_explanationWell->setVisible(!explanation.isEmpty());
    m_explanation->setText(explanation);
}

} // namespace korvane
