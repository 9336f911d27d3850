#pragma once

#include "core/diagnosis/FixModel.h"

#include <QWidget>

#include <optional>

namespace korvane {

// The review of one finding before anything is changed: what it is, what
// the fix does and touches, what it frees; "Cancel" or the fix itself.
// Confirming asks to close the sheet first and only then reports
// `confirmed`, so the review and the run never show together.
class FixReviewSheet : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 520;
    static constexpr int affectsLimit = 8;

    // `running`: the processes of the latest reading, to tell targets apart
    // from others of the same name.
    explicit FixReviewSheet(const Finding &finding, const QList<ProcessRecord> &running = {},
                            QWidget *parent = nullptr);

    const Finding &finding() const { return m_finding; }

    // The fix's label, also the sheet's title and the confirm button's.
    static QString fixLabel(const Finding &finding);
    static std::optional<QString> affects(const Finding &finding, const QList<ProcessRecord> &running = {});

Q_SIGNALS:
    // "Cancel" (the presenting sheet maps Escape to the same).
    void closeRequested();
    void confirmed(const korvane::Finding &finding);

private:
    Finding m_finding;
};

} // namespace korvane
