// tarvex-brick: a virtual brick on a pseudo-terminal, for any program that speaks to a brick
// through a serial tower.

#include "brick/virtual/ptybrickserver.h"
#include "brick/virtual/virtualbrick.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {
std::atomic_bool g_stop{false};
void onSignal(int)
{
    g_stop = true;
}
} // namespace

int main(int argc, char *argv[])
{
    using namespace tarvex;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvex-brick"));
    QTextStream err(stderr);
    QTextStream out(stdout);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves a virtual brick on a pseudo-terminal."));
    parser.addHelpOption();
    const QCommandLineOption cyberMaster(QStringLiteral("cybermaster"), QStringLiteral("Be a CyberMaster instead of an RCX."));
    const QCommandLineOption link(QStringLiteral("link"), QStringLiteral("Also reach the terminal through a symbolic link at <path>."),
                                  QStringLiteral("path"));
    const QCommandLineOption noEcho(QStringLiteral("no-echo"), QStringLiteral("Do not echo the bytes received, as a USB tower."));
    const QCommandLineOption noFirmware(QStringLiteral("no-firmware"), QStringLiteral("Start as an RCX without firmware."));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("Pace the bytes at a serial line's rate, such as 2400 (default: no pacing)."),
                                  QStringLiteral("rate"), QStringLiteral("0"));
    const QCommandLineOption faults(QStringLiteral("faults"),
                                    QStringLiteral("Lose or damage each byte with this probability, such as 0.02."),
                                    QStringLiteral("rate"), QStringLiteral("0"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the byte faults (default 1)."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption firmware(QStringLiteral("firmware"),
                                      QStringLiteral("The RCX firmware to run: 3.09 (RCX 1.0) or 3.28 (RCX 2.0, the default)."),
                                      QStringLiteral("version"), QStringLiteral("3.28"));
    parser.addOptions({cyberMaster, link, noEcho, noFirmware, baud, faults, seed, firmware});
    parser.process(app);

    VirtualBrick::Options options;
    options.kind = parser.isSet(cyberMaster) ? BrickKind::CyberMaster : BrickKind::Rcx;
    options.echo = !parser.isSet(noEcho);
    if (parser.value(firmware) == QLatin1String("3.09")) {
        options.firmware = RcxFirmware::V309;
    } else if (parser.value(firmware) != QLatin1String("3.28")) {
        err << "tarvex-brick: --firmware needs 3.09 or 3.28" << Qt::endl;
        return 2;
    }
    VirtualBrick brick(options);
    // Called on the brick's machine thread: one whole line at a time, straight to stderr.
    brick.setTaskStoppedListener([](const QString &line) {
        std::fprintf(stderr, "tarvex-brick: %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    });
    if (parser.isSet(noFirmware))
        brick.machine().setFirmwareInstalled(false);

    bool ok = false;
    const int baudRate = parser.value(baud).toInt(&ok);
    if (!ok || baudRate < 0 || baudRate > 1'000'000) {
        err << "tarvex-brick: --baud needs a rate from 0 to 1000000" << Qt::endl;
        return 2;
    }
    const double faultRate = parser.value(faults).toDouble(&ok);
    if (!ok || faultRate < 0.0 || faultRate > 1.0) {
        err << "tarvex-brick: --faults needs a probability from 0 to 1" << Qt::endl;
        return 2;
    }
    const quint32 faultSeed = parser.value(seed).toUInt(&ok);
    if (!ok) {
        err << "tarvex-brick: --seed needs a whole number" << Qt::endl;
        return 2;
    }
    brick.setLinePacing(baudRate);

    PtyBrickServer server(brick);
    server.setFaults(faultRate, faultSeed);
    if (!server.open()) {
        err << "tarvex-brick: " << server.errorString() << Qt::endl;
        return 2;
    }
    QString linkPath;
    if (parser.isSet(link)) {
        linkPath = parser.value(link);
        QFile::remove(linkPath);
        if (!QFile::link(server.devicePath(), linkPath)) {
            err << "tarvex-brick: cannot make the link " << linkPath << Qt::endl;
            return 2;
        }
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    out << "tarvex-brick: a virtual " << (options.kind == BrickKind::CyberMaster ? "CyberMaster" : "RCX") << " on "
        << server.devicePath() << Qt::endl;
    server.serve(g_stop);
    if (!linkPath.isEmpty())
        QFile::remove(linkPath);
    if (!g_stop) {
        err << "tarvex-brick: " << server.errorString() << Qt::endl;
        return 2;
    }
    return 0;
}
