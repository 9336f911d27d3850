#pragma once

#include "app/brand/CrossSell.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

class QWidget;

namespace korvane {

class AppModel;
class SettingsStore;
class OfferToast;

// The root view's offer check: 150 seconds after the window comes on screen,
// then 300 seconds after each check ends, asks the cross-promotion model for
// an offer, and shows the current one in the window's bottom-right corner
// while no message is showing.
class OfferCheck : public QObject {
    Q_OBJECT
public:
    static constexpr int firstWaitMs = 150'000;
    static constexpr int nextWaitMs = 300'000;
    static constexpr int margin = 24;

    OfferCheck(AppModel &model, SettingsStore &defaults, QWidget &window);

    // On screen: the schedule starts from the first wait; off screen: it stops.
    void setOnScreen(bool onScreen);
    // Puts the card in its corner after the window changed size.
    void place();
    // What the models say now, for the cross-promotion model.
    CrossSell::Moment moment() const;
    // Whether the low-disk hand-off card is on screen.
    bool handoffCardVisible() const;
    CrossSell &crossSell() { return m_crossSell; }
    void showCurrent();

private:
    void check();
    QCoro::Task<> runCheck();

    AppModel &m_model;
    SettingsStore &m_defaults;
    QWidget &m_window;
    CrossSell m_crossSell;
    QTimer m_timer;
    QPointer<OfferToast> m_card;
    bool m_checking = false;
    std::optional<QCoro::Task<>> m_running;
};

} // namespace korvane
