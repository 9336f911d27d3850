// The port lookup on the live machine: a web server the test starts in a
// throwaway git project is named with its project, and "Stop service" stops
// that server and nothing else.
#include "WorkloadLiveFixture.h"

#include "kit/KitLabel.h"
#include "app/model/NetworkActivityModel.h"
#include "app/storage-network/ActionConfirmation.h"
#include "app/storage-network/PortResultView.h"
#include "app/storage-network/PortsView.h"

#include <QLineEdit>
#include <QPushButton>

namespace korvane::test {
namespace {

using PortServiceLive = WorkloadLiveFixture;

// Collects only the labels that would be on screen if the widget were shown, so text in hidden
// parts does not satisfy a check.
QStringList shownTexts(const QWidget &widget)
{
    QStringList texts;
    for (const KitLabel *label : widget.findChildren<KitLabel *>())
        if (label->isVisibleTo(&widget))
            texts.append(label->text());
    return texts;
}

// Follows the whole path with real processes: type a port, look it up, read the result, ask for a
// stop, confirm it. The second server is the control that shows the stop did not reach too far.
TEST_F(PortServiceLive, CheckPortNamesTheServerAndItsProjectAndStopServiceStopsOnlyIt)
{
    if (python().isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const QString folder = project(QStringLiteral("shop-api"));
    const uint16_t port = freePort();
    const uint16_t otherPort = freePort();
    ASSERT_NE(port, 0);
    const QStringList serve{QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"),
                            QStringLiteral("127.0.0.1")};
    TestChild server(python(), serve + QStringList{QString::number(port)}, folder);
    TestChild neighbour(python(), serve + QStringList{QString::number(otherPort)}, folder);
    // Both servers must be accepting before the lookup starts, or the port could still read as
    // free.
    ASSERT_TRUE(accepts(port));
    ASSERT_TRUE(accepts(otherPort));

    startModel();
    PortsView view(*model);
    view.resize(900, 700);
    view.portField()->setText(QString::number(port));
    // setText() does not emit textEdited, which Qt sends only for typing by the user, so the
    // signal is raised by hand.
    Q_EMIT view.portField()->textEdited(view.portField()->text());
    view.checkButton()->click();
    NetworkActivityModel &network = model->networkActivity();
    // Waits for a result and for the lookup to be idle, since either one alone could be seen while
    // work is still going on. On a timeout the lookup's own error is printed.
    ASSERT_TRUE(spinUntil([&] { return network.portResult() && !network.portBusy(); }, 30000))
        << network.portError().value_or(QString()).toStdString();

    // Copied so that the listener iterator below does not depend on what the model does with its
    // result later.
    const PortResult result = *network.portResult();
    EXPECT_EQ(result.port, port);
    // Picked by pid, as a port may have more than one listener.
    const auto listener = std::find_if(result.listeners.cbegin(), result.listeners.cend(),
                                       [&](const PortListener &l) { return l.pid == server.pid(); });
    ASSERT_NE(listener, result.listeners.cend());
    ASSERT_TRUE(result.identities.contains(server.pid()));
    const std::optional<ProcessRecord> current = record(server.pid());
    ASSERT_TRUE(current);
    EXPECT_EQ(PortResultView::listenerTitle(result, *listener), current->name);
    EXPECT_EQ(PortResultView::listenerProject(*model, result, *listener), QStringLiteral("shop-api"));

    // Brings the result view up to date before its labels are read.
    view.resultView()->refreshNow();
    const QStringList texts = shownTexts(view);
    EXPECT_TRUE(texts.contains(QStringLiteral("Port %1 is in use").arg(port))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(current->name));
    EXPECT_TRUE(texts.contains(QStringLiteral("shop-api")));

    // Each stop button carries its listener's id in its object name, so this finds the button for
    // this server and no other.
    auto *stop = view.findChild<QPushButton *>(QStringLiteral("stop:") + listener->id());
    ASSERT_TRUE(stop);
    ASSERT_TRUE(stop->isEnabled());
    stop->click();
    // The click only files a request with the port and the process identity; nothing is stopped
    // until it is confirmed.
    ASSERT_TRUE(model->selection().pendingAction());
    EXPECT_EQ(model->selection().pendingAction()->port, port);
    EXPECT_EQ(model->selection().pendingAction()->process.id(), current->id());

    ActionConfirmation confirmation(*model, *model->selection().pendingAction());
    EXPECT_EQ(ActionConfirmation::scopeLine(confirmation.request()),
              QStringLiteral("Sent only if it is still the same process on port %1.").arg(port));
    // The neighbour reads alike and works in the same folder: the pid tells
    // which of the two is stopped.
    const QStringList asked = shownTexts(confirmation);
    EXPECT_TRUE(asked.contains(current->displayName() + QStringLiteral(" \u00B7 pid %1").arg(server.pid())))
        << asked.join('|').toStdString();
    // The confirmation already has its request, so clearing the pending one does not keep the
    // click below from stopping the server.
    model->selection().setPendingAction(std::nullopt);
    confirmation.stopButton()->click();

    EXPECT_TRUE(server.ends());
    // The process can be gone before the model has finished the action, so the event list is read
    // only once the model is idle.
    ASSERT_TRUE(spinUntil([&] { return !model->actionBusy(); }, 30000));
    EXPECT_TRUE(neighbour.running());
    // Still answering on its port shows that the neighbour works, not merely that its process
    // exists.
    EXPECT_TRUE(accepts(otherPort));
    const QList<VeskEvent> &events = model->events();
    EXPECT_TRUE(std::any_of(events.cbegin(), events.cend(),
                            [](const VeskEvent &e) { return e.title == QStringLiteral("Stop requested"); }));
}

} // namespace
} // namespace korvane::test
