/*
 * Builds the settings page as a column of cards and keeps its controls in step with the model.
 * Each card function creates its rows, stores the ones that change later in members and connects
 * them to the preferences or to a service. User input goes from a control to the model; the
 * model's changed signal then runs refresh, which writes the current values back into the
 * controls. The cards must therefore exist before the first refresh. The watch and login switches
 * go through the helper instead of the preferences.
 */
#include "app/shell/PreferencesPage.h"

#include "app/brand/Brand.h"
#include "app/model/AppModel.h"
#include "app/model/FileReveal.h"
#include "app/shell/AccentSwatch.h"
#include "app/shell/NoticeSettingsCard.h"
#include "app/shell/ShellServices.h"
#include "app/shell/SoftwareUpdates.h"
#include "app/shell/WatchHelper.h"
#include "core/sampling/Display.h"
#include "kit/ActionButtonStyle.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/KitLabel.h"
#include "kit/Metric.h"
#include "kit/MetricRow.h"
#include "kit/Row.h"
#include "kit/SectionHeader.h"
#include "kit/TextColumn.h"
#include "kit/Theme.h"
#include "kit/ToggleRow.h"
#include "kit/TrayPresence.h"
#include "kit/Typo.h"
#include "maker/brand/BrenvikMark.h"
#include "maker/diagnostics/SendDiagnosticsButton.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr int cardSpacing = 16;
constexpr int itemSpacing = 8;
constexpr int intervalWidth = 132;

// A card with its title, and the stack its items go into.
QVBoxLayout *cardStack(QWidget *&card, const QString &title)
{
    // The items go into an inner widget that the card wraps. The stack belongs to that widget, so
    // callers can keep adding rows after the card is made. The card comes back through the
    // reference and the stack as the result.
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(itemSpacing);
    stack->addWidget(new SectionHeader(title));
    card = new Card(content);
    return stack;
}

QPushButton *secondary(const QString &title, QWidget *parent = nullptr)
{
    auto *button = new QPushButton(title, parent);
    secondaryButton(button);
    button->setAccessibleName(title);
    return button;
}

// Lays widgets out in a row, where a null entry stands for flexible space: {a, null, b} pushes a
// to the left edge and b to the right. With stretchFirst the free space goes before the first
// widget, which moves the whole row to the right.
QWidget *hstack(const QList<QWidget *> &widgets, int spacing, bool stretchFirst = false)
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    if (stretchFirst)
        layout->addStretch(1);
    for (QWidget *widget : widgets) {
        if (widget)
            layout->addWidget(widget);
        else
            layout->addStretch(1);
    }
    return box;
}

} // namespace

PreferencesPage::PreferencesPage(AppModel &model, ShellServices &services, QWidget *parent)
    : QWidget(parent),
      m_model(model),
      m_services(services)
{
    // Read before startupCard runs, because its rows take their starting positions from these two
    // members. Without a helper both keep the values they were declared with.
    if (WatchHelper *watch = m_services.watch) {
        m_launchAtLogin = watch->mainAppLoginEnabled();
        m_watchEnabled = watch->enabled();
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(cardSpacing);
    layout->addWidget(startupCard());
    // Two separate cases leave the alerts card out: the service has no function for it, or the
    // function returns null.
    if (m_services.alertSettingsCard)
        if (QWidget *alerts = m_services.alertSettingsCard(m_model, this))
            layout->addWidget(alerts);
    // Given no parent here; adding it to the layout makes it a child of the page. The callback
    // comes from the recovery services and may be empty.
    layout->addWidget(new NoticeSettingsCard(m_services.standardSettings(), m_services.recovery.weeklySummaryChanged));
    layout->addWidget(appearanceCard());
    layout->addWidget(monitoringCard());
    layout->addWidget(privacyCard());
    layout->addWidget(aboutCard());
    // Takes up the spare height so the cards stay together at the top.
    layout->addStretch(1);

    connect(&m_model, &AppModel::changed, this, &PreferencesPage::refresh);
    // Called once by hand, since the page would otherwise show placeholders until the model's next
    // change. It uses controls from several cards without testing them, so it has to come after
    // they are built.
    refresh();
}

QString PreferencesPage::trayIconTitle(bool tray)
{
    return tray ? QStringLiteral("System tray") : QStringLiteral("In the background");
}

// Works from its arguments alone, so it can be called for any combination. The watch text needs
// both flags: installed but switched off, without a tray, gives the text saying that Korvane
// itself keeps running, because nothing else would be watching.
QString PreferencesPage::trayIconDetail(bool installed, bool watchSwitchOn, bool tray)
{
    if (!tray) {
        if (installed && watchSwitchOn)
            return QStringLiteral("Your desktop shows no system tray. Korvane Watch keeps watching in the background "
                                  "when Korvane is closed; open Korvane from your launcher to see it.");
        return QStringLiteral("Your desktop shows no system tray. Korvane keeps running in the background when its "
                              "window is closed; open it again from your launcher, or use the quick panel.");
    }
    if (installed && watchSwitchOn)
        return QStringLiteral("Korvane Watch keeps the icon in the system tray when Korvane is closed.");
    return QStringLiteral("Korvane stays in the system tray when its window is closed.");
}

// Shows one of two switches. With the watch helper installed, it offers background watching and a
// line for the helper's memory; otherwise it offers plain start at login. The tray row below is
// common to both.
QWidget *PreferencesPage::startupCard()
{
    QWidget *card = nullptr;
    QVBoxLayout *stack = cardStack(card, QStringLiteral("Startup"));
    WatchHelper *watch = m_services.watch;
    const bool installed = watch && watch->installed();
    if (installed) {
        m_watchRow = new ToggleRow(QStringLiteral("Watch in the background"),
                                   QStringLiteral("Korvane Watch starts at login and warns you even when Korvane is "
                                                  "closed. While it is on, closing the window quits Korvane."),
                                   m_watchEnabled);
        stack->addWidget(m_watchRow);
        connect(m_watchRow, &ToggleRow::toggled, this, &PreferencesPage::onWatchChanged);
        // Starts empty and is filled by refresh. Only this branch makes it, which is why refresh
        // tests the pointer first.
        m_footprint = new KitLabel(QString(), Typo::caption(), Theme::secondary());
        m_footprint->setFont(Typo::tabularDigits(Typo::caption()));
        stack->addWidget(m_footprint);
    } else {
        m_loginRow = new ToggleRow(QStringLiteral("Open at login"), QString(), m_launchAtLogin);
        stack->addWidget(m_loginRow);
        connect(m_loginRow, &ToggleRow::toggled, this, &PreferencesPage::onLoginChanged);
    }
    stack->addWidget(new Divider);

    QPushButton *restore = secondary(QStringLiteral("Restore tray icon"));
    QPushButton *panel = secondary(QStringLiteral("Open quick panel"));
    connect(restore, &QPushButton::clicked, this, [this] { m_model.watcherKeeper().restoreTray(); });
    connect(panel, &QPushButton::clicked, this, [this] {
        // The shell may not supply this function, and calling an empty std::function throws.
        if (m_services.openQuickPanel)
            m_services.openQuickPanel();
    });
    // Remembered so that refresh can tell whether the tray has come or gone since and rewrite the
    // row only then.
    m_tray = TrayPresence::available();
    auto *row = new Row(std::nullopt, std::nullopt, trayIconTitle(m_tray), trayIconDetail(installed, m_watchEnabled, m_tray),
                        VerticalAlignment::center, hstack({restore, panel}, 8));
    row->setContentsMargins(0, 4, 0, 4);
    // The row's own labels are kept so updateTrayRow can change the words without building the row
    // again.
    m_trayIconTitle = row->textColumn()->titleLabel();
    m_trayIconDetail = row->textColumn()->detailLabel();
    stack->addWidget(row);
    return card;
}

QWidget *PreferencesPage::appearanceCard()
{
    QWidget *card = nullptr;
    QVBoxLayout *stack = cardStack(card, QStringLiteral("Appearance"));

    auto *segments = new QWidget;
    segments->setAccessibleName(QStringLiteral("Color scheme"));
    auto *segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    // A button group is exclusive by default, so checking one scheme unchecks the others.
    auto *group = new QButtonGroup(segments);
    for (Appearance appearance : allAppearances()) {
        auto *button = new QPushButton(rawValue(appearance));
        button->setCheckable(true);
        button->setAccessibleName(rawValue(appearance));
        secondaryButton(button);
        group->addButton(button);
        segmentLayout->addWidget(button);
        // Appended in the order of allAppearances. refresh matches buttons to schemes by index
        // alone, so the two orders must stay the same.
        m_schemes.append(button);
        // Uses clicked, which setChecked does not emit, so refresh can check a button without
        // writing the preference again.
        connect(button, &QPushButton::clicked, this, [this, appearance] { m_model.preferences().setAppearance(appearance); });
    }
    stack->addWidget(new Row(std::nullopt, std::nullopt, QStringLiteral("Color scheme"), QString(),
                             VerticalAlignment::center, segments));
    stack->addWidget(new Divider);

    QList<QWidget *> swatches;
    for (Accent accent : allAccents()) {
        auto *swatch = new AccentSwatch(accent, accent == m_model.preferences().accent());
        connect(swatch, &AccentSwatch::clicked, this, [this, accent] { m_model.preferences().setAccent(accent); });
        // Each swatch goes into two lists: the member lets refresh mark the current accent, the
        // local one feeds the row layout.
        m_swatches.append(swatch);
        swatches.append(swatch);
    }
    stack->addWidget(new Row(std::nullopt, std::nullopt, QStringLiteral("Accent"), QString(),
                             VerticalAlignment::center, hstack(swatches, 8)));
    return card;
}

QWidget *PreferencesPage::monitoringCard()
{
    QWidget *card = nullptr;
    QVBoxLayout *stack = cardStack(card, QStringLiteral("Monitoring"));
    m_interval = new QComboBox;
    m_interval->setAccessibleName(QStringLiteral("Update every"));
    m_interval->setFixedWidth(intervalWidth);
    // The number is stored as a double beside its label, so 5 becomes "5 seconds" with 5.0 as
    // data. refresh looks the interval up by this data, so its type has to suit the preference's.
    for (int seconds : {3, 5, 10})
        m_interval->addItem(QString::number(seconds) + QStringLiteral(" seconds"), double(seconds));
    // activated fires only when the user picks an item, not when refresh sets the index, so
    // showing the saved interval does not write it back.
    connect(m_interval, &QComboBox::activated, this,
            [this](int index) { m_model.preferences().setInterval(m_interval->itemData(index).toDouble()); });
    stack->addWidget(new Row(std::nullopt, std::nullopt, QStringLiteral("Update every"), QString(),
                             VerticalAlignment::center, m_interval));
    stack->addWidget(new Divider);
    m_gpu = new ToggleRow(QStringLiteral("Graphics readings"), QString(), m_model.preferences().gpuEnabled());
    connect(m_gpu, &ToggleRow::toggled, this, [this](bool on) { m_model.preferences().setGpuEnabled(on); });
    stack->addWidget(m_gpu);

    // The divider and the three figures sit in a widget of their own so refresh can hide them
    // together until there is a sample.
    m_metricsBlock = new QWidget;
    auto *block = new QVBoxLayout(m_metricsBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(itemSpacing);
    block->addWidget(new Divider);
    // The three figures begin with the placeholder for a missing value; refresh replaces it once a
    // sample exists.
    m_ownMemory = new Metric(QStringLiteral("Korvane private memory"), Display::absent);
    m_ownCPU = new Metric(QStringLiteral("Korvane CPU"), Display::absent);
    m_lastReading = new Metric(QStringLiteral("Last reading"), Display::absent);
    auto *metrics = new MetricRow({m_ownMemory, m_ownCPU, m_lastReading});
    metrics->setContentsMargins(0, 4, 0, 0);
    block->addWidget(metrics);
    stack->addWidget(m_metricsBlock);
    return card;
}

// The two switches write their preference as soon as they are flipped. The buttons only start
// something: the export goes to a shell service, and clearing goes to the model to be confirmed.
QWidget *PreferencesPage::privacyCard()
{
    QWidget *card = nullptr;
    QVBoxLayout *stack = cardStack(card, QStringLiteral("Privacy & history"));
    m_history = new ToggleRow(QStringLiteral("Keep history"),
                              QStringLiteral("Two hours of readings and 100 events, saved on this computer. Events "
                                             "can include project and process names."),
                              m_model.preferences().saveHistory());
    connect(m_history, &ToggleRow::toggled, this, [this](bool on) { m_model.preferences().setSaveHistory(on); });
    stack->addWidget(m_history);
    stack->addWidget(new Divider);
    m_projects = new ToggleRow(QStringLiteral("Look for projects in Documents, Desktop, Downloads and other disks"),
                               QStringLiteral("When on, programs that run from these folders or from disks under "
                                              "/media or /mnt are matched to their project. Only folder markers such "
                                              "as .git or package.json are checked."),
                               m_model.preferences().projectFolderAccess());
    connect(m_projects, &ToggleRow::toggled, this, [this](bool on) { m_model.preferences().setProjectFolderAccess(on); });
    stack->addWidget(m_projects);
    stack->addWidget(new Divider);
    stack->addWidget(new KitLabel(
        QStringLiteral("Your readings stay on this computer. No analytics or cloud account. Your source code is not "
                       "read; project folders are identified from their structure. Crash reports leave this "
                       "computer only when you choose to send them yourself."),
        Typo::caption(), Theme::secondary()));

    QPushButton *exportButton = secondary(QStringLiteral("Export summary\u2026"));
    connect(exportButton, &QPushButton::clicked, this, [this] {
        // The button stays clickable without an export service; the click then does nothing.
        if (m_services.exportSummary)
            m_services.exportSummary();
    });
    auto *clear = new QPushButton(QStringLiteral("Clear history\u2026"));
    cautionButton(clear);
    clear->setAccessibleName(clear->text());
    // Only sets the model's confirming flag. No history is removed by this click itself.
    connect(clear, &QPushButton::clicked, this, [this] { m_model.setConfirmingClearHistory(true); });
    // The null entry puts the space between the two buttons, so the clearing one stands at the far
    // edge, away from the export.
    QWidget *buttons = hstack({exportButton, nullptr, clear}, 8);
    buttons->setContentsMargins(0, 4, 0, 0);
    stack->addWidget(buttons);
    return card;
}

QWidget *PreferencesPage::aboutCard()
{
    QWidget *card = nullptr;
    QVBoxLayout *stack = cardStack(card, QStringLiteral("About & updates"));
    auto *identity = new QWidget;
    auto *lines = new QVBoxLayout(identity);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(new KitLabel(QStringLiteral("Korvane"), Typo::rowTitle(), Theme::primary()));
    auto *version = new KitLabel(Brand::versionLine(), Typo::tabularDigits(Typo::detail()), Theme::secondary());
    // Lets the user select and copy the version, which the support row below asks for.
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(version);
    QPushButton *check = secondary(QStringLiteral("Check for updates\u2026"));
    // Follows a fixed flag of the update code, read once when the card is built.
    check->setEnabled(SoftwareUpdates::canCheckForUpdates);
    QWidget *row = hstack({identity, nullptr, check}, 12);
    row->setMinimumHeight(28);
    stack->addWidget(row);
    stack->addWidget(new Divider);
    auto *contact = secondary(QStringLiteral("Contact support"));
    connect(contact, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(Brand::supportURL()); });
    stack->addWidget(new Row(std::nullopt, std::nullopt, QStringLiteral("Support"),
                             QStringLiteral("Include your version when you write."), VerticalAlignment::center,
                             contact));
    // The button receives the store of diagnostics, the support address and a function for showing
    // files. That function reveals only the first file of the list and ignores an empty list,
    // where first() would not be valid.
    stack->addWidget(new SendDiagnosticsButton(
        DiagnosticsStore::standard(Brand::identifier, DiagnosticsStore::applicationLimit), Brand::supportEmail(),
        [](const QStringList &files) {
            if (!files.isEmpty())
                FileReveal::reveal(files.first());
        }));
    stack->addWidget(new Divider);
    auto *badge = new BrenvikBadge(QStringLiteral("Korvane"), Brand::slug,
                                   Brand::version() + QStringLiteral(" (") + Brand::build() + QLatin1Char(')'));
    badge->setContentsMargins(0, 4, 0, 4);
    stack->addWidget(badge);
    return card;
}

// Copies the present state into the controls. It runs on every change of the model, so it must
// stay cheap and give the same result when repeated.
void PreferencesPage::refresh()
{
    const QDateTime now = m_model.clock().now();
    // A tray may come or go while the page is open.
    if (const bool tray = TrayPresence::available(); tray != m_tray) {
        // Set before the row is rewritten, because updateTrayRow takes the tray state from this
        // member.
        m_tray = tray;
        updateTrayRow();
    }
    if (m_footprint) {
        // No helper and no known footprint both end as an empty optional, which hides the line
        // instead of showing a stale or zero figure.
        const std::optional<uint64_t> bytes = m_services.watch ? m_services.watch->footprint(now) : std::nullopt;
        m_footprint->setVisible(bytes.has_value());
        if (bytes)
            m_footprint->setText(QStringLiteral("Korvane Watch uses ") + Display::bytes(*bytes)
                                 + QStringLiteral(" of private memory."));
    }
    // Button i stands for appearance i, as laid down when the appearance card was built.
    for (qsizetype i = 0; i < m_schemes.size(); ++i)
        m_schemes[i]->setChecked(allAppearances()[i] == m_model.preferences().appearance());
    for (AccentSwatch *swatch : std::as_const(m_swatches))
        swatch->setCurrent(swatch->accent() == m_model.preferences().accent());
    // findData gives -1 when no item holds the interval. A saved 5.0 selects the second item,
    // while 7.0 matches none and leaves the box with no selection.
    m_interval->setCurrentIndex(m_interval->findData(m_model.preferences().interval()));
    m_gpu->setOn(m_model.preferences().gpuEnabled());
    m_history->setOn(m_model.preferences().saveHistory());
    m_projects->setOn(m_model.preferences().projectFolderAccess());
    const std::optional<Sample> &sample = m_model.sample();
    // Hidden without a sample, so the placeholders are not taken for readings.
    m_metricsBlock->setVisible(sample.has_value());
    if (sample) {
        m_ownMemory->setValue(Display::bytes(sample->ownMemory));
        m_ownCPU->setValue(Display::precisePercent(sample->ownCPU));
        // Kept to one decimal: 12.34 is shown as "12.3 ms".
        m_lastReading->setValue(QString::asprintf("%.1f ms", sample->collectorMS));
    }
}

// Asks the helper again whether it is installed, but takes the switch position from the page's own
// copy, so the text follows a flip at once.
void PreferencesPage::updateTrayRow()
{
    const bool installed = m_services.watch && m_services.watch->installed();
    if (m_trayIconTitle)
        m_trayIconTitle->setText(trayIconTitle(m_tray));
    if (m_trayIconDetail)
        m_trayIconDetail->setText(trayIconDetail(installed, m_watchEnabled, m_tray));
}

void PreferencesPage::onWatchChanged(bool on)
{
    // Stored and shown before the early return below, so the tray text matches the switch even
    // when the helper has nothing to change.
    m_watchEnabled = on;
    WatchHelper *watch = m_services.watch;
    updateTrayRow();
    // Stops when the helper already has this state, so bringing the switch in line with it does
    // not start the change a second time.
    if (!watch || on == watch->enabled())
        return;
    // The helper needs to know whether the app itself may post notices. Only two answers are
    // passed from here: anything short of allowed is reported as not asked.
    const WarningRoute::AppPermission app = m_model.alerts().appNotificationsAllowed()
        ? WarningRoute::AppPermission::allowed
        : WarningRoute::AppPermission::notAsked;
    watch->setWatch(m_model, on, app);
}

// Takes the new position as true first, then corrects it if the helper reports an error. An empty
// result from setMainAppLogin means success, and nothing more is done.
void PreferencesPage::onLoginChanged(bool on)
{
    m_launchAtLogin = on;
    WatchHelper *watch = m_services.watch;
    if (!watch)
        return;
    if (const std::optional<QString> error = watch->setMainAppLogin(on)) {
        m_model.toasts().notify(QStringLiteral("Login setting could not be changed: ") + *error);
        // After a failure the real state is read back and shown, instead of simply inverting the
        // request. The login row exists at this point, because this handler is connected only to
        // that row.
        m_launchAtLogin = watch->mainAppLoginEnabled();
        m_loginRow->setOn(m_launchAtLogin);
    }
}

} // namespace korvane
