/*
 * Builds the sheet that asks for a last yes before a fix runs. The constructor does all the work
 * once, from one finding and one list of processes: title and explanation, the fix's notes, what
 * it touches, the estimate, then the two buttons. Nothing is updated later, so a changed finding
 * needs a new sheet. The way out is by signals alone; the sheet neither closes itself nor starts
 * the fix.
 */
#include "app/fixflow/FixReviewSheet.h"

#include "app/fixflow/ViewParts.h"
#include "kit/ActionButtonStyle.h"
#include "kit/Divider.h"
#include "kit/Note.h"
#include "kit/SheetScaffold.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "app/fixflow/EstimateText.h"
#include "core/fixes/FixSummary.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

// A finding without a fix still gets a usable title and button text.
QString FixReviewSheet::fixLabel(const Finding &finding)
{
    return finding.fix ? finding.fix->label : QStringLiteral("Fix");
}

// The limit of 8 is passed on to FixSummary; with no value returned, the constructor leaves the
// line out.
std::optional<QString> FixReviewSheet::affects(const Finding &finding, const QList<ProcessRecord> &running)
{
    return FixSummary::affects(FixSummary::targetNames(finding.targets, running), affectsLimit);
}

FixReviewSheet::FixReviewSheet(const Finding &finding, const QList<ProcessRecord> &running, QWidget *parent)
    : QWidget(parent), m_finding(finding)
{
    setWindowTitle(fixLabel(finding));
    using namespace ViewParts;
    const QString label = fixLabel(finding);

    QList<QWidget *> parts;
    parts.append(vstack({text(finding.title, Typo::section()), text(finding.explanation, Typo::body(), Theme::secondary())},
                        4));
    // Without a fix there is no detail or caution to show, and both live inside the optional, so
    // nothing below may be read outside this check.
    if (finding.fix) {
        QList<QWidget *> notes{new Note(QStringLiteral("info.circle"), finding.fix->detail)};
        if (finding.fix->caution)
            notes.append(new Note(QStringLiteral("exclamationmark.triangle"), *finding.fix->caution, Theme::warning()));
        parts.append(vstack(notes, 8));
    }
    if (const auto line = affects(finding, running))
        parts.append(text(*line, Typo::caption(), Theme::secondary()));
    parts.append(new Divider);
    parts.append(hstack({text(estimateText(finding.estimate), Typo::metric(), Theme::primary(), KitLabel::Lines::one),
                         nullptr},
                        VerticalAlignment::center, 8));

    auto *cancel = button(QStringLiteral("Cancel"), [this] { Q_EMIT closeRequested(); });
    secondaryButton(cancel);
    auto *confirm = button(label, [this] {
        // Close first, then start: the run sheet opens once the run exists.
        Q_EMIT closeRequested();
        // Passes the sheet's own copy, as the constructor's reference may be gone by the time of
        // the click.
        Q_EMIT confirmed(m_finding);
    });
    primaryButton(confirm);
    auto *footer = hstack({nullptr, cancel, confirm}, VerticalAlignment::center, 8);

    auto *scaffold = new SheetScaffold(packSymbol(finding.pack), std::nullopt, label, width, vstack(parts, 16), footer,
                                       this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold);
    setFixedWidth(width);
}

} // namespace korvane
