/*
 * Builds a page of five cards on memory: the pressure verdict, developer tools, loaded local
 * models, an explanation of the readings, and tips. Each build reads the model afresh, and most
 * buttons pass a request back to it; the documentation links open a web page instead. Results are
 * not handled in the click handlers: busy flags, state text, loaded models and the explanation are
 * picked up from the model at the next rebuild. The static helpers turn readings into words and
 * selections without touching widgets.
 */
#include "Tavrel/dashboard/MemoryModelsPage.h"

#include "Tavrel/dashboard/PageParts.h"
#include "Tavrel/kit/ActionButtonStyle.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/Row.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/Spinner.h"
#include "Tavrel/kit/StatusBadge.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/kit/ValueText.h"
#include "Tavrel/kit/Well.h"
#include "Tavrel/model/AppModel.h"
#include "TavrelCore/sampling/Display.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

using PageParts::column;
using PageParts::quiet;

namespace {

// Linux has no on-device language model for the explanation to use.
const QString onDeviceBadge = QStringLiteral("On-device");
const QString onDeviceUnavailable = QStringLiteral("The on-device language model is unavailable on Linux.");

// A busy spinner (while `busy`) before a button, 8 apart.
QWidget *spinnerAnd(bool busy, QPushButton *button)
{
    auto *group = new QWidget;
    auto *row = new HStack(VerticalAlignment::center, 8, group);
    // No space is reserved for the spinner, so the group is wider while busy.
    if (busy)
        row->addFixed(new Spinner);
    row->addFixed(button);
    return group;
}

// A fixed-width slot holding a widget at its trailing edge.
QWidget *trailingSlot(QWidget *content, int width)
{
    auto *slot = new QWidget;
    auto *box = new QHBoxLayout(slot);
    box->setContentsMargins(0, 0, 0, 0);
    // The stretch takes up the spare width and pushes the content to the far edge.
    box->addStretch(1);
    box->addWidget(content);
    slot->setFixedWidth(width);
    return slot;
}

} // namespace

MemoryModelsPage::MemoryModelsPage(AppModel &model, QWidget *parent) : RebuiltPage(model, parent)
{
    rebuild();
}

// A missing sample counts as unknown pressure, so the card has a title and advice before the first
// reading. Warning and critical share their wording and differ only in tint.
MemoryModelsPage::Summary MemoryModelsPage::summary(const std::optional<Sample> &sample)
{
    const QString check = QStringLiteral("Check what is still working before you stop anything.");
    const Pressure pressure = sample ? sample->pressure : Pressure::unknown;
    switch (pressure.value()) {
    case Pressure::Case::normal:
        return {QStringLiteral("Memory is comfortable"), QStringLiteral("Linux reports normal memory pressure."),
                Theme::healthy()};
    case Pressure::Case::warning:
        return {QStringLiteral("Check the biggest apps first"), check, Theme::warning()};
    case Pressure::Case::critical:
        return {QStringLiteral("Check the biggest apps first"), check, Theme::critical()};
    case Pressure::Case::unknown:
        // Leaves the switch for the return at the end, which holds the text for unknown pressure.
        break;
    }
    return {QStringLiteral("Memory pressure unavailable"), check, Theme::secondary()};
}

// Keeps the given order and takes the first toolsShown developer workloads. With a limit of 2 and
// developer A, other B, developer C, developer D, the result is A, C. Nothing is sorted here, so
// the card's "By memory" caption relies on the model's order.
QList<Workload> MemoryModelsPage::developerTools(const QList<Workload> &workloads)
{
    QList<Workload> tools;
    for (const Workload &w : workloads) {
        // Checked before the append, so the result never grows past the limit and the loop ends
        // early.
        if (tools.size() == toolsShown)
            break;
        if (w.isDeveloper())
            tools.append(w);
    }
    return tools;
}

// Only exactly 1 takes the singular; 0 reads "0 processes".
QString MemoryModelsPage::processCount(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" process") : QStringLiteral(" processes"));
}

// The first figure is the model's whole size and the second the part of it held in graphics
// memory, so the two are not meant to be added up.
QString MemoryModelsPage::modelDetail(const OllamaLoadedModel &loaded)
{
    return Display::bytes(loaded.size) + QStringLiteral(" \u00b7 ") + Display::bytes(loaded.size_vram)
         + QStringLiteral(" on the graphics chip");
}

const QList<MemoryModelsPage::Tip> &MemoryModelsPage::tips()
{
    // Created on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const QList<Tip> list{
        {QStringLiteral("Run fewer test workers"),
         QStringLiteral("Tests take longer, but your computer stays responsive."),
         QUrl(QStringLiteral("https://jestjs.io/docs/cli#--maxworkersnumstring"))},
        {QStringLiteral("Turn on Docker Resource Saver"),
         QStringLiteral("Docker stops its virtual machine when no containers are running."),
         QUrl(QStringLiteral("https://docs.docker.com/desktop/use-desktop/resource-saver/"))},
        {QStringLiteral("Limit local models"), QStringLiteral("Larger contexts and parallel requests use more memory."),
         QUrl(QStringLiteral("https://github.com/ollama/ollama/blob/main/docs/faq.md"))},
    };
    return list;
}

QWidget *MemoryModelsPage::build()
{
    auto *page = column(16, {summaryCard(), toolsCard(), modelsCard(), explainCard(), tipsCard()});
    // Spare height goes to the stretch, not to the cards. The unchecked cast relies on column()
    // using a QVBoxLayout.
    static_cast<QVBoxLayout *>(page->layout())->addStretch(1);
    return page;
}

QWidget *MemoryModelsPage::summaryCard()
{
    const Summary s = summary(model().sample());
    // summary() picks both wording and tint, so the two cannot drift apart.
    return new Card(new Row(QStringLiteral("leaf"), s.tint, s.title, s.detail));
}

QWidget *MemoryModelsPage::toolsCard()
{
    auto *byMemory = new KitLabel(QStringLiteral("By memory"), Typo::caption(), Theme::secondary(), KitLabel::Lines::one);
    auto *content = column(8, {new SectionHeader(QStringLiteral("Developer tools"), QString(), byMemory)});
    const QList<Workload> tools = developerTools(model().workloads());
    // Rows takes two functions, one giving the workload's id as the row's key and one building the
    // row's widget.
    content->layout()->addWidget(new Rows(
        tools, [](const Workload &w) { return w.id; },
        [this](const Workload &w) -> QWidget * {
            auto *line = new QWidget;
            auto *row = new HStack(VerticalAlignment::center, 12, line);
            row->setMinimumHeight(28);
            auto *icon = new RowIcon(w.icon);
            icon->setFont(Typo::rowTitle());
            row->addFixed(icon);
            row->addFlexible(new KitLabel(w.name, Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one));
            row->addSpacer(12);
            auto *count = new KitLabel(processCount(w.processes.size()), Typo::tabularDigits(Typo::caption()),
                                       Theme::secondary(), KitLabel::Lines::one);
            count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Each row has a layout of its own, so fixed widths for the count, the memory figure
            // and the button are what keep the columns aligned down the card.
            count->setFixedWidth(96);
            row->addFixed(count);
            row->addFixed(new ValueText(Display::bytes(w.memory()), Theme::primary(), 88));
            // The button's object name carries the workload id, while the accessible name carries
            // the readable one, since the visible "Inspect" is the same in each row.
            QPushButton *inspect = quiet(QStringLiteral("Inspect"), QStringLiteral("inspect:") + w.id);
            inspect->setAccessibleName(QStringLiteral("Inspect ") + w.name);
            // The click comes later, when the workload reference may no longer be valid, so the
            // handler keeps its own copy of the name.
            const QString name = w.name;
            connect(inspect, &QPushButton::clicked, this, [this, name] {
                // The search is set to the workload's name and the developers-only filter is
                // switched off. The page changes last, with both filters already in place.
                model().setSearch(name);
                model().setDevelopersOnly(false);
                model().setPage(Page::workloads);
            });
            row->addFixed(trailingSlot(inspect, 56 + 2 * QuietButtonStyle::horizontalPadding));
            return line;
        }));
    // The header stays even without tools, and this line fills the otherwise empty card.
    if (tools.isEmpty())
        content->layout()->addWidget(new KitLabel(QStringLiteral("No developer tools are running."), Typo::detail(),
                                                  Theme::secondary()));
    return new Card(content);
}

QWidget *MemoryModelsPage::modelsCard()
{
    auto *check = new QPushButton(QStringLiteral("Check Ollama"));
    secondaryButton(check);
    check->setObjectName(QStringLiteral("checkOllama"));
    // Set once per build: the button stays off during a check and comes back with the first
    // rebuild after the busy flag clears.
    check->setEnabled(!model().ollamaBusy());
    connect(check, &QPushButton::clicked, this, [this] { model().checkOllama(); });
    // The model's own state text serves as the subtitle, so the outcome of a check is read there.
    auto *content = column(8, {new SectionHeader(QStringLiteral("Local models"), model().ollamaState(),
                                                 spinnerAnd(model().ollamaBusy(), check))});
    content->layout()->addWidget(new Rows(
        model().models(), [](const OllamaLoadedModel &m) { return m.name; },
        [this](const OllamaLoadedModel &m) -> QWidget * {
            QPushButton *unload = quiet(QStringLiteral("Unload\u2026"), QStringLiteral("unload:") + m.name);
            unload->setAccessibleName(QStringLiteral("Unload ") + m.name);
            // A click only marks the model as pending and unloads nothing here. The lambda holds a
            // copy of the entry, since the list may have changed by the time of the click.
            connect(unload, &QPushButton::clicked, this, [this, m] { model().setPendingModelUnload(m); });
            return new Row(QStringLiteral("sparkles.rectangle.stack"), std::nullopt, m.name, modelDetail(m),
                           VerticalAlignment::center, unload);
        }));
    // Covers both cases of an empty list: no check made so far, and a check that found no loaded
    // model.
    if (model().models().isEmpty())
        content->layout()->addWidget(new KitLabel(QStringLiteral("Loaded models appear here after a check."),
                                                  Typo::caption(), Theme::secondary()));
    return new Card(content);
}

QWidget *MemoryModelsPage::explainCard()
{
    const bool explaining = model().explaining();
    auto *explain = new QPushButton(explaining ? QStringLiteral("Explaining\u2026")
                                               : QStringLiteral("Explain on this computer"));
    secondaryButton(explain);
    explain->setObjectName(QStringLiteral("explain"));
    // An explanation needs a reading to describe, and a second request is held back while one is
    // running.
    explain->setEnabled(!explaining && model().sample().has_value());
    connect(explain, &QPushButton::clicked, this, [this] { model().explain(); });
    auto *content = column(8, {new SectionHeader(QStringLiteral("Explain"),
                                                 QStringLiteral("A short explanation of the current readings. It "
                                                                "can be wrong."),
                                                 spinnerAnd(explaining, explain))});

    auto *badgeLine = new QWidget;
    auto *badges = new HStack(VerticalAlignment::center, 8, badgeLine);
    badges->addFixed(new StatusBadge(onDeviceBadge, Theme::accent()));
    badges->addFlexible(new KitLabel(onDeviceUnavailable, Typo::caption(), Theme::secondary()));
    content->layout()->addWidget(badgeLine);

    // The text block is added only once there is an explanation, so no empty frame shows before
    // that.
    if (!model().explanation().isEmpty()) {
        auto *text = new KitLabel(model().explanation(), Typo::detail(), Theme::primary());
        // Lets the reader select and copy the text by mouse or keyboard.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        content->layout()->addWidget(new Well(text));
    }
    return new Card(content);
}

QWidget *MemoryModelsPage::tipsCard()
{
    auto *content = column(8, {new SectionHeader(QStringLiteral("Tips"))});
    bool first = true;
    for (const Tip &tip : tips()) {
        // Dividers go between tips only: three tips get two.
        if (!first)
            content->layout()->addWidget(new Divider);
        first = false;
        // The title is part of the object name, so tips need different titles for their buttons to
        // be told apart by it.
        QPushButton *link = quiet(QStringLiteral("Documentation"), QStringLiteral("docs:") + tip.title);
        link->setAccessibleName(QStringLiteral("Documentation: ") + tip.title);
        const QUrl url = tip.documentation;
        // The lambda holds its own copy of the URL. Passing the page as context ends the
        // connection when the page is destroyed.
        connect(link, &QPushButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
        content->layout()->addWidget(new Row(std::nullopt, std::nullopt, tip.title, tip.detail,
                                             VerticalAlignment::center, link));
    }
    return new Card(content);
}

} // namespace korvane
