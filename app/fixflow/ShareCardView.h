#pragma once

#include "core/fixes/Receipt.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace korvane {

// The picture a receipt is shared as: a fixed 600 by 330 card on a teal
// gradient with what was freed, how swap and pressure moved, and where it
// was measured. Only ever rendered off screen.
class ShareCardView : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 600;
    static constexpr int height = 330;
    static constexpr int padding = 30;
    // The rendered image's pixels per point, whatever the screen's.
    static constexpr qreal scale = 2;
    static inline const QString productPath = QStringLiteral("/apps/korvane");

    // `site` is the product page; its address without the scheme is the footer.
    ShareCardView(const Receipt &receipt, uint64_t physical, const QString &site, QWidget *parent = nullptr);

    // The card's lines, top to bottom; the swap line is absent unless both
    // readings exist and some swap was in use.
    static QString machine(uint64_t physical);
    static QString freed(const Receipt &receipt);
    static std::optional<QString> swap(const Receipt &receipt);
    static QString pressure(const Receipt &receipt);
    static QString address(const QString &site);

    // The card drawn at `scale`: 1200 by 660 pixels. Null when it cannot be drawn.
    static QImage picture(const Receipt &receipt, uint64_t physical, const QString &site);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace korvane
