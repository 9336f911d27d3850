#include "app/shell/NotAnswering.h"

#include "platform/DesktopNotifications.h"
#include "platform/DisplayReach.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace korvane::NotAnswering {

namespace {

bool postNotice(const QString &text)
{
    DesktopNotifications center(QStringLiteral("Korvane"));
    if (!center.authorized())
        return false;
    Notice notice;
    notice.id = noticeId;
    notice.title = title;
    notice.body = text;
    notice.critical = true;
    return center.post(notice);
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
