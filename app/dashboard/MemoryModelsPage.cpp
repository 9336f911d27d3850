/*
 * Builds five cards once and rewrites their contents from the model on each refresh: a pressure
 * summary, developer tools, local models, an explanation and tips. Tools and models sit in keyed
 * lists, where a factory makes an empty row and a setter fills it, so a row can be reused for
 * newer figures of the same item. Buttons only call into the model or change its selection; what
 * comes of that shows up at the next refresh. The card builders must therefore run before the
 * first refresh, which uses the widgets they store.
 */
#include "app/dashboard/MemoryModelsPage.h"

#include "app/dashboard/PageParts.h"
#include "kit/ActionButtonStyle.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/QuietButtonStyle.h"
#include "kit/Row.h"
#include "kit/TextColumn.h"
#include "kit/RowIcon.h"
#include "kit/Rows.h"
#include "kit/SectionHeader.h"
#include "kit/Spinner.h"
#include "kit/StatusBadge.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/ValueText.h"
#include "kit/Well.h"
#include "app/model/AppModel.h"
#include "app/model/OnDeviceModel.h"
#include "core/sampling/Display.h"

#include <QDesktopServices>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

using PageParts::column;
using PageParts::quiet;

namespace {

// The badge of the on-device explanation, which stays off (see OnDeviceModel).
const QString onDeviceBadge = QStringLiteral("On-device");

// A spinner (shown while busy) before a button, 8 apart.
QWidget *spinnerAnd(Spinner *spinner, QPushButton *button)
{
    auto *group = new QWidget;
    auto *row = new HStack(VerticalAlignment::center, 8, group);
    row->addFixed(spinner);
    row->addFixed(button);
    return group;
}

void setText(QLabel *label, const QString &text)
{
    // Refreshes often bring the same text, and only a real change is passed on to the label.
    if (label->text() != text)
        label->setText(text);
}

// A fixed-width slot holding a widget at its trailing edge.
QWidget *trailingSlot(QWidget *content, int width)
{
    auto *slot = new QWidget;
    auto *box = new QHBoxLayout(slot);
    box->setContentsMargins(0, 0, 0, 0);
    // The stretch comes before the content and pushes it to the trailing edge. With the slot's
    // width fixed, the columns to its left line up from row to row.
    box->addStretch(1);
    box->addWidget(content);
    slot->setFixedWidth(width);
    return slot;
}

} // namespace

// One developer tool: its symbol, name, process count and memory, and a way
// to look at it among the apps and projects.
class MemoryModelsPage::ToolRow : public QWidget {
public:
    // Builds a row without contents; setWorkload fills it and may be called again for later
    // figures.
    explicit ToolRow(AppModel &model)
    {
        auto *row = new HStack(VerticalAlignment::center, 12, this);
        row->setMinimumHeight(28);
        m_icon = new RowIcon(QString());
        m_icon->setFont(Typo::rowTitle());
        row->addFixed(m_icon);
        m_name = new KitLabel(QString(), Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one);
        row->addFlexible(m_name);
        row->addSpacer(12);
        m_count = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one);
        m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The count and the memory figure have fixed widths, so they form straight columns
        // whatever the text in a row.
        m_count->setFixedWidth(96);
        row->addFixed(m_count);
        m_memory = new ValueText(QString(), Theme::primary(), 88);
        row->addFixed(m_memory);
        m_inspect = quiet(QStringLiteral("Inspect"), QString());
        // The pointer turns null when the model is destroyed, so a click after that does nothing.
        QPointer<AppModel> app(&model);
        connect(m_inspect, &QPushButton::clicked, this, [this, app] {
            if (!app)
                return;
            // The name is read from the label at the time of the click, so a refilled row searches
            // for the tool it shows now. The search and the filter are set before the page
            // changes, so the workloads page opens with both in place.
            app->selection().setSearch(m_name->text());
            app->selection().setDevelopersOnly(false);
            app->selection().setPage(Page::workloads);
        });
        row->addFixed(trailingSlot(m_inspect, 56 + 2 * QuietButtonStyle::horizontalPadding));
    }

    void setWorkload(const Workload &w)
    {
        m_icon->setSymbol(w.icon);
        setText(m_name, w.name);
        setText(m_count, processCount(w.processes.size()));
        setText(m_memory, Display::bytes(w.memory()));
        // The id makes the object name distinct for each tool. The accessible name adds the tool's
        // name, since all these buttons carry the same visible word.
        m_inspect->setObjectName(QStringLiteral("inspect:") + w.id);
        m_inspect->setAccessibleName(QStringLiteral("Inspect ") + w.name);
    }

private:
    RowIcon *m_icon;
    KitLabel *m_name;
    KitLabel *m_count;
    ValueText *m_memory;
    QPushButton *m_inspect;
};

// One loaded model, with a way to ask to unload it.
class MemoryModelsPage::ModelRow : public QWidget {
public:
    explicit ModelRow(AppModel &model)
    {
        QPointer<AppModel> app(&model);
        m_unload = quiet(QStringLiteral("Unload\u2026"), QString());
        connect(m_unload, &QPushButton::clicked, this, [this, app] {
            // Nothing is unloaded here; the model is only recorded as waiting to be unloaded.
            // m_model is read at the time of the click, so it is the one setModel stored last.
            if (app)
                app->localModels().setPendingUnload(m_model);
        });
        // The title and the single space are placeholders until setModel puts in the name and the
        // sizes.
        m_row = new Row(QStringLiteral("sparkles.rectangle.stack"), std::nullopt, QString(), QStringLiteral(" "),
                        VerticalAlignment::center, m_unload);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_row);
    }

    void setModel(const OllamaLoadedModel &loaded)
    {
        // Keeps a copy of its own, because the click that needs it can come long after this call.
        m_model = loaded;
        m_row->textColumn()->setTitle(loaded.name);
        m_row->textColumn()->setDetail(modelDetail(loaded));
        m_unload->setObjectName(QStringLiteral("unload:") + loaded.name);
        m_unload->setAccessibleName(QStringLiteral("Unload ") + loaded.name);
    }

private:
    OllamaLoadedModel m_model;
    QPushButton *m_unload;
    Row *m_row;
};

MemoryModelsPage::MemoryModelsPage(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);
    // A braced list is evaluated from left to right, so the cards are built in the order they are
    // shown. All of them exist before refreshNow below.
    for (QWidget *card : {summaryCard(), toolsCard(), modelsCard(), explainCard(), tipsCard()})
        page->addWidget(card);
    page->addStretch(1);
    follow(&model, &AppModel::changed);
    refreshNow();
}

MemoryModelsPage::~MemoryModelsPage() = default;

MemoryModelsPage::Summary MemoryModelsPage::summary(const std::optional<Sample> &sample)
{
    const QString check = QStringLiteral("Check what is still working before you stop anything.");
    // A missing sample is treated as unknown pressure, so both cases end in the same "unavailable"
    // summary.
    const Pressure pressure = sample ? sample->pressure : Pressure::unknown;
    switch (pressure.value()) {
    case Pressure::Case::normal:
        return {QStringLiteral("Memory is comfortable"), QStringLiteral("Linux reports normal memory pressure."),
                Theme::healthy()};
    case Pressure::Case::warning:
        return {QStringLiteral("Check the biggest apps first"), check, Theme::warning()};
    case Pressure::Case::critical:
        return {QStringLiteral("Check the biggest apps first"), check, Theme::critical()};
    // Unknown leaves the switch for the return at the end. With no default label, a compiler can
    // warn when a new case is added and not handled here.
    case Pressure::Case::unknown:
        break;
    }
    return {QStringLiteral("Memory pressure unavailable"), check, Theme::secondary()};
}

QList<Workload> MemoryModelsPage::developerTools(const QList<Workload> &workloads)
{
    QList<Workload> tools;
    for (const Workload &w : workloads) {
        // Stops at the limit and does not sort: the result is the first toolsShown developer
        // entries in the order given. The "By memory" caption on the card thus depends on the
        // order of the model's list.
        if (tools.size() == toolsShown)
            break;
        if (w.isDeveloper())
            tools.append(w);
    }
    return tools;
}

QString MemoryModelsPage::processCount(qsizetype count)
{
    // Only exactly one is singular: 0 gives "0 processes", 1 gives "1 process".
    return QString::number(count) + (count == 1 ? QStringLiteral(" process") : QStringLiteral(" processes"));
}

QString MemoryModelsPage::modelDetail(const OllamaLoadedModel &loaded)
{
    // The first amount is the full size and the second is the size_vram figure; the second is not
    // subtracted from the first.
    return Display::bytes(loaded.size) + QStringLiteral(" \u00b7 ") + Display::bytes(loaded.size_vram)
         + QStringLiteral(" on the graphics chip");
}

const QList<MemoryModelsPage::Tip> &MemoryModelsPage::tips()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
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

void MemoryModelsPage::refresh()
{
    AppModel &m = m_model;
    const Summary sum = summary(m.sample());
    m_summary->rowIcon()->setColor(sum.tint);
    m_summary->textColumn()->setTitle(sum.title);
    m_summary->textColumn()->setDetail(sum.detail);

    const QList<Workload> tools = developerTools(m.workloads());
    // The factory ignores its workload and returns an empty row, so new rows depend on the updater
    // as much as old ones do. The cast back to ToolRow holds because this factory is the only
    // source of items in the list.
    m_tools->sync(
        tools, [](const Workload &w) { return w.id; }, [&m](const Workload &) { return new ListItem(new ToolRow(m)); },
        [](ListItem *item, const Workload &w, int index) {
            static_cast<ToolRow *>(item->row())->setWorkload(w);
            // Set on every pass, since a tool can move to or from the top as the order changes.
            item->setFirst(index == 0);
        });
    m_noTools->setVisible(tools.isEmpty());

    m_modelsHeader->textColumn()->setDetail(m.localModels().state());
    m_checking->setVisible(m.localModels().busy());
    // While a check is running the button is disabled, so a second one cannot be started from
    // here.
    m_check->setEnabled(!m.localModels().busy());
    // Rows are keyed by model name, so new sizes for a loaded model go to the row it already has.
    m_models->sync(
        m.localModels().models(), [](const OllamaLoadedModel &loaded) { return loaded.name; },
        [&m](const OllamaLoadedModel &) { return new ListItem(new ModelRow(m)); },
        [](ListItem *item, const OllamaLoadedModel &loaded, int index) {
            static_cast<ModelRow *>(item->row())->setModel(loaded);
            item->setFirst(index == 0);
        });
    m_noModels->setVisible(m.localModels().models().isEmpty());

    const bool explaining = m.explaining();
    m_explaining->setVisible(explaining);
    const QString title = explaining ? QStringLiteral("Explaining\u2026") : QStringLiteral("Explain on this computer");
    if (m_explain->text() != title)
        m_explain->setText(title);
    // Asking needs all three: the feature is available, no explanation is being written, and there
    // is a reading to explain.
    m_explain->setEnabled(OnDeviceModel::available && !explaining && m.sample().has_value());
    // The well is hidden while there is no explanation, so the card does not show an empty box.
    m_explanationWell->setVisible(!m.explanation().isEmpty());
    setText(m_explanation, m.explanation());
}

QWidget *MemoryModelsPage::summaryCard()
{
    // The colour and the empty texts are placeholders; refresh sets all three from summary.
    m_summary = new Row(QStringLiteral("leaf"), Theme::secondary(), QString(), QString());
    return new Card(m_summary);
}

QWidget *MemoryModelsPage::toolsCard()
{
    auto *byMemory = new KitLabel(QStringLiteral("By memory"), Typo::caption(), Theme::secondary(), KitLabel::Lines::one);
    auto *content = column(8, {new SectionHeader(QStringLiteral("Developer tools"), QString(), byMemory)});
    auto *list = column(0, {});
    // The rows live in an inner column, so syncing them leaves the header and the "none running"
    // line alone. The cast requires that column builds a box layout.
    m_tools = std::make_unique<KeyedRows<QString, ListItem>>(static_cast<QBoxLayout *>(list->layout()));
    content->layout()->addWidget(list);
    m_noTools = new KitLabel(QStringLiteral("No developer tools are running."), Typo::detail(), Theme::secondary());
    content->layout()->addWidget(m_noTools);
    return new Card(content);
}

QWidget *MemoryModelsPage::modelsCard()
{
    m_check = new QPushButton(QStringLiteral("Check Ollama"));
    secondaryButton(m_check);
    m_check->setObjectName(QStringLiteral("checkOllama"));
    // The page is the context object of the connection, so the connection ends when the page is
    // destroyed.
    connect(m_check, &QPushButton::clicked, this, [this] { model().localModels().check(); });
    m_checking = new Spinner;
    // The detail starts as a single space and is replaced by the state of the local models at each
    // refresh.
    m_modelsHeader = new SectionHeader(QStringLiteral("Local models"), QStringLiteral(" "), spinnerAnd(m_checking, m_check));
    auto *content = column(8, {m_modelsHeader});
    auto *list = column(0, {});
    m_models = std::make_unique<KeyedRows<QString, ListItem>>(static_cast<QBoxLayout *>(list->layout()));
    content->layout()->addWidget(list);
    m_noModels = new KitLabel(QStringLiteral("Loaded models appear here after a check."), Typo::caption(),
                              Theme::secondary());
    content->layout()->addWidget(m_noModels);
    return new Card(content);
}

QWidget *MemoryModelsPage::explainCard()
{
    m_explain = new QPushButton(QStringLiteral("Explain on this computer"));
    secondaryButton(m_explain);
    m_explain->setObjectName(QStringLiteral("explain"));
    connect(m_explain, &QPushButton::clicked, this, [this] { model().explain(); });
    // The reason is given as a tooltip on the disabled button and again as text beside the badge
    // below, where it can be read without hovering.
    if (!OnDeviceModel::available)
        m_explain->setToolTip(OnDeviceModel::unavailableReason);
    m_explaining = new Spinner;
    auto *content = column(8, {new SectionHeader(QStringLiteral("Explain"),
                                                 QStringLiteral("A short explanation of the current readings. It "
                                                                "can be wrong."),
                                                 spinnerAnd(m_explaining, m_explain))});
    auto *badgeLine = new QWidget;
    auto *badges = new HStack(VerticalAlignment::center, 8, badgeLine);
    badges->addFixed(new StatusBadge(onDeviceBadge, Theme::accent()));
    badges->addFlexible(new KitLabel(OnDeviceModel::available ? QString() : OnDeviceModel::unavailableReason,
                                     Typo::caption(), Theme::secondary()));
    content->layout()->addWidget(badgeLine);
    m_explanation = new KitLabel(QString(), Typo::detail(), Theme::primary());
    // Lets the reader select and copy the explanation with the mouse or from the keyboard.
    m_explanation->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_explanationWell = new Well(m_explanation);
    content->layout()->addWidget(m_explanationWell);
    return new Card(content);
}

QWidget *MemoryModelsPage::tipsCard()
{
    auto *content = column(8, {new SectionHeader(QStringLiteral("Tips"))});
    bool first = true;
    for (const Tip &tip : tips()) {
        // Dividers go between tips and not above the first, so three tips get two dividers.
        if (!first)
            content->layout()->addWidget(new Divider);
        first = false;
        QPushButton *link = quiet(QStringLiteral("Documentation"), QStringLiteral("docs:") + tip.title);
        link->setAccessibleName(QStringLiteral("Documentation: ") + tip.title);
        // The address is copied into the click handler, which runs long after this loop has ended.
        const QUrl url = tip.documentation;
        connect(link, &QPushButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
        content->layout()->addWidget(new Row(std::nullopt, std::nullopt, tip.title, tip.detail,
                                             VerticalAlignment::center, link));
    }
    return new Card(content);
}

} // namespace korvane
