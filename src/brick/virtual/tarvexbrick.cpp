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
    parser.addOptions({cyberMaster, link, noEcho, noFirmware});
    parser.process(app);

    VirtualBrick::Options options;
    options.kind = parser.isSet(cyberMaster) ? BrickKind::CyberMaster : BrickKind::Rcx;
    options.echo = !parser.isSet(noEcho);
    VirtualBrick brick(options);
    if (parser.isSet(noFirmware))
        brick.machine().setFirmwareInstalled(false);

    PtyBrickServer server(brick);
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
