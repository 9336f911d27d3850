#include "app/shell/NotAnswering.h"

#include "platform/DesktopNotifications.h"
#include "platform/DisplayReach.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <optional>

namespace korvane::NotAnswering {

namespace {

// How long this start waits for the bus at each step.
constexpr int answerMilliseconds = 3000;

// Runs the event loop until `done` or the time is up. This start has no
// window to keep answering, so it may wait here.
bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick; // wakes the loop to look at the time
    tick.start(50);
    while (!done() && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

bool postNotice(const QString &text)
{
    DesktopNotifications center(QStringLiteral("Korvane"));
    // The bus says who owns the service's name, and answers the post, through
    // the event loop; this start ends within a few seconds either way.
    if (!waitFor([&] { return center.ownerKnown(); }, answerMilliseconds) || !center.authorized())
        return false;
    Notice notice;
    notice.id = noticeId;
    notice.title = title;
    notice.body = text;
    notice.critical = true;
    std::optional<bool> shown;
    QObject::connect(&center, &DesktopNotifications::answered, &center,
                     [&](const QString &id, bool ok, const QString &) {
                         if (id == notice.id)
                             shown = ok;
                     });
    if (!center.post(notice))
        return false;
    waitFor([&] { return shown.has_value(); }, answerMilliseconds);
    return shown.value_or(false);
}

// The same words in a small window of its own, for a desktop without a
// notification service.
void showWindow(const QString &text)
{
    QWidget window;
    window.setWindowTitle(title);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(&window);
    auto *heading = new QLabel(title);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(380);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    layout->addWidget(heading);
    layout->addWidget(label);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &window, &QWidget::close);
    QObject::connect(buttons->button(QDialogButtonBox::Close), &QPushButton::clicked, &window, &QWidget::close);
    QTimer::singleShot(windowSeconds * 1000, &window, &QWidget::close);
    window.adjustSize();
    window.show();
    QEventLoop loop;
    QObject::connect(qApp, &QApplication::lastWindowClosed, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

QString body(std::optional<pid_t> keeper, bool hadLinks)
{
    const QString which = keeper ? QStringLiteral("the running Korvane (process %1)").arg(*keeper)
                                 : QStringLiteral("the running Korvane");
    return QStringLiteral("Korvane is already running on this desktop but did not answer, so this start ends here")
        + (hadLinks ? QStringLiteral(" and the link was not opened. ") : QStringLiteral(". "))
        + QStringLiteral("Wait a moment and start Korvane again. If it still does not answer, end %1 in your "
                         "system monitor, then start Korvane again.")
              .arg(which);
}

void tell(int argc, char **argv, std::optional<pid_t> keeper, bool hadLinks)
{
    const QString text = body(keeper, hadLinks);
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    if (DisplayReach::problem(QProcessEnvironment::systemEnvironment())) {
        QCoreApplication app(argc, argv);
        postNotice(text);
        return;
    }
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("korvane"));
    // A window on a display nobody looks at would only keep this start waiting.
    const QString platform = QGuiApplication::platformName();
    if (!postNotice(text) && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        showWindow(text);
}

} // namespace korvane::NotAnswering
