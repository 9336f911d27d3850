#pragma once

#include <QWidget>

namespace korvane {

class AppModel;
class KitLabel;

// The model's toast at the foot of the window: an info symbol, the message
// (wrapping, never cut) and a button that clears it.
class MessageBanner : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumWidth = 640;
    static constexpr int margin = 24;
    static constexpr qreal cornerRadius = 12;
    static constexpr qreal opacity = 0.96;

    // The toast's fill under a palette: the card's colour as it looks on the
    // window's canvas, nearly opaque so the page under it does not show
    // through (the dark card is a faint veil that is only right over the canvas).
    static QColor fill(const QPalette &palette);

    explicit MessageBanner(AppModel &model, QWidget *parent = nullptr);

    // Follows the model's toast; shows or hides itself.
    void refresh();
    // Places itself at the bottom centre of its parent.
    void place();
    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppModel &m_model;
    KitLabel *m_text;
};

} // namespace korvane
