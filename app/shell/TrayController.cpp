#include "app/shell/TrayController.h"

#include "app/model/AppModel.h"
#include "app/model/ReadOuts.h"
#include "app/shell/MenuPanel.h"
#include "app/shell/ShellServices.h"
#include "kit/Icons.h"
#include "kit/Theme.h"
#include "kit/TrayPresence.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

namespace korvane {

namespace {

// The popup under the icon: the panel on a card-coloured frame, closed by
// any click outside it. Closing only hides it: its panel rests until the
// next opening, when it catches up with the readings it missed.
class PanelPopup : public QWidget {
public:
    // On Wayland a popup needs a parent window to be placed at, and the tray
    // gives none: there it is a small window of its own size (tiling
    // compositors float those), titled like the quick panel.
    PanelPopup(AppModel &model, ShellServices &services)
        : QWidget(nullptr, TrayPresence::placedByCompositor() ? Qt::Dialog : Qt::Popup | Qt::FramelessWindowHint)
    {
        setAccessibleName(AppTrayIcon::accessibleName());
        setWindowTitle(TrayController::quickPanelTitle);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(1, 1, 1, 1);
        m_panel = new MenuPanel(model, services);
        layout->addWidget(m_panel);
        // A warning or a fix row that comes or goes while it is open changes its height.
        connect(m_panel, &MenuPanel::refreshed, this, [this] {
            if (isVisible())
                fit();
        });
    }

    MenuPanel *panel() const { return m_panel; }

    void fit()
    {
        adjustSize();
        if (TrayPresence::placedByCompositor())
            setFixedSize(sizeHint());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::resolve(ThemeColor::Token::card, palette()));
        painter.setPen(Theme::resolve(ThemeColor::Token::line, palette()));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    MenuPanel *m_panel;
};

// Where the popup goes: under the icon when the tray says where it is (or
// above it when the icon sits at the foot of the screen), else at the pointer.
QPoint popupPosition(const QRect &icon, const QSize &size)
{
    const QPoint anchor = icon.isValid() ? icon.bottomLeft() : QCursor::pos();
    QScreen *screen = QApplication::screenAt(anchor);
    if (!screen)
        screen = QApplication::primaryScreen();
    QPoint position = anchor;
    if (screen) {
        const QRect area = screen->availableGeometry();
        if (icon.isValid() && position.y() + size.height() > area.bottom())
            position.setY(icon.top() - size.height());
        position.setX(std::clamp(position.x(), area.left(), std::max(area.left(), area.right() - size.width())));
        position.setY(std::clamp(position.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    }
    return position;
}

} // namespace

TrayController::TrayController(AppModel &model, ShellServices &services, bool trayIcon, QObject *parent)
    : QObject(parent),
      m_model(&model),
      m_services(services),
      m_trayCheck(new QTimer(this))
{
    m_trayCheck->setInterval(trayCheckMs);
    connect(m_trayCheck, &QTimer::timeout, this, &TrayController::checkTray);
    if (trayIcon)
        restore();
    // The icon follows the desktop's light or dark, not the window's.
    connect(&Theme::shared(), &Theme::systemSchemeChanged, this, &TrayController::update);
    // The icon follows every publish of the model, read once the change is stored.
    connect(&model, &AppModel::changed, this, [this] {
        if (m_updateQueued)
            return;
        m_updateQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_updateQueued = false;
            update();
        });
    });
}

TrayController::~TrayController()
{
    delete m_popup.data();
    delete m_quickPanel.data();
}

bool TrayController::hasItem() const
{
    return m_item != nullptr;
}

bool TrayController::trayAvailable() const
{
    return TrayPresence::available();
}

void TrayController::restore()
{
    delete m_item;
    m_item = nullptr;
    if (!TrayPresence::available())
        return;
    m_item = new QSystemTrayIcon(this);
    m_shown.forget();
    connect(m_item, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
            toggle();
    });
    update();
    m_item->show();
    m_trayCheck->start();
}

void TrayController::removeTrayIcon()
{
    m_trayCheck->stop();
    closePopup();
    delete m_item;
    m_item = nullptr;
}

void TrayController::checkTray()
{
    if (!m_item || TrayPresence::available())
        return;
    // An icon in a tray that is gone reaches nobody: from here on this is a
    // desktop without a tray, until one turns up again.
    removeTrayIcon();
    Q_EMIT trayWentAway();
}

void TrayController::closePopup()
{
    if (m_popup)
        m_popup->close();
}

void TrayController::toggle()
{
    if (m_popup && m_popup->isVisible()) {
        closePopup();
        return;
    }
    show();
}

void TrayController::show()
{
    if (!m_model)
        return;
    if (!m_item || !m_item->isVisible())
        restore();
    closePopup();
    if (!m_popup) {
        auto *popup = new PanelPopup(*m_model, m_services);
        m_popup = popup;
        m_popupPanel = popup->panel();
    }
    // Up to date before it is measured and placed.
    if (m_popupPanel->stale())
        m_popupPanel->refreshNow();
    static_cast<PanelPopup *>(m_popup.data())->fit();
    m_popup->move(popupPosition(m_item ? m_item->geometry() : QRect(), m_popup->sizeHint()));
    m_popup->show();
}

void TrayController::openQuickPanel()
{
    if (!m_model)
        return;
    closePopup();
    if (!m_quickPanel) {
        auto *panel = new QWidget(nullptr, Qt::Window);
        panel->setWindowTitle(quickPanelTitle);
        panel->setAttribute(Qt::WA_DeleteOnClose, false);
        auto *layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(new MenuPanel(*m_model, m_services));
        layout->addWidget(scroll);
        panel->resize(quickPanelWidth, quickPanelHeight);
        if (QScreen *screen = QApplication::primaryScreen())
            panel->move(screen->availableGeometry().center() - panel->rect().center());
        m_quickPanel = panel;
    }
    m_quickPanel->show();
    m_quickPanel->raise();
    m_quickPanel->activateWindow();
}

AppTrayIcon::Look TrayController::currentLook() const
{
    if (!m_model)
        return {};
    const RecoveryState recovery = m_services.recovery.state ? m_services.recovery.state() : RecoveryState{};
    return AppTrayIcon::look(m_model->paused(), recovery.forecast, !m_model->alerts().visibleAlerts().isEmpty(),
                             m_model->alerts().alertSnoozed(), ReadOuts::headline(*m_model));
}

TrayIcon::Look TrayController::trayLook(const AppTrayIcon::Look &look)
{
    return {look.symbol, look.color ? look.color->token() : std::nullopt, Theme::shared().systemScheme()};
}

void TrayController::update()
{
    if (!m_model || !m_item)
        return;
    const AppTrayIcon::Look look = currentLook();
    // Most readings change nothing the icon shows: draw only on a change.
    const TrayIcon::Look tray = trayLook(look);
    if (m_shown.changed(tray))
        m_item->setIcon(TrayIcon::make(tray));
    if (m_item->toolTip() != look.toolTip)
        m_item->setToolTip(look.toolTip);
}

} // namespace korvane
