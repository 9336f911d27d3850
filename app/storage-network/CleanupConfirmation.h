#pragma once

#include "app/model/CleanupFlow.h"

#include <QWidget>

#include <functional>

class QPushButton;

namespace korvane {

class AppModel;

// The question that confirms moving the reviewed folders to the Trash, a
// sheet of the window's host: what is included, what rebuilding costs, and
// that nothing is deleted. "Move to Trash" (red) starts the move and
// `dismiss` ends the question at once; the page shows how the move goes.
// Cancel holds the keyboard and Return runs nothing.
class CleanupConfirmation : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 560;
    static constexpr int listHeight = 220;

    CleanupConfirmation(AppModel &model, CleanupReview review, std::function<void()> dismiss,
                        QWidget *parent = nullptr);

    // "Move 3 folders to Trash?"
    static QString title(qsizetype count);

    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *moveButton() const { return m_move; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPushButton *m_cancel;
    QPushButton *m_move;
    bool m_focused = false;
};

} // namespace korvane
