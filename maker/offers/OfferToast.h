#pragma once

#include "maker/offers/Offer.h"

#include <QWidget>

#include <functional>

namespace korvane {

// The card of one offer: title, text, the call to action, "Not now" and
// "Don't show again". `onClose(true)` asks never to show the offer again.
class OfferToast : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 340;
    using Open = std::function<void(const QUrl &)>;

    OfferToast(const Offer &offer, const QString &appSlug, std::function<void(bool forever)> onClose,
               Open open, QWidget *parent = nullptr);

    const Offer &offer() const { return m_offer; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Offer m_offer;
};

} // namespace korvane
