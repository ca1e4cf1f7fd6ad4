// tarvex-brick: a virtual brick on a pseudo-terminal, for any program that speaks to a brick
// through a serial tower, or (--usb PATH) behind a USB tower's device file.
//
// Ending: SIGINT, SIGTERM and SIGHUP are taken by a thread of their own (blocked everywhere
// else), which never waits for the brick. It asks the serving loop to stop and gives the
// orderly end a bounded time; if the brick does not let go by then (its machine busy or stuck
// under its lock), the thread removes the link (or the USB device file) itself and ends the
// process. A second signal ends it at once. SIGUSR1 and SIGUSR2 unplug the USB tower and plug it
// back in; a thread of their own takes them.

#include "brick/virtual/ptybrickserver.h"
#include "brick/virtual/usbtowerdevice.h"
#include "brick/virtual/virtualbrick.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

/** How long an orderly end may take after a signal before the process ends without it. */
constexpr auto kOrderlyEnd = 500ms;

/** Exit statuses: stopped by a signal; could not serve (or could not stop in order); usage. */
constexpr int kExitStopped = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

std::atomic_bool g_stop{false};
std::atomic_bool g_ended{false};

/**
 * The symbolic link --link makes to the terminal. It replaces nothing but a stale link of an
 * earlier run (one to a terminal under /dev/pts/ that no longer exists), and at the end it
 * removes the link only while that is still the one it made.
 */
class TerminalLink {
public:
    bool make(const QByteArray &path, const QByteArray &target, QString &error)
    {
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0) {
            const QString name = QString::fromLocal8Bit(path);
            const QString keep = QStringLiteral(": it is left as it is; choose another path for --link, or remove it");
            if (!S_ISLNK(st.st_mode)) {
                error = QStringLiteral("%1 exists and is not a link that tarvex-brick made").arg(name) + keep;
                return false;
            }
            const QByteArray old = linkTarget(path);
            const QString oldName = QString::fromLocal8Bit(old);
            if (!old.startsWith("/dev/pts/")) {
                error = QStringLiteral("%1 is a link to %2, not one that tarvex-brick made").arg(name, oldName) + keep;
                return false;
            }
            struct stat terminal {};
            if (::stat(path.constData(), &terminal) == 0 || errno != ENOENT) {
                error = QStringLiteral("%1 is a link to %2, a terminal still in use (by another tarvex-brick?)")
                            .arg(name, oldName)
                        + keep;
                return false;
            }
            if (::unlink(path.constData()) != 0 && errno != ENOENT) {
                error = QStringLiteral("cannot remove the old link %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
        } else if (errno != ENOENT) {
            error = QStringLiteral("cannot look at %1: %2")
                        .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        // symlink() never replaces: anything that appeared at the path meanwhile stays.
        if (::symlink(target.constData(), path.constData()) != 0) {
            error = QStringLiteral("cannot make the link %1: %2")
                        .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        std::lock_guard lock(m_mutex);
        m_path = path;
        m_target = target;
        return true;
    }

    /** Removes the link if it is still the one made; safe from any thread, and more than once. */
    void remove()
    {
        std::lock_guard lock(m_mutex);
        if (m_path.isEmpty())
            return;
        struct stat st {};
        if (::lstat(m_path.constData(), &st) == 0 && S_ISLNK(st.st_mode) && linkTarget(m_path) == m_target)
            ::unlink(m_path.constData());
        m_path.clear();
    }

private:
    static QByteArray linkTarget(const QByteArray &path)
    {
        char buffer[4096];
        const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
        return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
    }

    std::mutex m_mutex;
    QByteArray m_path;
    QByteArray m_target;
};

TerminalLink g_link;

/** The USB tower being served, for the plug signals and for an end that cannot wait. */
std::mutex g_usbMutex;
tarvex::UsbTowerDevice *g_usb = nullptr;
/** Set once, never freed: the signal thread may read it at any time. */
std::atomic<const QByteArray *> g_usbPath{nullptr};

void watchPlugSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        std::lock_guard lock(g_usbMutex);
        if (g_usb && signal == SIGUSR1)
            g_usb->unplug();
        else if (g_usb)
            g_usb->plugIn();
    }
}

sigset_t endingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

sigset_t blockedSignals()
{
    sigset_t set = endingSignals();
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    return set;
}

void writeError(const char *text)
{
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

/** The signal thread: see the top of this file. */
void watchSignals()
{
    const sigset_t set = endingSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    g_stop = true;
    const auto deadline = std::chrono::steady_clock::now() + kOrderlyEnd;
    while (!g_ended && std::chrono::steady_clock::now() < deadline) {
        const timespec slice{0, 20'000'000};
        if (sigtimedwait(&set, nullptr, &slice) > 0)
            break; // asked again: no more waiting
    }
    if (g_ended)
        return;
    g_link.remove();
    if (const QByteArray *usbPath = g_usbPath.load())
        tarvex::UsbTowerDevice::forceRemove(*usbPath);
    writeError("tarvex-brick: the brick did not stop in time; ending without it\n");
    ::_exit(kExitFailed);
}

/** Serves the brick behind a USB tower's device file at `path` until a signal ends it. */
int serveUsb(tarvex::VirtualBrick &brick, const QString &path, int baud, double faultRate, quint32 seed,
             std::optional<std::chrono::milliseconds> unplugAfter, QTextStream &out, QTextStream &err)
{
    tarvex::UsbTowerDevice tower(brick);
    tower.setLinePacing(baud);
    tower.setFaults(faultRate, seed);
    if (unplugAfter)
        tower.setUnplugAfter(*unplugAfter);
    QString why;
    if (!tarvex::UsbTowerDevice::isAvailable(&why)) {
        err << "tarvex-brick: --usb needs FUSE: " << why << Qt::endl;
        return kExitFailed;
    }
    if (!tower.start(path)) {
        err << "tarvex-brick: " << tower.errorString() << Qt::endl;
        return kExitFailed;
    }
    g_usbPath = new QByteArray(tower.mountPoint());
    {
        std::lock_guard lock(g_usbMutex);
        g_usb = &tower;
    }
    out << "tarvex-brick: a virtual " << (brick.kind() == tarvex::BrickKind::CyberMaster ? "CyberMaster" : "RCX")
        << " behind a USB tower on " << path << Qt::endl;
    while (!g_stop && tower.isServing())
        std::this_thread::sleep_for(20ms);
    {
        std::lock_guard lock(g_usbMutex);
        g_usb = nullptr;
    }
    const bool failed = !tower.isServing();
    tower.stop();
    if (failed && !g_stop) {
        err << "tarvex-brick: " << tower.errorString() << Qt::endl;
        return kExitFailed;
    }
    return kExitStopped;
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace tarvex;
    // Before any thread starts (the brick's machine, Qt's), so that all of them inherit it and
    // only the signal thread takes these signals.
    const sigset_t blocked = blockedSignals();
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    std::thread(watchSignals).detach();
    std::thread(watchPlugSignals).detach();

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvex-brick"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVEX_VERSION));
    QTextStream err(stderr);
    QTextStream out(stdout);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves a virtual LEGO brick (an RCX, or a CyberMaster) on a pseudo-terminal, so that any program that "
        "talks to a brick through a serial tower can talk to it: tarvex (TARVEX_COM1=PATH), tarvexctl --port PATH, "
        "or nqc -SPATH. The brick answers the same bytes a real one does and runs the programs it is sent.\n"
        "Once the terminal is ready it prints \"tarvex-brick: a virtual RCX on PATH\" (or CyberMaster). Ctrl+C, "
        "SIGTERM or SIGHUP end it within a second.\n"
        "With --usb PATH it serves the brick behind a USB tower's device file at PATH instead (tarvexctl --port "
        "usb:PATH).\n"
        "Exit status: 0 when ended by a signal, 1 when the terminal, the link or the device file cannot be made or "
        "the brick did not stop in time, 2 on a wrong command line."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption cyberMaster(QStringLiteral("cybermaster"),
                                         QStringLiteral("Be a CyberMaster, which answers only after its unlock, "
                                                        "instead of an RCX."));
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Also offer the terminal through a symbolic link at <path>, removed again at the end. Nothing "
                       "at <path> is ever replaced, except a stale link of an earlier run (one to a /dev/pts/ "
                       "terminal that no longer exists); anything else there ends the program with an error."),
        QStringLiteral("path"));
    const QCommandLineOption noEcho(QStringLiteral("no-echo"),
                                    QStringLiteral("Do not send each received byte back before the answer, as the USB "
                                                   "tower does not (default: echo, as a serial infrared tower does)."));
    const QCommandLineOption noFirmware(QStringLiteral("no-firmware"),
                                        QStringLiteral("Start as an RCX that runs only its ROM, which answers nothing "
                                                       "but what a firmware download needs."));
    const QCommandLineOption baud(
        QStringLiteral("baud"),
        QStringLiteral("Time the line as a serial tower at <rate> bits per second, 11 bits a byte (8O1): each byte is "
                       "echoed as it has crossed the line, and the answer follows the request's last byte, byte by "
                       "byte. 2400 is a real tower's rate; 0 (the default) answers at once."),
        QStringLiteral("rate"), QStringLiteral("0"));
    const QCommandLineOption faults(QStringLiteral("faults"),
                                    QStringLiteral("Lose or damage each byte, both ways, with probability <rate> from "
                                                   "0 to 1, such as 0.02: half of them lost, half with one bit "
                                                   "flipped (default 0)."),
                                    QStringLiteral("rate"), QStringLiteral("0"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed of the byte faults, so that a run repeats (default 1)."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption firmware(
        QStringLiteral("firmware"),
        QStringLiteral("The firmware an RCX runs: 3.09 (RCX 1.0) or 3.28 (RCX 2.0, the default). A firmware download "
                       "switches it to the generation of the image received."),
        QStringLiteral("version"), QStringLiteral("3.28"));
    const QCommandLineOption usb(
        QStringLiteral("usb"),
        QStringLiteral("Serve the brick behind a USB tower instead: a device file at <path> (through FUSE) that acts as "
                       "the kernel's legousbtower driver does, with no echo, replies handed over after 50 ms of "
                       "silence, ETIMEDOUT after 200 ms, one opener at a time. --baud times its infrared side, "
                       "--faults is the chance that a reply loses its first byte. SIGUSR1 unplugs the tower, SIGUSR2 "
                       "plugs it back in. Nothing at <path> is replaced but what an earlier run left there."),
        QStringLiteral("path"));
    const QCommandLineOption unplugAfter(QStringLiteral("unplug-after"),
                                         QStringLiteral("With --usb: unplug the tower <seconds> after it is ready."),
                                         QStringLiteral("seconds"));
    parser.addOptions({cyberMaster, link, noEcho, noFirmware, baud, faults, seed, firmware, usb, unplugAfter});
    auto usageError = [&err](const QString &text) {
        err << "tarvex-brick: " << text << "\nTry 'tarvex-brick --help' for more information." << Qt::endl;
        return kExitUsage;
    };
    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        out << parser.helpText();
        return kExitStopped;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        out << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion() << Qt::endl;
        return kExitStopped;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));

    bool ok = false;
    const int baudRate = parser.value(baud).toInt(&ok);
    if (!ok || baudRate < 0 || baudRate > 1'000'000)
        return usageError(QStringLiteral("--baud needs a rate from 0 to 1000000"));
    const double faultRate = parser.value(faults).toDouble(&ok);
    if (!ok || faultRate < 0.0 || faultRate > 1.0)
        return usageError(QStringLiteral("--faults needs a probability from 0 to 1"));
    const quint32 faultSeed = parser.value(seed).toUInt(&ok);
    if (!ok)
        return usageError(QStringLiteral("--seed needs a whole number from 0 to 4294967295"));
    if (parser.isSet(link) && parser.value(link).isEmpty())
        return usageError(QStringLiteral("--link needs a path"));
    if (parser.isSet(usb) && parser.value(usb).isEmpty())
        return usageError(QStringLiteral("--usb needs a path"));
    if (parser.isSet(usb) && parser.isSet(link))
        return usageError(QStringLiteral("--link offers a terminal; with --usb there is none"));
    std::optional<std::chrono::milliseconds> unplugDelay;
    if (parser.isSet(unplugAfter)) {
        const double seconds = parser.value(unplugAfter).toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 1e6)
            return usageError(QStringLiteral("--unplug-after needs a number of seconds"));
        if (!parser.isSet(usb))
            return usageError(QStringLiteral("--unplug-after goes with --usb"));
        unplugDelay = std::chrono::milliseconds(qint64(seconds * 1000));
    }
    const QString firmwareVersion = parser.value(firmware);
    if (firmwareVersion != QLatin1String("3.09") && firmwareVersion != QLatin1String("3.28"))
        return usageError(QStringLiteral("--firmware needs 3.09 or 3.28"));

    int status = kExitStopped;
    {
        VirtualBrick::Options options;
        options.kind = parser.isSet(cyberMaster) ? BrickKind::CyberMaster : BrickKind::Rcx;
        options.echo = !parser.isSet(noEcho) && !parser.isSet(usb); // the USB tower has no echo
        options.firmware = firmwareVersion == QLatin1String("3.09") ? RcxFirmware::V309 : RcxFirmware::V328;
        VirtualBrick brick(options);
        // Called on the brick's machine thread: one whole line at a time, straight to stderr.
        brick.setTaskStoppedListener([](const QString &line) {
            std::fprintf(stderr, "tarvex-brick: %s\n", line.toLocal8Bit().constData());
            std::fflush(stderr);
        });
        if (parser.isSet(noFirmware))
            brick.machine().setFirmwareInstalled(false);

        if (parser.isSet(usb)) {
            status = serveUsb(brick, parser.value(usb), baudRate, faultRate, faultSeed, unplugDelay, out, err);
        } else {
            PtyBrickServer server(brick);
            server.setFaults(faultRate, faultSeed);
            server.setLinePacing(baudRate);
            if (!server.open()) {
                err << "tarvex-brick: " << server.errorString() << Qt::endl;
                return kExitFailed;
            }
            if (parser.isSet(link)) {
                QString error;
                if (!g_link.make(QFile::encodeName(parser.value(link)), QFile::encodeName(server.devicePath()), error)) {
                    err << "tarvex-brick: " << error << Qt::endl;
                    return kExitFailed;
                }
            }
            out << "tarvex-brick: a virtual " << (options.kind == BrickKind::CyberMaster ? "CyberMaster" : "RCX") << " on "
                << server.devicePath() << Qt::endl;
            server.serve(g_stop);
            g_link.remove();
            if (!g_stop) {
                err << "tarvex-brick: " << server.errorString() << Qt::endl;
                status = kExitFailed;
            }
        }
    }
    g_ended = true;
    return status;
}
