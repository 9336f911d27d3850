#pragma once

#include "core/fixes/Receipt.h"

#include <QImage>
#include <QPushButton>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// "Share result": renders the receipt as its share card, saves the picture
// where the user chooses and puts the share text on the clipboard.
class ShareReceiptButton : public QPushButton {
    Q_OBJECT

public:
    ShareReceiptButton(std::function<void()> share, QWidget *parent = nullptr);

    // The sentence that goes with the picture.
    static QString shareText(const QString &site);

    // Asks where to save the picture, over the given window; empty when the
    // user cancels.
    using AskPath = std::function<QString(QWidget *window, const QString &suggested)>;
    static QString askWithDialog(QWidget *window, const QString &suggested);

    struct Outcome {
        bool saved = false;
        QString path;
    };
    // The share action. Gives up silently without a window to ask over or
    // when the card cannot be drawn; a cancelled question saves nothing and
    // leaves the clipboard alone.
    static Outcome share(const Receipt &receipt, uint64_t physical, const QString &site, QWidget *window,
                         const AskPath &ask = askWithDialog);
};

} // namespace korvane
