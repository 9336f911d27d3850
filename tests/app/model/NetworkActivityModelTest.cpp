// The network side of the model: capture with the identity check across it,
// owner labels, findings, the explanation's refusals, and the port lookup.
// The socket reading is a fake that answers from sockets the test lists.
#include "ModelFixture.h"

#include "support/HeldSockets.h"

#include "app/model/NetworkActivityModel.h"

#include <unistd.h>

namespace korvane::test {
namespace {

// Answers socket readings from sockets the test lists; counts the readings;
// can act while one runs.
struct FakeSockets {
    // The answer keeps the order of this list, which lets a test compare owners position by
    // position.
    QList<HeldSocket> held;
    bool fail = false;
    bool partial = false;
    int runs = 0;
    // Called inside a reading, before the answer is put together. A test uses it to swap the
    // process table between the pass before the sockets are read and the pass after.
    std::function<void()> during;

    PortLookup::Runner runner()
    {
        // The lambda keeps a pointer to this object, so the fake has to stay in place for as long
        // as a model may read sockets.
        return [this](SocketTable::Wanted wanted) { return answered(answer(wanted)); };
    }
    PortLookup::Reading answer(const SocketTable::Wanted &wanted)
    {
        // Counted before anything can fail, so a failed reading is a run too.
        ++runs;
        if (during)
            during();
        if (fail)
            return PortLookupError::unavailable;
        QList<HeldSocket> found;
        // The filter works as a real reading would: a socket the caller did not ask for is left
        // out, such as one on port 8001 when 8000 is looked up.
        for (const HeldSocket &socket : held)
            if (wanted.wants(socket.socket))
                found.append(socket);
        return reading(found, partial);
    }
};

// The uid is that of the user running the tests, whoever that is, so these records pass for the
// user's own processes.
ProcessRecord ours(int32_t pid, const QString &path)
{
    ProcessRecord record = process(pid, 1, path);
    record.uid = uint32_t(::getuid());
    return record;
}

Workload project(const QString &name, const QList<ProcessRecord> &members)
{
    return Workload{QStringLiteral("project:/src/") + name, name, QStringLiteral("Project"), QStringLiteral("folder"),
                    QStringLiteral("/src/") + name, members};
}

class NetworkModelTest : public ModelFixture {
protected:
    std::unique_ptr<AppModel> startWith(QList<ProcessRecord> table, QList<Workload> workloads = {})
    {
        // The table has to be set before the model is made, since start() returns after the first
        // tick and that tick should already have seen it.
        setTable(std::move(table), std::move(workloads));
        AppModel::Environment env = environment();
        env.portRunner = sockets.runner();
        return start(env);
    }
    void setTable(QList<ProcessRecord> table, QList<Workload> workloads = {})
    {
        // Table and workloads are copied into the lambda because it runs later, on the worker
        // thread. The model sees the new table at its next pass, not before.
        readings.set([table, workloads](const QDateTime &now) {
            return Collection{plainSample(now), table, workloads, {}};
        });
    }
    void refresh(AppModel &model)
    {
        bool done = false;
        runTask(model.networkActivity().refreshNetwork(), done);
        ASSERT_TRUE(spinUntil([&] { return done; }));
    }
    // Without a port the lookup takes the text of the port field; with one the field plays no
    // part.
    void lookup(AppModel &model, std::optional<uint16_t> port = std::nullopt)
    {
        bool done = false;
        runTask(model.networkActivity().lookupPort(port), done);
        ASSERT_TRUE(spinUntil([&] { return done; }));
    }

    // Outlives the models, which are locals of the tests, and is still there when TearDown waits
    // for work they left running.
    FakeSockets sockets;
};

TEST_F(NetworkModelTest, OwnersComeFromConfirmedProcessesOnly)
{
    const ProcessRecord node = ours(210, QStringLiteral("/usr/bin/node"));
    const ProcessRecord postgres = ours(211, QStringLiteral("/usr/lib/postgresql/bin/postgres"));
    const ProcessRecord before = ours(212, QStringLiteral("/usr/bin/ruby"));
    ProcessRecord after = before;
    // Pid and path stay the same, so only the start time can tell the two programs apart.
    after.startSec += 7; // another program took the pid during the capture
    sockets.held = {listener(210, "node", 5, "::", 3000), listener(211, "postgres", 6, "127.0.0.1", 5432),
                    listener(212, "ruby", 7, "0.0.0.0", 8080), listener(213, "ghost", 8, "0.0.0.0", 9000)};
    auto model = startWith({node, postgres, before}, {project(QStringLiteral("shop"), {node})});
    // Swapped while the sockets are read: the pass before sees the old ruby, the pass after sees
    // the new one.
    sockets.during = [&] { setTable({node, postgres, after}, {project(QStringLiteral("shop"), {node})}); };
    refresh(*model);

    const NetworkActivityModel &network = model->networkActivity();
    ASSERT_TRUE(network.networkSnapshot());
    // Node and postgres were the same on both sides. Pid 212 changed its start time and pid 213 is
    // in no table, so neither is confirmed.
    EXPECT_EQ(network.networkIdentities().keys().size(), 2);
    QStringList owners;
    for (const ObservedSocket &socket : network.networkSnapshot()->sockets)
        owners.append(network.networkOwner(socket));
    // The label falls back step by step: the workload of a confirmed process, then the process's
    // display name, then the bare name that came with the socket.
    EXPECT_EQ(owners, (QStringList{QStringLiteral("shop"), postgres.displayName(), QStringLiteral("ruby"),
                                   QStringLiteral("ghost")}));
    EXPECT_FALSE(network.networkBusy());
}

TEST_F(NetworkModelTest, FindingsCountReachSharedPortsAndGaps)
{
    auto model = startWith({});
    refresh(*model);
    EXPECT_EQ(model->networkActivity().networkFindings(),
              QStringList{QStringLiteral("0 ports are listening.")});

    // One process on 5432 over both families, another on 5432, one on a LAN address, one on loopback.
    sockets.held = {listener(300, "", 1, "127.0.0.1", 5432), listener(300, "", 2, "::1", 5432),
                    listener(301, "", 3, "::", 5432), listener(302, "", 4, "192.168.1.10", 80),
                    listener(303, "", 5, "::1", 6000)};
    sockets.partial = true;
    refresh(*model);
    // 5 is the number of listening sockets. The two that reach the network are "::" and
    // 192.168.1.10. Port 5432 is shared because pids 300 and 301 both hold it; pid 300 holding it
    // over two address families would not count as sharing.
    EXPECT_EQ(model->networkActivity().networkFindings(),
              (QStringList{QStringLiteral("5 ports are listening. 2 accept connections from the network, not only from "
                                          "this computer."),
                           QStringLiteral("1 port is used by more than one process. This is not always a conflict."),
                           QStringLiteral("Some details were unavailable.")}));

    // One of each: the nouns and verbs agree.
    sockets.held = {listener(400, "", 1, "0.0.0.0", 3000)};
    sockets.partial = false;
    refresh(*model);
    EXPECT_EQ(model->networkActivity().networkFindings(),
              QStringList{QStringLiteral("1 port is listening. 1 accepts connections from the network, not only from "
                                         "this computer.")});
}

TEST_F(NetworkModelTest, AFailedCaptureDropsTheListAndOneRefreshRunsAtATime)
{
    sockets.held = {listener(400, "", 1, "0.0.0.0", 3000)};
    auto model = startWith({});
    refresh(*model);
    ASSERT_TRUE(model->networkActivity().networkSnapshot());

    // Two presses while the first refresh waits for its reading: one capture.
    sockets.runs = 0;
    // Holds back the process pass that the refresh waits for, so the first press is surely still
    // running when the second comes.
    readings.hold();
    bool first = false;
    bool second = false;
    runTask(model->networkActivity().refreshNetwork(), first);
    runTask(model->networkActivity().refreshNetwork(), second);
    // True without a turn of the event loop: a press during a running refresh returns at once and
    // queues nothing.
    EXPECT_TRUE(second);
    EXPECT_TRUE(model->networkActivity().networkBusy());
    // Opened for good, because a refresh needs more than one pass of the process table.
    readings.openAll();
    ASSERT_TRUE(spinUntil([&] { return first; }));
    // One reading for all three kinds.
    EXPECT_EQ(sockets.runs, 1);

    sockets.fail = true;
    refresh(*model);
    // An old list beside an error could be taken for the current state, so snapshot, identities
    // and findings all go.
    EXPECT_FALSE(model->networkActivity().networkSnapshot());
    EXPECT_TRUE(model->networkActivity().networkIdentities().isEmpty());
    EXPECT_EQ(model->networkActivity().networkError(), NetworkActivityModel::captureFailed);
    EXPECT_TRUE(model->networkActivity().networkFindings().isEmpty());
}

// Linux has no on-device model: once there is a capture, the answer says so
// at once, with an old capture or under load too.
TEST_F(NetworkModelTest, ExplanationSaysTheModelIsUnavailableOnceThereIsACapture)
{
    auto model = startWith({});
    model->networkActivity().explainNetwork();
    EXPECT_TRUE(model->networkActivity().networkExplanation().isEmpty()); // nothing to explain yet

    refresh(*model);
    model->networkActivity().explainNetwork();
    EXPECT_EQ(model->networkActivity().networkExplanation(), NetworkActivityModel::modelUnavailable);

    // Ten minutes pass on the fake clock alone, which makes the capture old without any waiting.
    clock.advance(600);
    model->networkActivity().explainNetwork();
    EXPECT_EQ(model->networkActivity().networkExplanation(), NetworkActivityModel::modelUnavailable);

    refresh(*model);
    // A new capture clears the explanation of the old one. That also means the last check below
    // sees a fresh answer and not one left over.
    EXPECT_TRUE(model->networkActivity().networkExplanation().isEmpty());
    readings.set([](const QDateTime &now) {
        Sample sample = plainSample(now);
        sample.pressure = Pressure::warning;
        return Collection{sample, {}, {}, {}};
    });
    // The warning pressure counts for the model only once a tick has taken the reading in.
    tick(*model);
    model->networkActivity().explainNetwork();
    EXPECT_EQ(model->networkActivity().networkExplanation(), NetworkActivityModel::modelUnavailable);
}

TEST_F(NetworkModelTest, PortFieldIsValidatedBeforeAnyLookup)
{
    auto model = startWith({});
    NetworkActivityModel &network = model->networkActivity();
    EXPECT_EQ(network.portQuery(), QStringLiteral("3000"));

    // Space around the number is trimmed and leading zeros are allowed up to five characters in
    // all, so "00080" is port 80.
    for (const QString &text : {QStringLiteral(" 80 \n"), QStringLiteral("00080"), QStringLiteral("080")}) {
        SCOPED_TRACE(text.toStdString());
        network.setPortQuery(text);
        lookup(*model);
        // No socket is held in this test: a port nobody listens on gives a result with an empty
        // list, not an error.
        ASSERT_TRUE(network.portResult());
        EXPECT_EQ(network.portResult()->port, 80);
        EXPECT_FALSE(network.portError());
    }
    // A letter, a sign, an empty field, six digits, and the values just outside 1 to 65535. The
    // last one would be 80 by value, but its six characters are too many.
    for (const QString &text : {QStringLiteral("8a0"), QStringLiteral("+80"), QString(), QStringLiteral("123456"),
                                QStringLiteral("0"), QStringLiteral("65536"), QStringLiteral("000080")}) {
        SCOPED_TRACE(text.toStdString());
        // Remembered so the check below can prove that a refused text never reaches the sockets.
        const int runs = sockets.runs;
        network.setPortQuery(text);
        lookup(*model);
        EXPECT_EQ(network.portError(), NetworkActivityModel::invalidPort);
        // The result for port 80 from the loop above must be gone too, or it would stand next to
        // the error.
        EXPECT_FALSE(network.portResult());
        EXPECT_EQ(sockets.runs, runs);
    }
}

TEST_F(NetworkModelTest, LookupConfirmsListenersAcrossTheWaitAndRunsOnce)
{
    const ProcessRecord server = ours(500, QStringLiteral("/usr/bin/python3.11"));
    const ProcessRecord stable = ours(501, QStringLiteral("/usr/bin/node"));
    ProcessRecord replaced = server;
    replaced.startSec += 3;
    // Three processes share port 8000, each a different case: replaced during the wait, unchanged,
    // and missing from the table. The one on 8001 must not show up.
    sockets.held = {listener(500, "python3", 3, "0.0.0.0", 8000), listener(501, "node", 4, "::1", 8000),
                    listener(502, "other", 5, "::", 8000), listener(503, "vite", 6, "0.0.0.0", 8001)};
    auto model = startWith({server, stable});
    NetworkActivityModel &network = model->networkActivity();

    sockets.during = [&] { setTable({replaced, stable}); };
    readings.hold();
    bool first = false;
    bool second = false;
    runTask(network.lookupPort(8000), first);
    // Asks for another port on purpose: if this call got through, the result below would name
    // 8001.
    runTask(network.lookupPort(8001), second);
    EXPECT_TRUE(second);
    EXPECT_TRUE(network.portBusy());
    readings.openAll();
    ASSERT_TRUE(spinUntil([&] { return first; }));

    ASSERT_TRUE(network.portResult());
    EXPECT_EQ(network.portResult()->port, 8000);
    // Listeners are listed whether or not their process could be confirmed; only the identity is
    // withheld.
    EXPECT_EQ(network.portResult()->listeners.size(), 3);
    // Only the process that was the same before and after has an identity.
    EXPECT_EQ(network.portResult()->identities.keys(), QList<int32_t>{501});
    EXPECT_FALSE(network.portBusy());

    sockets.fail = true;
    lookup(*model, 8000);
    // As with a capture, a failed lookup takes the earlier result away.
    EXPECT_FALSE(network.portResult());
    EXPECT_EQ(network.portError(), errorDescription(PortLookupError::unavailable));
}

} // namespace
} // namespace korvane::test
