// Cost of reading who holds which socket, as the Network page and "Check
// port" do: the kernel's socket tables and the descriptors of the processes.
// Made-up trees of 300 and 3,000 processes (64 descriptors each, one in eight
// processes holding a listener and a connection), and the live machine.
#include "platform/SocketTable.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

#include <unistd.h>

namespace {

using korvane::SocketTable::Options;
using korvane::SocketTable::Wanted;

// Asks for listening, connected and datagram sockets together and sets no port, so both snapshot
// benchmarks time the same broad request.
Wanted everything()
{
    Wanted wanted;
    wanted.listening = wanted.connected = wanted.datagram = true;
    return wanted;
}

// A /proc tree of `processes` processes under a temporary folder.
std::unique_ptr<QTemporaryDir> madeUpTree(int processes)
{
    // The returned pointer owns the folder: QTemporaryDir deletes the tree when destroyed, so the
    // caller must hold it for as long as it reads.
    auto root = std::make_unique<QTemporaryDir>();
    if (!root->isValid())
        return nullptr;
    QDir(root->path()).mkpath(QStringLiteral("net"));
    QByteArray tcp = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    // Raised before each use, so the first socket gets 100001 and no two sockets share an inode.
    uint64_t inode = 100000;
    for (int pid = 1000; pid < 1000 + processes; ++pid) {
        const QByteArray folder = QFile::encodeName(root->path()) + '/' + QByteArray::number(pid);
        QDir().mkpath(QString::fromLocal8Bit(folder + "/fd"));
        QFile comm(QString::fromLocal8Bit(folder + "/comm"));
        if (comm.open(QIODevice::WriteOnly))
            comm.write("node\n");
        for (int fd = 0; fd < 64; ++fd) {
            // The links point at nothing that exists; only their text matters, in the form the
            // kernel gives descriptor links under /proc.
            QByteArray target = "pipe:[" + QByteArray::number(fd) + "]";
            // With 300 processes, pids run from 1000 to 1299 and 38 of them divide by 8, giving 76
            // sockets; 3,000 processes give 375 holders and 750 sockets.
            if (pid % 8 == 0 && fd == 20) {
                target = "socket:[" + QByteArray::number(++inode) + "]";
                // The same inode goes into the link and the table row, which is what ties a socket
                // to its process. The pid doubles as the local port in four hex digits: 1000
                // becomes 03E8. State 0A is listening.
                tcp += "   0: 0100007F:" + QByteArray::number(pid, 16).toUpper().rightJustified(4, '0')
                       + " 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
                       + QByteArray::number(inode) + " 1\n";
            } else if (pid % 8 == 0 && fd == 21) {
                target = "socket:[" + QByteArray::number(++inode) + "]";
                // Same local port as the listener, but with a remote end and state 01,
                // established.
                tcp += "   1: 0100007F:" + QByteArray::number(pid, 16).toUpper().rightJustified(4, '0')
                       + " 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 "
                       + QByteArray::number(inode) + " 1\n";
            }
            ::symlink(target.constData(), (folder + "/fd/" + QByteArray::number(fd)).constData());
        }
    }
    // Written last because the rows are gathered while the descriptors are made.
    QFile table(root->filePath(QStringLiteral("net/tcp")));
    if (table.open(QIODevice::WriteOnly))
        table.write(tcp);
    return root;
}

void BM_SnapshotMadeUpTree(benchmark::State &state)
{
    // Built before the timed loop, so making up to 192,000 links is not measured.
    const auto tree = madeUpTree(int(state.range(0)));
    if (!tree) {
        state.SkipWithError("could not make the tree");
        return;
    }
    Options options;
    options.procRoot = tree->path();
    // Keeps the last reading's count for the counter below.
    size_t held = 0;
    for (auto _ : state) {
        const korvane::SocketTable::Reading reading = korvane::SocketTable::read(everything(), options);
        held = size_t(reading.held.size());
        benchmark::DoNotOptimize(held);
    }
    state.counters["processes"] = double(state.range(0));
    state.counters["sockets"] = double(held);
}
BENCHMARK(BM_SnapshotMadeUpTree)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_SnapshotLive(benchmark::State &state)
{
    // Fetched once, outside the timing.
    const Options options = korvane::SocketTable::machineOptions();
    size_t held = 0;
    for (auto _ : state) {
        const korvane::SocketTable::Reading reading = korvane::SocketTable::read(everything(), options);
        held = size_t(reading.held.size());
        benchmark::DoNotOptimize(held);
    }
    state.counters["sockets"] = double(held);
}
BENCHMARK(BM_SnapshotLive)->Unit(benchmark::kMillisecond);

// One port nobody listens on: the tables only, no descriptor walked.
void BM_PortLookupLiveFreePort(benchmark::State &state)
{
    Wanted wanted;
    wanted.listening = true;
    wanted.port = 1;
    const Options options = korvane::SocketTable::machineOptions();
    for (auto _ : state)
        benchmark::DoNotOptimize(korvane::SocketTable::read(wanted, options));
}
BENCHMARK(BM_PortLookupLiveFreePort)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
