#pragma once

#include "app/model/Page.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

namespace korvane {

class AppModel;
class SettingsStore;
class KitLabel;
class SymbolImage;

// One page's row in the sidebar: symbol and title on a rounded highlight in
// the accent at 16 % while its page is shown.
class SidebarRow : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr qreal selectionOpacity = 0.16;
    static constexpr qreal cornerRadius = 8;

    SidebarRow(const QString &symbol, const QString &title, int verticalPadding, QWidget *parent = nullptr);

    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_symbol;
    int m_verticalPadding;
    bool m_selected = false;
    bool m_hover = false;
};

// The sidebar of the main window: the pages in two sections (the second,
// "Advanced", collapsible), and Preferences pinned at the foot.
class Sidebar : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 208;
    static constexpr int idealWidth = 224;
    static constexpr int maximumWidth = 280;
    static inline const QString showAdvancedKey = QStringLiteral("sidebarShowsAdvanced");

    static const QList<Page> &corePages();
    static const QList<Page> &advancedPages();
    // The "Advanced" section is open when the user keeps it open or shows one
    // of its pages.
    static bool advancedOpen(bool stored, Page page);

    Sidebar(AppModel &model, SettingsStore &defaults, QWidget *parent = nullptr);

    // The row of a page; null for a page without one (Priorities).
    SidebarRow *row(Page page) const;
    bool advancedShown() const;
    void toggleAdvanced();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    AppModel &m_model;
    SettingsStore &m_defaults;
    QList<std::pair<Page, SidebarRow *>> m_rows;
    QWidget *m_advanced;
    QAbstractButton *m_advancedHeader;
};

} // namespace korvane
