/*
 * Builds the values that fix views display, and reads those views back. Targets go into findings,
 * whose estimate and measuring scope are derived from them; receipts stand for finished fixes and
 * are gathered into a ledger. The probes accept a null widget and then report nothing found, so a
 * missing view fails an expectation instead of crashing. Positions and sizes are meaningful only
 * after layOut(). All functions are inline because several suites include the header.
 */
#pragma once

// Findings, receipts and widget probes for the fix-flow and Your Computer
// suites.

#include "app/fixflow/ViewParts.h"
#include "core/diagnosis/FixModel.h"
#include "core/fixes/Receipt.h"
#include "core/fixes/RecoveryLedger.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QWidget>

#include <memory>

namespace korvane::test {

inline constexpr uint64_t MiB = 1ull << 20;
inline constexpr uint64_t GiB = 1ull << 30;

// The process ID is built from the pid alone, such as "4242:1:0" for 4242, so targets within one
// test need different pids.
inline Target target(const QString &name, int32_t pid, uint64_t footprint = 100 * MiB)
{
    return Target(QStringLiteral("%1:1:0").arg(pid), pid, 1, 0, 1000, QStringLiteral("/usr/bin/") + name, name,
                  footprint, QStringLiteral("/usr/bin/") + name);
}

// A finding that stops its targets, estimated at the sum of their footprints.
inline Finding stopFinding(const QString &id, const QList<Target> &targets, bool needsConfirmation = false,
                           Confidence confidence = Confidence::measured)
{
    Finding f;
    f.id = id;
    f.detectorID = QStringLiteral("leftovers.dev-servers");
    f.pack = Pack::leftovers;
    f.title = QStringLiteral("Title of ") + id;
    f.explanation = QStringLiteral("Explanation of ") + id;
    f.appName = QStringLiteral("App");
    f.targets = targets;
    uint64_t bytes = 0;
    QStringList ids;
    // One pass gathers both the estimate and the scope, so what is measured is exactly what gets
    // stopped. Two targets of the default size give 200 MiB.
    for (const Target &t : targets) {
        bytes += t.footprint;
        ids.append(t.processID);
    }
    f.estimate = {bytes, confidence};
    f.fix = Fix{QStringLiteral("Stop ") + id, QStringLiteral("Stops it."), std::nullopt,
                FixAction(FixAction::Terminate{targets}), MeasureScope(MeasureScope::Processes{ids}), false};
    f.severity = Severity::suggest;
    f.needsConfirmation = needsConfirmation;
    return f;
}

// A finding the user must act on by hand.
inline Finding manualFinding(const QString &id, uint64_t bytes, const QStringList &steps)
{
    // Fix and targets stay unset: the steps are all this finding offers.
    Finding f;
    f.id = id;
    f.detectorID = QStringLiteral("apps.heavy");
    f.pack = Pack::apps;
    f.title = QStringLiteral("Title of ") + id;
    f.explanation = QStringLiteral("Explanation of ") + id;
    f.estimate = {bytes, Confidence::measured};
    f.steps = steps;
    return f;
}

// The fix starts secondsAgo before now and is measured again 60 seconds later, which with the
// default is the present moment. Swap falls from 2 GiB to 1 whatever freed says.
inline Receipt receipt(const QString &title, uint64_t freed, bool byAutopilot = false, qint64 secondsAgo = 60)
{
    Measurement before;
    before.swap = 2 * GiB;
    before.pressure = Pressure::warning;
    before.date = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
    Receipt r(QUuid::createUuid(), before.date, title, QStringLiteral("App"), QStringLiteral("leftovers"), freed, before,
              byAutopilot, false);
    // Starts as a copy, so anything not overwritten below is equal on both sides.
    Measurement after = before;
    after.swap = GiB;
    after.pressure = Pressure::normal;
    after.scopeBytes = 0;
    after.date = before.date.addSecs(60);
    r.after = after;
    r.freedBytes = freed;
    r.outcome = QStringLiteral("Outcome of ") + title;
    r.confirmed = true;
    return r;
}

inline RecoveryLedger ledgerOf(const QList<Receipt> &receipts)
{
    RecoveryLedger ledger;
    for (const Receipt &r : receipts)
        ledger.upsert(r);
    return ledger;
}

inline QStringList textsOf(const QWidget *widget)
{
    return widget ? ViewParts::texts(widget) : QStringList();
}

inline bool shows(const QWidget *widget, const QString &text)
{
    // Matches a whole text exactly, not a part of one.
    return textsOf(widget).contains(text);
}

inline QPushButton *buttonIn(const QWidget *widget, const QString &title)
{
    // Null when the widget is null, so assert on the result before clicking it.
    return widget ? ViewParts::findButton(widget, title) : nullptr;
}

// Lays a widget out at a width and shows it offscreen.
inline void layOut(QWidget *widget, int width = 760)
{
    widget->setAttribute(Qt::WA_DontShowOnScreen, false);
    // The width is set first with a token height; the height that suits it is then worked out and
    // applied.
    widget->resize(width, 10);
    const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    widget->resize(width, std::max(height, widget->sizeHint().height()));
    widget->show();
    // Delivers the pending layout and paint events, so geometry can be read as soon as this
    // returns.
    QApplication::processEvents();
}

// Where the suites leave their pictures: $KORVANE_SHOTS, else the build folder.
inline QString shotPath(const QString &name)
{
    // The fallback depends on the folder the tests are started from. Pass the name without its
    // extension.
    const QString folder = qEnvironmentVariableIsSet("KORVANE_SHOTS") ? qEnvironmentVariable("KORVANE_SHOTS")
                                                                        : QDir::current().filePath(QStringLiteral("shots"));
    QDir().mkpath(folder);
    return QDir(folder).filePath(name + QStringLiteral(".png"));
}

} // namespace korvane::test
