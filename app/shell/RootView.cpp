#include "app/shell/RootView.h"

#include "app/model/AppModel.h"
#include "app/shell/MessageBanner.h"
#include "app/shell/OfferCheck.h"
#include "app/shell/PageFactory.h"
#include "app/shell/ShellServices.h"
#include "app/shell/Sidebar.h"
#include "kit/Icons.h"
#include "kit/RetireLater.h"
#include "kit/ScrollAnchor.h"
#include "kit/SheetWindow.h"
#include "kit/StatusBadge.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace korvane {

namespace {

// The detail column's background, up to every edge.
class Canvas : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::resolve(ThemeColor::Token::canvas, palette()));
    }
};

QToolButton *toolButton(const QString &symbol, const QString &title)
{
    auto *button = new QToolButton;
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setText(title);
    button->setToolTip(title);
    button->setAccessibleName(title);
    button->setIcon(Icons::icon(symbol, Theme::primary().resolve()));
    button->setProperty("symbol", symbol);
    return button;
}

void setSymbol(QToolButton *button, const QString &symbol, const QPalette &palette)
{
    button->setProperty("symbol", symbol);
    button->setIcon(Icons::icon(symbol, Theme::resolve(ThemeColor::Token::primary, palette)));
}

// Hosts a sheet's content in a dialog of the main window. Closing it (Escape,
// the window's close button) asks the state behind it to reset; the sheet
// goes when that state does, so one that may not close yet (the onboarding,
// a fix still measuring) stays on screen.
class Sheet : public QDialog {
public:
    Sheet(QWidget *parent, std::function<void()> closeRequested)
        : QDialog(parent),
          m_closeRequested(std::move(closeRequested))
    {
    }

    void reject() override
    {
        if (m_closeRequested)
            m_closeRequested();
    }

private:
    std::function<void()> m_closeRequested;
};

// The alert banner's place at the top of a page's column, there for the
// whole visit: at least as tall as a one-line banner and never shorter than
// the tallest banner it has held, so a banner that comes or goes with a
// reading moves nothing below it.
class BannerPlace : public QWidget {
public:
    explicit BannerPlace(int height, QWidget *parent)
        : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        setMinimumHeight(height);
        setAccessibleName(QStringLiteral("Alert"));
    }

    void hold(QWidget *banner) { layout()->addWidget(banner); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (height() > minimumHeight())
            setMinimumHeight(height());
    }
};

} // namespace

RootView::RootView(AppModel &model, ShellServices &services, SettingsStore &defaults, QWidget *parent)
    : QWidget(parent),
      m_model(model),
      m_services(services)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_sidebar = new Sidebar(model, defaults);
    m_sidebar->resize(Sidebar::idealWidth, m_sidebar->height());
    m_sidebar->setFixedWidth(Sidebar::idealWidth);
    layout->addWidget(m_sidebar);

    auto *detail = new Canvas;
    m_detail = detail;
    auto *detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    detailLayout->addWidget(makeToolbar());

    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // A card appearing or going above what the user is looking at (the
    // alert banner, a page's notice) leaves it where it is.
    m_anchor = new ScrollAnchor(m_scroll);
    // The page's column ends in a stretch: room kept below it moves nothing.
    m_anchor->setKeepsFloor(true);
    // The page keeps one width whether or not the scroll bar shows.
    m_scroll->verticalScrollBar()->installEventFilter(this);
    detailLayout->addWidget(m_scroll, 1);
    layout->addWidget(detail, 1);

    // The toast floats over the detail column, never over the sidebar.
    m_banner = new MessageBanner(model, detail);
    detail->installEventFilter(this);
    m_offers = new OfferCheck(model, defaults, *this);

    connect(&m_model, &AppModel::changed, this, &RootView::refresh);
    refresh();
}

RootView::~RootView()
{
    if (m_sheet)
        delete m_sheet.data();
}

QWidget *RootView::makeToolbar()
{
    auto *bar = new QWidget;
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(24, 14, 20, 10);
    layout->setSpacing(8);
    m_title = new QLabel;
    m_title->setFont(Typo::styled(Typo::title3Size, QFont::DemiBold));
    m_title->setContentsMargins(4, 0, 4, 0);
    m_title->setAccessibleDescription(QStringLiteral("header"));
    layout->addWidget(m_title);
    layout->addStretch(1);
    m_badge = new StatusBadge(QStringLiteral("Live"), Theme::healthy());
    layout->addWidget(m_badge);
    m_pause = toolButton(QStringLiteral("pause"), QStringLiteral("Pause monitoring"));
    connect(m_pause, &QToolButton::clicked, this, [this] { m_model.setPaused(!m_model.paused()); });
    layout->addWidget(m_pause);
    QToolButton *exportButton =
        toolButton(QStringLiteral("square.and.arrow.up"), QStringLiteral("Export diagnostic summary"));
    m_export = exportButton;
    connect(exportButton, &QToolButton::clicked, this, [this] {
        if (m_services.exportSummary)
            m_services.exportSummary();
    });
    layout->addWidget(exportButton);
    return bar;
}

bool RootView::showsAlertBanner(Page page, bool alertsMuted, qsizetype visibleAlerts)
{
    return page != Page::alerts && !alertsMuted && visibleAlerts > 0;
}

bool RootView::showsOutcomePanel(Page page)
{
    return page == Page::recover || page == Page::workloads;
}

void RootView::addSheet(SheetSlot slot)
{
    m_sheets.append(std::move(slot));
    presentSheets();
}

void RootView::refresh()
{
    const Page page = m_model.selection().page();
    m_title->setText(title(page));
    const bool paused = m_model.paused();
    m_badge->setText(paused ? QStringLiteral("Paused") : QStringLiteral("Live"));
    m_badge->setColor(paused ? Theme::secondary() : Theme::healthy());
    const QString pauseTitle = paused ? QStringLiteral("Resume monitoring") : QStringLiteral("Pause monitoring");
    m_pause->setText(pauseTitle);
    m_pause->setToolTip(pauseTitle);
    m_pause->setAccessibleName(pauseTitle);
    // Set again only when it changes: a new icon repaints and relays out the toolbar.
    if (const QString symbol = paused ? QStringLiteral("play") : QStringLiteral("pause");
        m_pause->property("symbol").toString() != symbol)
        setSymbol(m_pause, symbol, palette());

    const QList<ResourceAlert> alerts = m_model.alerts().visibleAlerts();
    const QString alertShown = showsAlertBanner(page, m_model.alerts().alertSnoozed(), alerts.size())
        ? alerts.first().id.toString()
        : QString();
    if (m_shownPage != page || alertShown != m_shownAlert) {
        m_shownAlert = alertShown;
        rebuildContent();
    }
    m_banner->refresh();
    presentSheets();
}

// The whole detail content is made anew when the page changes, with fresh
// local state, at the top the first time and where the user left it when
// they come back; within a page, only the alert banner is swapped (in place,
// the scroll anchor keeping what is in view still) and the page updates
// itself.
void RootView::rebuildContent()
{
    const Page page = m_model.selection().page();
    const bool pageChanged = m_shownPage != page;
    if (pageChanged && m_shownPage && m_column)
        m_scrolledTo.insert(int(*m_shownPage), m_scroll->verticalScrollBar()->value());
    m_shownPage = page;
    if (!pageChanged && m_column) {
        // Only the alert banner changed: the new one takes the old one's place.
        QPointer<QWidget> old = m_alertBanner;
        m_alertBanner.clear();
        if (!m_shownAlert.isEmpty() && m_bannerPlace) {
            m_alertBanner = m_services.alertBanner(m_model, m_model.alerts().visibleAlerts().first(), m_bannerPlace);
            if (m_alertBanner)
                static_cast<BannerPlace *>(m_bannerPlace.data())->hold(m_alertBanner);
        }
        if (old) {
            // Its dismiss button may be the sender of this change.
            m_columnLayout->removeWidget(old);
            old->hide();
            old->deleteLater();
        }
        return;
    }

    auto *holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto *center = new QHBoxLayout(holder);
    center->setSpacing(0);
    m_holderLayout = center;
    keepContentWidth();
    m_column = new QWidget;
    m_column->setMaximumWidth(contentMaxWidth + 48);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(24, 8, 24, 24);
    m_columnLayout->setSpacing(contentSpacing);
    m_alertBanner.clear();
    m_bannerPlace.clear();
    m_outcome.clear();
    // Every page a banner may come to keeps a place for it.
    if (showsAlertBanner(page, false, 1) && m_services.alertBanner) {
        auto *place = new BannerPlace(bannerHeight(), m_column);
        m_bannerPlace = place;
        m_columnLayout->addWidget(place);
        if (!m_shownAlert.isEmpty()) {
            m_alertBanner = m_services.alertBanner(m_model, m_model.alerts().visibleAlerts().first(), place);
            if (m_alertBanner)
                place->hold(m_alertBanner);
        }
    }
    if (showsOutcomePanel(page) && m_services.outcomePanel) {
        m_outcome = m_services.outcomePanel(m_model, m_column);
        if (m_outcome)
            m_columnLayout->addWidget(m_outcome);
    }
    m_page = makePage(page, m_model, m_services, m_column);
    if (m_page)
        m_columnLayout->addWidget(m_page);
    m_columnLayout->addStretch(1);
    // The column grows up to its maximum; the canvas beside it shares what is left.
    center->addStretch(1);
    center->addWidget(m_column, 10000);
    center->addStretch(1);

    // The old page may be the sender of the switch.
    if (QWidget *old = m_scroll->takeWidget())
        retireLater(old, this);
    m_scroll->setWidget(holder);
    m_anchor->reset();
    m_scroll->verticalScrollBar()->setValue(0);
    // Back where the user left it once the page has laid itself out.
    if (const int left = m_scrolledTo.value(int(page)); left > 0) {
        QPointer<QWidget> content(holder);
        QTimer::singleShot(0, this, [this, content, left] {
            if (content && m_scroll->widget() == content)
                m_scroll->verticalScrollBar()->setValue(left);
        });
    }
}

int RootView::bannerHeight() const
{
    ResourceAlert probe;
    probe.title = QStringLiteral("Alert");
    const std::unique_ptr<QWidget> banner(m_services.alertBanner(m_model, probe, nullptr));
    return banner ? banner->sizeHint().height() : 0;
}

void RootView::presentSheets()
{
    int wanted = -1;
    for (int i = 0; i < m_sheets.size(); ++i) {
        if (m_sheets[i].shown && m_sheets[i].shown()) {
            wanted = i;
            break;
        }
    }
    // A sheet that closed itself is gone even if its state stayed: it is made
    // again rather than left holding the one place for a sheet unseen.
    if (m_sheet && m_sheetIndex == wanted && m_sheet->isVisible())
        return;
    takeDownSheet();
    // A hidden window shows no sheet; the state waits for the window.
    if (wanted < 0 || !isVisible())
        return;
    // One dialog at a time: while another dialog is up over the window (a
    // file chooser), the sheet waits for it to go.
    if (QDialog *other = otherDialog()) {
        other->installEventFilter(this);
        connect(other, &QObject::destroyed, this, &RootView::presentSheets,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        return;
    }
    const SheetSlot &slot = m_sheets[wanted];
    QWidget *content = slot.make(window());
    if (!content)
        return;
    auto *dialog = qobject_cast<QDialog *>(content);
    if (!dialog) {
        dialog = new Sheet(window(), slot.closeRequested);
        auto *layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        // The sheet fits its content at every step, shrinking as well as growing.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        dialog->setWindowTitle(content->windowTitle());
    } else if (dialog->parentWidget() != window()) {
        dialog->setParent(window(), dialog->windowFlags() | Qt::Dialog);
    }
    if (dialog->windowTitle().isEmpty())
        dialog->setWindowTitle(QCoreApplication::applicationName());
    SheetWindow::dress(dialog);
    // A dialog that closes itself (its buttons, Escape) resets its state the
    // same way, and the next sheet, if any, follows.
    connect(dialog, &QDialog::finished, this, [this, reset = slot.closeRequested] {
        if (reset)
            reset();
        presentSheets();
    });
    m_sheet = dialog;
    m_sheetIndex = wanted;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    SheetWindow::focusDefault(dialog);
    // Once framed: Qt's own placement guesses the frames.
    QTimer::singleShot(0, dialog, [dialog] { SheetWindow::centre(dialog); });
}

QDialog *RootView::otherDialog() const
{
    for (QDialog *dialog : window()->findChildren<QDialog *>())
        if (dialog != m_sheet && dialog->isWindow() && dialog->isVisible()
            && dialog->windowModality() != Qt::NonModal)
            return dialog;
    return nullptr;
}

// Without a scroll bar the page leaves the bar's room empty on its right,
// so the cards keep their right edge from page to page and while a page
// grows past the window's height.
void RootView::keepContentWidth()
{
    if (!m_holderLayout)
        return;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int room = bar->isVisibleTo(m_scroll) ? 0 : bar->sizeHint().width();
    if (m_holderLayout->contentsMargins().right() != room)
        m_holderLayout->setContentsMargins(0, 0, room, 0);
}

// Three things are watched: another dialog over the window (the next sheet
// waits until it hides), the detail column (the toast keeps to it) and the
// scroll bar coming and going.
bool RootView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->verticalScrollBar() && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        keepContentWidth();
    if (event->type() == QEvent::Hide && qobject_cast<QDialog *>(watched)) {
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, &RootView::presentSheets);
    }
    if (watched == m_detail && event->type() == QEvent::Resize)
        m_banner->place();
    return QWidget::eventFilter(watched, event);
}

void RootView::takeDownSheet()
{
    if (!m_sheet)
        return;
    QDialog *sheet = m_sheet.data();
    m_sheet.clear();
    m_sheetIndex = -1;
    // Taken down because its state went or the window hid: that is no close request.
    disconnect(sheet, nullptr, this, nullptr);
    sheet->hide();
    sheet->deleteLater();
}

// The toolbar's symbols are drawn in the text colour, which changes with the scheme.
void RootView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange || !m_pause)
        return;
    setSymbol(m_pause, m_pause->property("symbol").toString(), palette());
    setSymbol(m_export, m_export->property("symbol").toString(), palette());
}


void RootView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_offers->place();
}

void RootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_offers->setOnScreen(true);
    // A sheet asked for while the window was hidden shows now.
    QTimer::singleShot(0, this, &RootView::presentSheets);
}

void RootView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_offers->setOnScreen(false);
    // Hidden (not minimised): the state stays, the sheet comes back with the window.
    if (!event->spontaneous())
        takeDownSheet();
}

} // namespace korvane
