#pragma once

#include "kit/Well.h"
#include "core/fixes/Receipt.h"

namespace korvane {

// One receipt: what was freed, how swap and memory pressure moved, and the
// outcome. `confirmed` is the caller's word on whether the result is final.
class ReceiptCard : public Well {
    Q_OBJECT

public:
    ReceiptCard(const Receipt &receipt, bool confirmed, QWidget *parent = nullptr);

    // The narrowest width at which every figure stays on one line (the
    // figures share the width equally).
    int figuresWidth() const;

    static QString heading(const Receipt &receipt);
    static QString badge(bool confirmed);
    static QString freed(const Receipt &receipt);
    // Absent when no swap was in use before or after (a machine without swap).
    static std::optional<QString> swap(const Receipt &receipt);
    static QString pressure(const Receipt &receipt);

private:
    QList<QWidget *> m_figures;
};

} // namespace korvane
