#pragma once

#include "Tavrel/model/CleanupFlow.h"

#include <QWidget>

#include <functional>

class QPushButton;

namespace korvane {

class AppModel;

// The sheet that confirms moving the reviewed folders to the Trash: what is
// included, what rebuilding costs, and that nothing is deleted. "Move to
// Trash" starts the move and closes the sheet at once; the page shows how
// the move goes.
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

private:
    QPushButton *m_cancel;
    QPushButton *m_move;
};

} // namespace korvane
