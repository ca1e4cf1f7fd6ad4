// bench_startup: how long the main window's start-up calls take when the brick cannot be
// reached, through the program's own control (RoutingSpirit with this build's backends), with
// TARVEX_COM1 set to (a) a pseudo-terminal whose other end is open but silent (no tower),
// (b) a device path that does not exist, (c) a tower that echoes with its brick switched off.
// It prints the figures; it asserts nothing.

#include "brick/backends.h"
#include "brick/virtual/ptybrickserver.h"
#include "brick/virtual/virtualbrick.h"
#include "link/brickcodes.h"
#include "link/routingspirit.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace tarvex;

namespace {

/** The start-up of the main window: link set-up, then the sensor and output panels (19 calls). */
int startUp(Spirit &s)
{
    int calls = 0;
    auto count = [&](bool) { ++calls; };
    s.setBrickType(codes::bricktype::Rcx);
    s.setComPort(1);
    s.setLinkType(codes::linktype::Infrared);
    count(s.OpenLink());
    count(s.SelectProgramSlot(2));
    for (qint16 n = 0; n < 3; ++n) {
        count(s.SetSensorType(n, 1));
        count(s.SetSensorMode(n, 1, 0));
    }
    for (int n = 0; n < 3; ++n) {
        const QString out = codes::outputs::single(n);
        count(s.SetPower(out, codes::source::Constant, 7));
        count(s.SetFwd(out));
        count(s.Off(out));
    }
    count(s.StopAllTasks());
    count(s.PlaySystemSound(3));
    return calls;
}

void measure(const char *name, const QString &target)
{
    qputenv("TARVEX_COM1", target.toLocal8Bit());
    BrickBackends backends;
    RoutingSpirit spirit(backends.factory());
    int failures = 0;
    QObject::connect(&spirit, &Spirit::failed, &spirit, [&](const QString &) { ++failures; });
    QElapsedTimer timer;
    timer.start();
    const int calls = startUp(spirit);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%-52s %2d calls  %8.1f ms  %d report(s): %s\n", name, calls, ms, failures,
                qPrintable(spirit.errorString()));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "bench_startup: no pseudo-terminal\n");
        return 1;
    }
    measure("(a) serial port, no tower on it (limit 500 ms)", QString::fromLocal8Bit(::ptsname(master)));
    ::close(master);

    measure("(b) missing device, no tower (limit 500 ms)", QStringLiteral("/dev/ttyNoSuchTower9"));

    VirtualBrick brick(VirtualBrick::Options{BrickKind::Rcx, BrickMachine::Timing::RealTime, 1, true});
    brick.setLinePacing(2400);
    brick.machine().setPoweredOn(false);
    PtyBrickServer server(brick);
    if (server.open()) {
        std::atomic_bool stop{false};
        std::thread serving([&] { server.serve(stop); });
        measure("(c) tower at 2400 baud, brick silent (limit 2000 ms)", server.devicePath());
        stop = true;
        serving.join();
    }
    return 0;
}
