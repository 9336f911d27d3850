/*
 * A modal dialog about one process that keeps up with the model while it is open. The record given
 * at opening fixes which process is meant; on each change showModel looks for that id among the
 * model's processes and refills the header, figures and buttons. When the process has ended the
 * dialog stays open, shows its badge and disables Stop. Stop itself only opens a confirmation
 * dialog carrying the request for the record shown.
 */
#include "app/storage-network/ProcessDetail.h"

#include "kit/ActionButtonStyle.h"
#include "kit/DetailLine.h"
#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/Metric.h"
#include "kit/MetricRow.h"
#include "kit/SheetWindow.h"
#include "kit/StatusBadge.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/Well.h"
#include "app/model/AppModel.h"
#include "app/model/ProcessLabel.h"
#include "app/model/SlowDownModel.h"
#include "app/storage-network/ActionConfirmation.h"
#include "app/storage-network/SlowDownButton.h"
#include "core/sampling/Display.h"
#include "core/sampling/TimeText.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace korvane {

// Finds the process by id, so the answer is its newest reading. Nothing is returned once the model
// no longer lists it, which the dialog treats as ended.
std::optional<ProcessRecord> ProcessDetail::liveRecord(const AppModel &model, const ProcessRecord &original)
{
    const QString id = original.id();
    for (const ProcessRecord &process : model.processes())
        if (process.id() == id)
            return process;
    return std::nullopt;
}

bool ProcessDetail::controllable(const std::optional<ProcessRecord> &live)
{
    return live && live->canControl(uint32_t(::getuid()), int32_t(QCoreApplication::applicationPid()));
}

// The first workload with a member of the same id gives the name. A process in no workload, such
// as one that has ended, falls back to its own display name.
QString ProcessDetail::appName(const AppModel &model, const ProcessRecord &shown)
{
    const QString id = shown.id();
    for (const Workload &workload : model.workloads())
        for (const ProcessRecord &member : workload.processes)
            if (member.id() == id)
                return workload.name;
    return shown.displayName();
}

QString ProcessDetail::startedText(uint64_t startSec)
{
    return TimeText::abbreviatedDateTime(QDateTime::fromSecsSinceEpoch(qint64(startSec)));
}

// m_shown is copied from m_original because the parameter has already been moved from. Members
// initialize in declaration order, so m_original must stay declared before m_shown.
ProcessDetail::ProcessDetail(AppModel &model, ProcessRecord original, QWidget *parent)
    : QDialog(parent), m_model(model), m_original(std::move(original)), m_shown(m_original)
{
    setModal(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    // Header: symbol, name over category, and the badge once the process has gone.
    auto *header = new QWidget(this);
    auto *headerStack = new HStack(VerticalAlignment::center, 12, header);
    const int side = Typo::symbolPixels(Typo::title2Size);
    m_symbol = new SymbolImage(QStringLiteral("terminal"), side, Theme::accent(), QSize(24, side), header);
    headerStack->addFixed(m_symbol);
    auto *names = new QWidget(header);
    auto *nameColumn = new QVBoxLayout(names);
    nameColumn->setContentsMargins(0, 0, 0, 0);
    nameColumn->setSpacing(2);
    m_name = new KitLabel(QString(), Typo::title(), Theme::primary(), KitLabel::Lines::wrap, names);
    // Room for two lines of the title and 2 pixels more: a line spacing of 22 gives 46.
    m_name->setMaximumHeight(QFontMetrics(Typo::title()).lineSpacing() * 2 + 2);
    m_category = new KitLabel(QString(), Typo::detail(), Theme::secondary(), KitLabel::Lines::one, names);
    nameColumn->addWidget(m_name);
    nameColumn->addWidget(m_category);
    headerStack->addFlexible(names);
    headerStack->addSpacer(12);
    m_badge = new StatusBadge(notRunning, Theme::secondary(), header);
    headerStack->addFixed(m_badge);
    column->addWidget(header);

    m_memory = new Metric(QStringLiteral("Private memory"), QString(), std::nullopt, this);
    m_memory->setToolTip(QStringLiteral("Memory only this process holds: anonymous and shared pages, in RAM or "
                                        "swapped out. Korvane counts this as its memory."));
    m_cpu = new Metric(QStringLiteral("CPU"), QString(), std::nullopt, this);
    m_writes = new Metric(QStringLiteral("Disk writes"), QString(), std::nullopt, this);
    column->addWidget(new MetricRow({m_memory, m_cpu, m_writes}, this));

    auto *details = new QWidget;
    auto *detailColumn = new QVBoxLayout(details);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(8);
    auto *appLine = new DetailLine(QStringLiteral("App"), QString(), details);
    auto *startedLine = new DetailLine(QStringLiteral("Started"), QString(), details);
    auto *residentLine = new DetailLine(QStringLiteral("Resident (RSS, as ps shows)"), QString(), details);
    m_app = appLine->valueText();
    m_started = startedLine->valueText();
    m_resident = residentLine->valueText();
    // The labels share one column as wide as the longest of them, which
    // stays on one line ("Resident (RSS, as ps shows)" is longer than the
    // usual column).
    int labels = DetailLine::labelWidth;
    // Measures each label, rounds up and adds one pixel: a text 171.3 wide asks for 173. The usual
    // width is the lower limit. The widths are set in a second loop, because the largest is known
    // only after all three are measured.
    for (DetailLine *line : {appLine, startedLine, residentLine})
        labels = std::max(labels, int(std::ceil(QFontMetricsF(line->labelText()->font()).horizontalAdvance(
                                      line->labelText()->text()))) + 1);
    for (DetailLine *line : {appLine, startedLine, residentLine}) {
        line->labelText()->setFixedWidth(labels);
        detailColumn->addWidget(line);
    }
    column->addWidget(new Well(details, std::nullopt, this));

    m_note = new KitLabel(protectedNote, Typo::caption(), Theme::secondary(), KitLabel::Lines::wrap, this);
    column->addWidget(m_note);
    m_restarts = new KitLabel(QString(), Typo::caption(), Theme::secondary(), KitLabel::Lines::wrap, this);
    column->addWidget(m_restarts);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 4, 0, 0);
    actions->setSpacing(8);
    m_slow = new SlowDownButton(m_shown, model.slowDown(), this);
    m_stop = new QPushButton(QStringLiteral("Stop\u2026"), this);
    m_stop->setAccessibleName(m_stop->text());
    cautionButton(m_stop);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setAccessibleName(m_done->text());
    primaryButton(m_done);
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could press one,
    // Stop included. The cast gives the list one element type, as m_slow has a type of its own.
    for (QPushButton *button : {static_cast<QPushButton *>(m_slow), m_stop, m_done})
        button->setAutoDefault(false);
    actions->addWidget(m_slow);
    actions->addWidget(m_stop);
    actions->addStretch(1);
    actions->addWidget(m_done);
    column->addLayout(actions);

    setFixedWidth(width);
    connect(m_stop, &QPushButton::clicked, this, &ProcessDetail::askToStop);
    // Escape closes the dialog as well.
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    connect(&model, &AppModel::changed, this, &ProcessDetail::showModel);
    showModel();
}

void ProcessDetail::showModel()
{
    const std::optional<ProcessRecord> live = liveRecord(m_model, m_original);
    // After the process ends the figures go back to those of the record the dialog was opened
    // with, not to the last live reading.
    m_shown = live.value_or(m_original);
    const bool canChange = controllable(live);

    m_symbol->setSymbol(m_shown.isAgent() ? QStringLiteral("sparkle") : QStringLiteral("terminal"));
    // Told apart from look-alikes, so the user knows which one they stop.
    const QString name = processLabel(m_model, m_shown);
    m_name->setText(name);
    setWindowTitle(name);
    m_category->setText(m_shown.category());
    m_badge->setVisible(!live);
    m_memory->setValue(Display::bytes(m_shown.footprint));
    m_cpu->setValue(Display::percent(m_shown.cpu));
    m_writes->setValue(Display::rate(m_shown.writeRate));
    m_app->setText(appName(m_model, m_shown));
    m_started->setText(startedText(m_shown.startSec));
    m_resident->setText(Display::bytes(m_shown.resident));
    // An ended process says so in its badge; the note is for live ones only.
    m_note->setVisible(live && !canChange);
    // The restart notice is asked for only while the process is live; otherwise the line is
    // emptied and hidden.
    const std::optional<QString> restarts = live ? m_model.restartNotice(*live) : std::nullopt;
    m_restarts->setText(restarts.value_or(QString()));
    m_restarts->setVisible(restarts.has_value());
    m_slow->setProcess(m_shown);
    m_slow->setAvailable(live.has_value());
    // askToStop makes its request from m_shown without checking it again, so this line is what
    // keeps it to live, controllable records.
    m_stop->setEnabled(canChange);
}

ActionConfirmation *ProcessDetail::confirmation() const
{
    return m_confirmation;
}

void ProcessDetail::askToStop()
{
    // Allows one confirmation at a time. The dialog deletes itself on closing, so m_confirmation
    // must become null by then, or later clicks would stop here on a dangling pointer.
    if (m_confirmation)
        return;
    // The button is enabled only for a live record, which is the one shown.
    m_confirmation = new ActionConfirmation(m_model, ActionRequest(m_shown), this);
    m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
    SheetWindow::dress(m_confirmation);
    // open() returns at once, unlike exec(), so model changes go on updating this dialog behind
    // the confirmation.
    m_confirmation->open();
}

} // namespace korvane
