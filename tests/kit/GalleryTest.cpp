// Builds every view of the kit on one page and renders it offscreen in the
// light and the dark scheme, saving PNGs under the build folder to look at.
#include "kit/BusyRow.h"
#include "kit/Card.h"
#include "kit/DetailLine.h"
#include "kit/DisclosureChevron.h"
#include "kit/EmptyState.h"
#include "kit/Flow.h"
#include "kit/IconButton.h"
#include "kit/Icons.h"
#include "kit/KitLabel.h"
#include "kit/Meter.h"
#include "kit/Metric.h"
#include "kit/MetricRow.h"
#include "kit/Note.h"
#include "kit/QuietButtonStyle.h"
#include "kit/Row.h"
#include "kit/RowIcon.h"
#include "kit/Rows.h"
#include "kit/SearchField.h"
#include "kit/SectionHeader.h"
#include "kit/SheetScaffold.h"
#include "kit/StatusBadge.h"
#include "kit/Theme.h"
#include "kit/ToggleRow.h"
#include "kit/Typo.h"
#include "kit/ValueText.h"
#include "kit/Well.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Stacks the children top to bottom in a new parentless widget. The layout is already installed on
// that widget, so addWidget() reparents each child to it, and deleting the outermost widget frees
// the whole tree. Margins are zeroed because the style's defaults would indent every nested level
// a little further.
QWidget *column(const QList<QWidget *> &children, int spacing = 12)
{
    auto *w = new QWidget;
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *child : children)
        layout->addWidget(child);
    return w;
}

// Sets the children side by side at their own heights, centred on one line. The stretch at the end
// takes the spare width, so the children stay at the left at their natural size.
QWidget *row(const QList<QWidget *> &children, int spacing = 8)
{
    auto *w = new QWidget;
    auto *layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *child : children)
        layout->addWidget(child, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return w;
}

// Makes a quiet button without a parent; the layout it is added to takes it over.
QPushButton *quiet(const QString &text, bool neutral, bool enabled = true)
{
    auto *button = new QPushButton(text);
    QuietButtonStyle::apply(button, neutral);
    button->setEnabled(enabled);
    return button;
}

// Sample data for the process list, where the pid serves as the row's key.
struct Process {
    int pid;
    QString name;
    QString amount;
};

// The whole kit, in two columns of cards.
QWidget *buildGallery()
{
    auto *page = new QWidget;
    // Without this a plain child-style QWidget need not paint its own background. The render test
    // reads the window colour back from the picture's corner, so the page has to fill itself.
    page->setAutoFillBackground(true);
    page->setBackgroundRole(QPalette::Window);
    auto *columns = new QHBoxLayout(page);
    // The 24 px margin also keeps the corner free of cards, which the pixel check at (2, 2) relies
    // on.
    columns->setContentsMargins(24, 24, 24, 24);
    columns->setSpacing(16);

    // Left: containers, headers and rows.
    auto *header = new SectionHeader(QStringLiteral("Memory"),
                                     QStringLiteral("What holds your computer's memory right now."),
                                     new StatusBadge(QStringLiteral("Normal"), Theme::healthy()));
    const QList<Process> processes{{101, "Code Helper (Renderer)", "1.84 GiB"},
                                   {202, "Firefox", "912 MiB"},
                                   {303, "A process with a rather long name that has to wrap onto a second line", "88 MiB"}};
    // The first function gives a process's key and the second builds its row. The return type is
    // spelled out so that the new Row is handed over as a plain QWidget pointer.
    auto *rows = new Rows(processes, [](const Process &p) { return p.pid; }, [](const Process &p) -> QWidget * {
        return new Row(QStringLiteral("app.fill"), std::nullopt, p.name, QStringLiteral("pid %1").arg(p.pid),
                       VerticalAlignment::center, new ValueText(p.amount, std::nullopt, 72));
    });
    auto *memoryCard = new Card(column({header, rows}, 8));

    auto *togglesHeader = new SectionHeader(
        QStringLiteral("A long section title that wraps onto a second line to show the header grows"), QString(),
        quiet(QStringLiteral("Reset"), false));
    auto *toggles = column({togglesHeader,
                            new ToggleRow(QStringLiteral("Warn about memory"),
                                          QStringLiteral("A notice when memory runs low."), true),
                            new ToggleRow(QStringLiteral("Save history"), QString(), false, std::nullopt, true),
                            new BusyRow(QStringLiteral("Reading processes…"), quiet(QStringLiteral("Stop"), true)),
                            new Row(std::nullopt, std::nullopt, QStringLiteral("Row without icon"), QString(),
                                    VerticalAlignment::firstTextBaseline,
                                    new IconButton(QStringLiteral("xmark"), QStringLiteral("Dismiss")))},
                           8);
    auto *togglesCard = new Card(toggles);

    // The first well and its note are given no colour. In the second the warning colour is passed
    // twice, to the note and to the well, since each is coloured by its own argument.
    auto *wells = column({new Well(new Note(QStringLiteral("info.circle"),
                                            QStringLiteral("A neutral well with a secondary note that wraps when the "
                                                           "card is narrower than the sentence."))),
                          new Well(new Note(QStringLiteral("exclamationmark.triangle.fill"),
                                            QStringLiteral("A tinted well with a coloured note."), Theme::warning()),
                                   Theme::warning())},
                         8);
    auto *wellCard = new Card(wells);

    auto *left = column({memoryCard, togglesCard, wellCard}, 16);
    // The cast holds because column() installs a QVBoxLayout; it has to change along with that
    // helper. The stretch takes spare height that would otherwise be shared out among the cards.
    static_cast<QVBoxLayout *>(left->layout())->addStretch(1);

    // Right: read-outs, badges, controls, empty states and a sheet.
    auto *metrics = new MetricRow({new Metric(QStringLiteral("In use"), QStringLiteral("11.42 GiB")),
                                   new Metric(QStringLiteral("Pressure"), QStringLiteral("Elevated"), Theme::warning()),
                                   new Metric(QStringLiteral("Swap"), QStringLiteral("0 bytes"))});
    // Covers the ends of the range as well as the middle: 0.001 is barely above empty, 1.7 is past
    // a full 1, and 0 is empty.
    auto *meters = column({new Meter(0.62, std::nullopt, 6), new Meter(0.001, Theme::critical(), 6),
                           new Meter(1.7, Theme::healthy(), 8), new Meter(0, std::nullopt, 6)},
                          8);
    auto *badges = new QWidget;
    // Installed as the layout of the badges widget, with 8 px between badges on a line and 6 px
    // between lines. Badges that do not fit the width wrap to the next line.
    auto *flow = new Flow(8, 6, badges);
    flow->addWidget(new StatusBadge(QStringLiteral("Normal"), Theme::healthy()));
    flow->addWidget(new StatusBadge(QStringLiteral("Elevated"), Theme::warning()));
    flow->addWidget(new StatusBadge(QStringLiteral("Critical"), Theme::critical()));
    flow->addWidget(new StatusBadge(QStringLiteral("Unavailable"), Theme::secondary()));
    auto *details = column({new DetailLine(QStringLiteral("Process"), QStringLiteral("node (pid 48213)")),
                            new DetailLine(QStringLiteral("Path"),
                                           QStringLiteral("/home/dev/projects/web/node_modules/.bin/vite --port 5173")),
                            new DetailLine(QStringLiteral("Started"), QStringLiteral("09:41, 3 h ago"))},
                           4);
    auto *readouts = new Card(column({new SectionHeader(QStringLiteral("Read-outs")), metrics, meters, badges, details}));

    // One field is empty and shows its placeholder, the other starts with text, so both looks are
    // in the picture.
    auto *search = new SearchField(QStringLiteral("Filter processes"));
    auto *searchFull = new SearchField(QStringLiteral("Filter processes"), QStringLiteral("node"));
    auto *chevrons = row({new DisclosureChevron(false, QStringLiteral("Details")),
                          new DisclosureChevron(true, QStringLiteral("Details")),
                          new IconButton(QStringLiteral("info.circle"), QStringLiteral("About"),
                                         QStringLiteral("What this shows")),
                          quiet(QStringLiteral("View all"), false), quiet(QStringLiteral("Dismiss"), true),
                          quiet(QStringLiteral("Disabled"), false, false)});
    // Puts a label 2 px above a quiet button so that their left edges can be compared by eye. The
    // button goes through row() because its stretch keeps the button at its natural width; placed
    // straight in the column it could be stretched.
    auto *aligned = column({new KitLabel(QStringLiteral("Plain text above a quiet button"), Typo::detail(),
                                         Theme::secondary()),
                            row({quiet(QStringLiteral("Quiet button at the same edge"), false)})},
                           2);
    auto *controls = new Card(column({new SectionHeader(QStringLiteral("Controls"),
                                                        QStringLiteral("Search, disclosure, icon and quiet buttons.")),
                                      search, searchFull, chevrons, aligned}));

    auto *empties = new Card(column({new EmptyState(QStringLiteral("clock"), QStringLiteral("No events yet"),
                                                    QStringLiteral("Events appear here as Korvane notices changes in "
                                                                   "memory, processor load and disk space.")),
                                     new EmptyState(QStringLiteral("network"), QStringLiteral("Reading…"), QString(),
                                                    true)},
                                    0));

    // As the pages build it: a spacer first, so the buttons sit at the right.
    auto *footer = new QWidget;
    // Built by hand because row() puts its stretch last, which would push the buttons to the left.
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(8);
    footerLayout->addStretch(1);
    footerLayout->addWidget(quiet(QStringLiteral("Cancel"), true));
    footerLayout->addWidget(new QPushButton(QStringLiteral("Move to Trash")));
    auto *sheet = new SheetScaffold(QStringLiteral("trash"), Theme::warning(), QStringLiteral("Move 3 folders to the Trash?"),
                                    440, new Note(QStringLiteral("info.circle"),
                                                  QStringLiteral("They are rebuilt the next time a tool needs them.")),
                                    footer);
    auto *sheetFrame = new Card(sheet, 0);

    auto *right = column({readouts, controls, empties, sheetFrame}, 16);
    static_cast<QVBoxLayout *>(right->layout())->addStretch(1);

    // Equal stretch factors share the width: at 1040 px, less two 24 px margins and the 16 px gap,
    // each column gets 488 px unless a minimum width asks for more. AlignTop keeps the shorter
    // column from being stretched to the height of the taller.
    columns->addWidget(left, 1, Qt::AlignTop);
    columns->addWidget(right, 1, Qt::AlignTop);
    return page;
}

// Finds the folder for the pictures and creates it with any missing parents. A set environment
// variable wins; otherwise it is a sibling of the program's folder, so a program in /build/tests
// writes to /build/gallery. The result of mkpath() is not looked at here: a folder that could not
// be made shows up when the callers' save() fails.
QString galleryDir()
{
    const QString dir = qEnvironmentVariableIsSet("KORVANE_GALLERY_DIR")
                            ? qEnvironmentVariable("KORVANE_GALLERY_DIR")
                            : QCoreApplication::applicationDirPath() + QStringLiteral("/../gallery");
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

} // namespace

TEST(KitGallery, RendersEveryViewInLightAndDark)
{
    for (const auto &[scheme, name] : {std::pair{ColorScheme::light, "kit-light.png"},
                                       std::pair{ColorScheme::dark, "kit-dark.png"}}) {
        // A new page for each scheme, so nothing cached or laid out under the first palette
        // carries over to the second.
        QWidget *page = buildGallery();
        // Set on the page before it is shown; child widgets without a palette of their own inherit
        // it.
        page->setPalette(Theme::palette(scheme, Accent::lagoon));
        page->resize(1040, 10);
        // Wrapped text makes the height depend on the width, so the width is fixed first and the
        // height asked for at 1040. heightForWidth() gives -1 when the layout has no such
        // dependence, and the size hint is used then.
        page->resize(1040, page->heightForWidth(1040) > 0 ? page->heightForWidth(1040) : page->sizeHint().height());
        page->show();
        // Lets pending layout and polish events run, so the picture shows the final geometry.
        QCoreApplication::processEvents();
        const QImage image = page->grab().toImage();
        ASSERT_FALSE(image.isNull());
        const QString path = galleryDir() + QLatin1Char('/') + QLatin1String(name);
        ASSERT_TRUE(image.save(path)) << path.toStdString();
        // The page is drawn in the scheme's window colour.
        EXPECT_EQ(Theme::isDark(page->palette()), scheme == ColorScheme::dark);
        // Reads a painted pixel inside the page margin, which tests the drawing itself and not
        // just the palette checked above.
        EXPECT_EQ(image.pixelColor(2, 2).lightnessF() < 0.5, scheme == ColorScheme::dark);
        delete page;
    }
}

TEST(KitGallery, DrawsEverySymbol)
{
    const QStringList symbols = Icons::symbols();
    const int perRow = 12;
    const int cell = 40;
    // The row count is rounded up so that a part-filled last row still gets its space: 25 symbols
    // give (25 + 11) / 12 = 3 rows, 120 px high.
    QImage sheet(perRow * cell, int((symbols.size() + perRow - 1) / perRow) * cell, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    // Fills the grid left to right, then down. The offset of 8 centres a 24 px symbol in its 40 px
    // cell, so symbol 14 lands in column 2 of row 1, at (88, 48).
    for (int i = 0; i < symbols.size(); ++i)
        painter.drawPixmap((i % perRow) * cell + 8, (i / perRow) * cell + 8,
                           Icons::pixmap(symbols[i], 24, QColor(0x1d, 0x1d, 0x1f), 1.0));
    painter.end();
    EXPECT_TRUE(sheet.save(galleryDir() + QStringLiteral("/symbols.png")));
}
