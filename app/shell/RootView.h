#pragma once

#include "app/model/Page.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace korvane {

class AppModel;
class SettingsStore;
class MessageBanner;
class OfferCheck;
class ScrollAnchor;
class Sidebar;
class StatusBadge;
struct ShellServices;

// The content of the main window: the sidebar, and the detail column with
// its toolbar (page title, live/paused badge, pause and export) above the
// page, which is made anew whenever the page changes and otherwise updates
// itself in place. Pages ask for sheets by setting model state; the root view
// presents them.
class RootView : public QWidget {
    Q_OBJECT

public:
    static constexpr int contentMaxWidth = 1200;
    static constexpr int contentSpacing = 16;

    // One sheet the root view presents while `shown` holds. `make` gives its
    // content: a plain widget is hosted in a sheet of the main window; a
    // dialog is the sheet itself. `closeRequested` resets the state behind it
    // however the user closes the sheet (its buttons, Escape, the window's
    // close button); without one the sheet cannot be closed by the user and
    // goes when its state does.
    struct SheetSlot {
        std::function<bool()> shown;
        std::function<QWidget *(QWidget *parent)> make;
        std::function<void()> closeRequested;
    };

    RootView(AppModel &model, ShellServices &services, SettingsStore &defaults, QWidget *parent = nullptr);
    ~RootView() override;

    // Sheets are tried in the order they were added; one shows at a time.
    void addSheet(SheetSlot slot);
    // Shows the sheet the state asks for now, if any, and takes down one whose
    // state has gone. Models other than the application model call it when
    // they change.
    void presentSheets();
    // The sheet on screen, if any.
    QDialog *sheet() const { return m_sheet; }

    // The alert banner shows off the Alerts page while alerts are visible and not muted.
    static bool showsAlertBanner(Page page, bool alertsMuted, qsizetype visibleAlerts);
    // The last-action panel shows on these pages only.
    static bool showsOutcomePanel(Page page);

    Sidebar *sidebar() const { return m_sidebar; }
    QWidget *pageView() const { return m_page; }
    QLabel *titleLabel() const { return m_title; }
    StatusBadge *statusBadge() const { return m_badge; }
    QToolButton *pauseButton() const { return m_pause; }
    MessageBanner *banner() const { return m_banner; }
    QScrollArea *scrollArea() const { return m_scroll; }
    ScrollAnchor *scrollAnchor() const { return m_anchor; }
    OfferCheck *offerCheck() const { return m_offers; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *makeToolbar();
    void refresh();
    void rebuildContent();
    // The height of a banner whose title takes one line.
    int bannerHeight() const;
    void takeDownSheet();
    void keepContentWidth();
    // A modal dialog over the window that is not the root view's sheet.
    QDialog *otherDialog() const;

    AppModel &m_model;
    ShellServices &m_services;
    Sidebar *m_sidebar;
    QLabel *m_title = nullptr;
    StatusBadge *m_badge = nullptr;
    QToolButton *m_pause = nullptr;
    QToolButton *m_export = nullptr;
    QScrollArea *m_scroll;
    ScrollAnchor *m_anchor;
    QWidget *m_detail;
    QWidget *m_column = nullptr;
    QHBoxLayout *m_holderLayout = nullptr;
    QVBoxLayout *m_columnLayout = nullptr;
    QPointer<QWidget> m_alertBanner;
    // Where the alert banner goes: reserved on every page but Alerts.
    QPointer<QWidget> m_bannerPlace;
    QPointer<QWidget> m_outcome;
    QWidget *m_page = nullptr;
    std::optional<Page> m_shownPage;
    // Where each page was scrolled when the user left it, for their return.
    QHash<int, int> m_scrolledTo;
    QString m_shownAlert;
    MessageBanner *m_banner;
    OfferCheck *m_offers;
    QList<SheetSlot> m_sheets;
    QPointer<QDialog> m_sheet;
    int m_sheetIndex = -1;
};

} // namespace korvane
