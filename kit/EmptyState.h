#pragma once

#include <QWidget>

namespace korvane {

class KitLabel;
class Spinner;
class SymbolImage;

// The centred placeholder of a page or card with nothing to list, or still
// loading: a symbol (or a spinner while loading) in a 28-high box, a title
// and an optional explanation at most 380 wide. The box keeps the title in
// place when loading ends. One element for assistive technologies.
class EmptyState : public QWidget {
    Q_OBJECT

public:
    static constexpr int iconBox = 28;
    static constexpr int detailMaxWidth = 380;
    static constexpr int verticalPadding = 24;

    EmptyState(const QString &icon, const QString &title, const QString &detail = {}, bool loading = false,
               QWidget *parent = nullptr);

    void setLoading(bool loading);
    bool loading() const { return m_loading; }

    KitLabel *titleLabel() const { return m_title; }
    KitLabel *detailLabel() const { return m_detail; } // null without a detail
    SymbolImage *iconImage() const { return m_icon; }
    Spinner *spinner() const { return m_spinner; }

    static QString accessibleText(const QString &title, const QString &detail);

private:
    SymbolImage *m_icon;
    Spinner *m_spinner;
    KitLabel *m_title;
    KitLabel *m_detail = nullptr;
    bool m_loading;
};

} // namespace korvane
