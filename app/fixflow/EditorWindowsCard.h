#pragma once

#include "kit/Card.h"
#include "kit/KeyedRows.h"
#include "core/editor/EditorWindowsDetector.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

namespace korvane {

// The editors' open project windows with the memory each holds, and "Free"
// for the ones nobody is using: it restarts that window's extensions only.
class EditorWindowsCard {
public:
    static constexpr qsizetype windowsShown = 8;

    class View;
    // Null without a window. `action` is the width of the trailing column.
    static View *make(const QList<EditorWindow> &windows, bool fixing, int action,
                         std::function<void(const Finding &)> review, QWidget *parent = nullptr);

    static QString detail(const EditorWindow &window);
    static QString freeHelp(const EditorWindow &window);
};

// The card as shown, kept across readings: one row per window, kept by the
// window's id, its figures changed in place. Its owner hides it without a
// window.
class EditorWindowsCard::View : public Card {
public:
    View(int action, std::function<void(const Finding &)> review, QWidget *parent = nullptr);
    ~View() override;
    void setState(const QList<EditorWindow> &windows, bool fixing);
    QWidget *row(const QString &id) const;

private:
    class WindowRow;
    int m_action;
    std::function<void(const Finding &)> m_review;
    std::unique_ptr<KeyedRows<QString, QWidget>> m_rows;
};

} // namespace korvane
