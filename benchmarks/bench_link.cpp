// bench_link: how long brick exchanges take when the virtual brick paces its line like a serial
// tower at 2400 baud, 8 data bits, odd parity, 1 stop bit (11 bits a byte).
//
// For one poll, each library program's download and a 16 KiB firmware image it prints the payload
// (the bytes that matter: the value read, the bytecode, the image), the bytes that crossed the
// wire (frames with complements and checksums, both directions), the time taken, the wire-time
// limit (the payload alone at 2400 baud 8O1) and the ratio of time to limit. Then the processor
// time an idle virtual brick and a busy one cost. It measures and prints; it asserts nothing.
//
//     bench_link [--no-firmware]      the firmware image alone takes about two and a half minutes

#include "benchcommon.h"
#include "brick/host/hostspirit.h"
#include "brick/transport/loopbacktransport.h"
#include "brick/virtual/virtualbrick.h"
#include "download/programlibrary.h"
#include "link/brickcodes.h"
#include "link/linksettings.h"
#include "services/appcontext.h"
#include "services/clock.h"
#include "services/messageservice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <ctime>
#include <thread>

using namespace tarvex;
using namespace tarvex::bench;

namespace {

constexpr int kFirmwareBytes = 16 * 1024;

qint64 wireBytes(VirtualBrick &brick)
{
    const BrickSnapshot s = brick.snapshot();
    return s.bytesReceived + s.bytesSent;
}

void row(const QString &what, qint64 payload, qint64 wire, qint64 ms)
{
    const double limit = wireMs(payload);
    out() << qSetFieldWidth(22) << Qt::left << what << qSetFieldWidth(9) << Qt::right << payload << wire
          << QString::number(wireMs(wire), 'f', 0) << ms << QString::number(limit, 'f', 0)
          << QString::number(limit > 0 ? double(ms) / limit : 0.0, 'f', 2) << qSetFieldWidth(0) << Qt::endl;
}

int storedBytes(const BrickSnapshot &s)
{
    int n = 0;
    for (const auto &t : s.programs[s.programSlot].tasks)
        n += t ? int(t->size()) : 0;
    for (const auto &t : s.programs[s.programSlot].subs)
        n += t ? int(t->size()) : 0;
    return n;
}

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool firmware = !app.arguments().contains(QStringLiteral("--no-firmware"));

    VirtualBrick brick(VirtualBrick::Options{});
    brick.setLinePacing(kBaud);
    HostSpirit host(std::make_unique<LoopbackTransport>(&brick));
    host.OpenLink();

    // The library pauses between task downloads; those pauses are not link time.
    ManualClock pauses(QDateTime::currentDateTime());
    LinkSettings settings;
    PrintedMessages messages;
    AppContext ctx;
    ctx.settings = &settings;
    ctx.spirit = &host;
    ctx.messages = &messages;
    ctx.clock = &pauses;

    out() << "Virtual brick paced at " << kBaud << " baud 8O1 (" << kBitsPerByte << " bits a byte), in-process link\n\n";
    out() << qSetFieldWidth(22) << Qt::left << "exchange" << qSetFieldWidth(9) << Qt::right << "payload" << "wire B"
          << "wire ms" << "time ms" << "limit ms" << "ratio" << qSetFieldWidth(0) << Qt::endl;

    QElapsedTimer timer;
    {
        host.IsBrickAlive(); // the link's first message
        const qint64 before = wireBytes(brick);
        timer.start();
        host.Poll(codes::source::Variable, 0);
        row(QStringLiteral("poll"), 2, wireBytes(brick) - before, timer.elapsed());
    }
    // Program 9 holds the tacho counters of a CyberMaster together: it goes to one (unlocked).
    VirtualBrick cyberMaster(VirtualBrick::Options{BrickKind::CyberMaster});
    cyberMaster.setLinePacing(kBaud);
    HostSpirit cmHost(std::make_unique<LoopbackTransport>(&cyberMaster));
    cmHost.setBrickType(codes::bricktype::CyberMaster);
    cmHost.OpenLink();
    cmHost.UnlockBrick(codes::kUnlockPhrase);
    AppContext cmCtx = ctx;
    cmCtx.spirit = &cmHost;

    for (int n = 1; n <= kLibraryPrograms; ++n) {
        const bool cm = n == 9;
        VirtualBrick &target = cm ? cyberMaster : brick;
        const qint64 before = wireBytes(target);
        timer.start();
        const bool sent = SendProgram(cm ? cmCtx : ctx, n);
        const qint64 ms = timer.elapsed();
        QCoreApplication::processEvents();
        row(QStringLiteral("program %1%2%3").arg(n).arg(cm ? " (CM)" : "").arg(sent ? "" : " (failed)"),
            storedBytes(target.snapshot()), wireBytes(target) - before, ms);
    }
    if (firmware) {
        QTemporaryDir dir;
        const QString path = writeFirmware(dir, kFirmwareBytes);
        const qint64 before = wireBytes(brick);
        timer.start();
        const bool sent = host.DownloadFirmware(path);
        const qint64 ms = timer.elapsed();
        row(sent ? QStringLiteral("firmware 16 KiB") : QStringLiteral("firmware (failed)"), kFirmwareBytes,
            wireBytes(brick) - before, ms);
        const qint64 unlockBefore = wireBytes(brick);
        timer.start();
        const QString reply = host.UnlockBrick(codes::kUnlockPhrase);
        row(QStringLiteral("unlock: %1").arg(reply.isEmpty() ? QStringLiteral("no answer") : QStringLiteral("ok")), 0,
            wireBytes(brick) - unlockBefore, timer.elapsed());
        QCoreApplication::processEvents();
    }

    // Processor time of the brick's machine thread: idle (no task), then with program 1 running,
    // whose task loops without waiting.
    auto cpuOver = [](std::chrono::milliseconds span) {
        const double before = processCpuMs();
        std::this_thread::sleep_for(span);
        return processCpuMs() - before;
    };
    host.StopAllTasks();
    const double idle = cpuOver(std::chrono::seconds(2));
    brick.setLinePacing(0);
    SendProgram(ctx, 1);
    host.StartTask(0);
    const double busy = cpuOver(std::chrono::seconds(2));
    host.StopAllTasks();
    out() << "\nprocessor time over 2 s: idle brick " << QString::number(idle, 'f', 2) << " ms, brick running program 1 "
          << QString::number(busy, 'f', 2) << " ms\n";
    out() << "ratio = time / limit; limit = payload bytes at " << kBaud << " baud 8O1; wire ms = wire bytes at the same rate"
          << Qt::endl;
    return 0;
}
