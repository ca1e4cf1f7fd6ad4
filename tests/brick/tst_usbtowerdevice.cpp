// The USB tower's device file served through FUSE, and the clients of it: the file's rules as a
// program meets them (system calls on a real mount), our USB transport end to end, tarvex-brick
// --usb as a program, and nqc's USB mode. Skipped where /dev/fuse cannot be used; the nqc case
// also where nqc is missing or no private mount namespace can be made.

#include "brick/backends.h"
#include "brick/host/hostspirit.h"
#include "brick/transport/usbtowertransport.h"
#include "brick/virtual/usbtowerdevice.h"
#include "brick/virtual/virtualbrick.h"
#include "download/programlibrary.h"
#include "link/brickcodes.h"
#include "link/linksettings.h"
#include "services/appcontext.h"
#include "services/clock.h"

#include "brickprocess.h"
#include "recordingmessages.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <optional>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvex;
using namespace std::chrono_literals;
using tarvex::test::BrickProcess;
using tarvex::test::ClientRun;
using tarvex::test::runClient;

namespace {

const QString kBrick = QStringLiteral(TARVEX_BRICK_PATH);
const QString kTarvexctl = QStringLiteral(TARVEXCTL_PATH);
const QByteArray kPing = QByteArray::fromHex("55ff0010ef10ef");
const QByteArray kPingReply = QByteArray::fromHex("55ff00ef10ef10");

/** A virtual brick behind a USB tower's device file, served from this process. */
struct ServedTower {
    ServedTower()
        : brick(VirtualBrick::Options{BrickKind::Rcx, BrickMachine::Timing::RealTime, 3, false})
        , device(brick)
    {
        path = dir.filePath(QStringLiteral("legousbtower0"));
        started = device.start(path);
    }
    QTemporaryDir dir;
    VirtualBrick brick;
    UsbTowerDevice device;
    QString path;
    bool started = false;
};

/** A file descriptor closed at the end of the scope. */
struct Fd {
    explicit Fd(int f)
        : fd(f)
    {
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

int openTower(const QString &path, int flags = 0)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | flags);
}

/** errno of a call that must fail, or 0 when it did not. */
template<typename Call>
int failure(Call call)
{
    errno = 0;
    return call() < 0 ? errno : 0;
}

/** Ends tarvex-brick as a person would (SIGTERM), so that it unmounts its file: true when it did so. */
bool endsCleanly(BrickProcess &brick)
{
    ::kill(pid_t(brick.process().processId()), SIGTERM);
    return brick.process().waitForFinished(15000) && brick.process().exitStatus() == QProcess::NormalExit
           && brick.process().exitCode() == 0;
}

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

class tst_UsbTowerDevice : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void deviceFileRules();
    void transportEndToEnd();
    void busyTower();
    void replyWithoutItsFirstByte();
    void unplugAndPlugBack();
    void programServesAndEndsCleanly();
    void refusesAPathItDidNotMake_data();
    void refusesAPathItDidNotMake();
    void nqcThroughItsUsbMode();
};

void tst_UsbTowerDevice::initTestCase()
{
    QString why;
    if (!UsbTowerDevice::isAvailable(&why))
        QSKIP(qPrintable(QStringLiteral("FUSE cannot be used here, so no device file can be served: %1").arg(why)));
}

void tst_UsbTowerDevice::deviceFileRules()
{
    ServedTower t;
    QVERIFY2(t.started, qPrintable(t.device.errorString()));
    Fd tower(openTower(t.path));
    QVERIFY(tower.fd >= 0);
    QCOMPARE(failure([&] { return openTower(t.path); }), EBUSY);
    char buffer[64];
    QCOMPARE(failure([&] { return ::lseek(tower.fd, 0, SEEK_SET); }), ESPIPE);
    Fd peek(openTower(t.path, O_NONBLOCK)); // busy, whatever the flags
    QCOMPARE(peek.fd, -1);
    ::fcntl(tower.fd, F_SETFL, O_NONBLOCK);
    QCOMPARE(failure([&] { return ::read(tower.fd, buffer, sizeof buffer); }), EAGAIN);
    ::fcntl(tower.fd, F_SETFL, 0);
    QCOMPARE(failure([&] { return ::read(tower.fd, buffer, sizeof buffer); }), ETIMEDOUT);

    QCOMPARE(::write(tower.fd, kPing.constData(), size_t(kPing.size())), ssize_t(kPing.size()));
    pollfd p{tower.fd, POLLIN, 0};
    QCOMPARE(::poll(&p, 1, 5000), 1); // the answer, handed over after its silence, wakes poll()
    QVERIFY(p.revents & POLLIN);
    const ssize_t n = ::read(tower.fd, buffer, sizeof buffer);
    QCOMPARE(QByteArray(buffer, int(std::max<ssize_t>(n, 0))).toHex(' '), kPingReply.toHex(' '));

    // A read that waits when the tower goes is woken with ENODEV; then everything fails so.
    std::thread unplugger([&] {
        std::this_thread::sleep_for(50ms);
        t.device.unplug();
    });
    int readError = 0;
    for (int tries = 0; tries < 50; ++tries) { // each read that finds nothing ends in 200 ms
        readError = failure([&] { return ::read(tower.fd, buffer, sizeof buffer); });
        if (readError != ETIMEDOUT)
            break;
    }
    unplugger.join();
    QCOMPARE(readError, ENODEV);
    QCOMPARE(failure([&] { return ::write(tower.fd, kPing.constData(), size_t(kPing.size())); }), ENODEV);
    p = {tower.fd, POLLIN, 0};
    QCOMPARE(::poll(&p, 1, 0), 1);
    QCOMPARE(p.revents & (POLLERR | POLLHUP), POLLERR | POLLHUP);
    QCOMPARE(failure([&] { return openTower(t.path); }), ENODEV);
    t.device.plugIn();
    Fd again(openTower(t.path));
    QVERIFY(again.fd >= 0); // a new tower: the dead file does not hold it
}

void tst_UsbTowerDevice::transportEndToEnd()
{
    ServedTower t;
    QVERIFY2(t.started, qPrintable(t.device.errorString()));
    auto host = makeTowerSpirit(QStringLiteral("usb:") + t.path);
    QVERIFY(dynamic_cast<UsbTowerTransport *>(host->transport()));
    host->setBrickType(codes::bricktype::Rcx);
    host->setComPort(1);
    QVERIFY2(host->OpenLink(), qPrintable(host->errorString()));
    QVERIFY(host->IsTowerAlive());
    QVERIFY(host->IsBrickAlive());
    QVERIFY(host->SetVar(7, codes::source::Constant, -321));
    QCOMPARE(host->Poll(codes::source::Variable, 7), qint16(-321));

    ManualClock pauses(QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
    LinkSettings settings;
    test::RecordingMessages messages;
    AppContext ctx;
    ctx.settings = &settings;
    ctx.spirit = host.get();
    ctx.messages = &messages;
    ctx.clock = &pauses;
    QSignalSpy done(host.get(), &Spirit::DownloadDone);
    QVERIFY2(SendProgram(ctx, 1), qPrintable(messages.texts.join(u'\n')));
    QVERIFY(!done.isEmpty() || done.wait(10000));
    QCOMPARE(done.at(0).at(0).value<qint16>(), qint16(0));
    const BrickSnapshot state = t.brick.snapshot();
    const auto &stored = state.programs[state.programSlot].tasks[0];
    QVERIFY(stored);
    QCOMPARE(*stored, host->lastCompiled());
    QVERIFY(host->CloseLink());
}

void tst_UsbTowerDevice::busyTower()
{
    ServedTower t;
    QVERIFY2(t.started, qPrintable(t.device.errorString()));
    Fd other(openTower(t.path));
    QVERIFY(other.fd >= 0);
    UsbTowerTransport transport(QStringLiteral("usb:") + t.path);
    QVERIFY(!transport.open());
    QCOMPARE(transport.errorString(), QStringLiteral("The USB tower is in use by another program."));
    auto host = makeTowerSpirit(QStringLiteral("usb:") + t.path);
    QVERIFY(!host->OpenLink());
    QCOMPARE(host->errorString(), QStringLiteral("The USB tower is in use by another program."));
    QVERIFY(!host->IsTowerAlive());

    const ClientRun run = runClient(kTarvexctl, {QStringLiteral("--port"), QStringLiteral("usb:") + t.path, QStringLiteral("status")});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.output.contains(QLatin1String("The USB tower is in use by another program.")), qPrintable(run.output));
}

void tst_UsbTowerDevice::replyWithoutItsFirstByte()
{
    // Every reply loses its first byte, as readers of these towers see now and then: the
    // transport gives the header its first byte back, and nothing needs a second send.
    ServedTower t;
    QVERIFY2(t.started, qPrintable(t.device.errorString()));
    t.device.setFaults(1.0, 9);
    auto host = makeTowerSpirit(QStringLiteral("usb:") + t.path);
    QVERIFY(host->OpenLink());
    QVERIFY(host->SetVar(4, codes::source::Constant, 1001));
    QCOMPARE(host->Poll(codes::source::Variable, 4), qint16(1001));
    QCOMPARE(host->sendCount(), 2);
}

void tst_UsbTowerDevice::unplugAndPlugBack()
{
    ServedTower t;
    QVERIFY2(t.started, qPrintable(t.device.errorString()));
    auto host = makeTowerSpirit(QStringLiteral("usb:") + t.path);
    QVERIFY(host->OpenLink());
    QVERIFY(host->SetVar(2, codes::source::Constant, 55));

    t.device.unplug();
    QVERIFY(!host->IsTowerAlive()); // "Tower down!"
    QCOMPARE(host->Poll(codes::source::Variable, 2), qint16(0));
    QCOMPARE(host->error(), SpiritError::LinkFailed);
    QVERIFY2(host->errorString().contains(QLatin1String("is it plugged in?")), qPrintable(host->errorString()));
    QVERIFY(!host->IsBrickAlive()); // it looks again, and the tower is still not there

    t.device.plugIn();
    QCOMPARE(host->Poll(codes::source::Variable, 2), qint16(55)); // picked up again, no restart
    QVERIFY(host->IsTowerAlive());
}

void tst_UsbTowerDevice::programServesAndEndsCleanly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tower"));
    BrickProcess brick;
    QVERIFY2(brick.start(kBrick, {QStringLiteral("--usb"), path, QStringLiteral("--baud"), QStringLiteral("2400")}),
             qPrintable(brick.printed()));
    QCOMPARE(brick.path(), path);
    const QString port = QStringLiteral("usb:") + path;
    ClientRun run = runClient(kTarvexctl, {QStringLiteral("--port"), port, QStringLiteral("status"), QStringLiteral("poll"),
                                           QStringLiteral("var"), QStringLiteral("0")});
    QVERIFY2(run.status == 0, qPrintable(run.output));
    QVERIFY2(run.output.contains(QLatin1String("Firmware: 3.28")), qPrintable(run.output));

    // SIGUSR1 pulls the tower out, SIGUSR2 plugs it back in.
    ::kill(pid_t(brick.process().processId()), SIGUSR1);
    QTRY_COMPARE_WITH_TIMEOUT(failure([&] { return Fd(openTower(path)).fd; }), ENODEV, 5000);
    ::kill(pid_t(brick.process().processId()), SIGUSR2);
    QTRY_COMPARE_WITH_TIMEOUT(failure([&] { return Fd(openTower(path)).fd; }), 0, 5000);

    QVERIFY(endsCleanly(brick));
    QVERIFY2(!exists(path), "the device file and its placeholder are gone");

    // --unplug-after: the tower goes by itself.
    BrickProcess timed;
    QVERIFY2(timed.start(kBrick, {QStringLiteral("--usb"), path, QStringLiteral("--unplug-after"), QStringLiteral("0.3")}),
             qPrintable(timed.printed()));
    QTRY_COMPARE_WITH_TIMEOUT(failure([&] { return Fd(openTower(path)).fd; }), ENODEV, 5000);
    QVERIFY(endsCleanly(timed));
    QVERIFY(!exists(path));
}

void tst_UsbTowerDevice::refusesAPathItDidNotMake_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file of someone's") << QStringLiteral("file");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("a tower already served") << QStringLiteral("served");
}

void tst_UsbTowerDevice::refusesAPathItDidNotMake()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("tower"));
    std::optional<ServedTower> served;
    if (kind == QLatin1String("file")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me\n");
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("tower")));
    } else {
        served.emplace();
        QVERIFY(served->started);
        path = served->path;
    }
    const ClientRun run = runClient(kBrick, {QStringLiteral("--usb"), path});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.output.contains(path), qPrintable(run.output));
    if (kind == QLatin1String("file")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me\n"));
    } else if (kind == QLatin1String("served")) {
        Fd still(openTower(path));
        QVERIFY(still.fd >= 0); // the other server goes on
    }
}

void tst_UsbTowerDevice::nqcThroughItsUsbMode()
{
    if (QStandardPaths::findExecutable(QStringLiteral("nqc")).isEmpty())
        QSKIP("nqc is not installed");
    // Debian's nqc opens /dev/usb/legousbtower0 whatever follows "usb:"; a private mount
    // namespace puts the served file there for nqc alone.
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty() || ::geteuid() != 0)
        QSKIP("nqc's USB mode opens only /dev/usb/legousbtower0: this needs root and unshare for a private /dev");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tower"));
    const QString program = dir.filePath(QStringLiteral("prog.nqc"));
    {
        QFile f(program);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("int x;\ntask main()\n{\n    x = 42;\n    PlaySound(SOUND_CLICK);\n}\n");
    }
    BrickProcess brick;
    QVERIFY2(brick.start(kBrick, {QStringLiteral("--usb"), path}), qPrintable(brick.printed()));
    const auto nqc = [&](const QStringList &arguments) {
        const QString script = QStringLiteral(
            "mount -t tmpfs tarvex-dev /dev && mkdir /dev/usb && : > /dev/usb/legousbtower0 && "
            "mount --bind \"$0\" /dev/usb/legousbtower0 && exec nqc \"$@\"");
        return runClient(QStringLiteral("unshare"), QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                                                QStringLiteral("private"), QStringLiteral("sh"),
                                                                QStringLiteral("-c"), script, path, QStringLiteral("-Susb:") + path}
                                                        + arguments);
    };
    const ClientRun download = nqc({QStringLiteral("-d"), program, QStringLiteral("-run")});
    if (download.output.contains(QLatin1String("unshare:")) || download.output.contains(QLatin1String("mount:")))
        QSKIP(qPrintable(QStringLiteral("no private mount namespace here: %1").arg(download.output.trimmed())));
    QVERIFY2(download.status == 0, qPrintable(download.output));
    const ClientRun poll = nqc({QStringLiteral("-raw"), QStringLiteral("120000")});
    QVERIFY2(poll.status == 0, qPrintable(poll.output));
    QVERIFY2(poll.output.contains(QLatin1String("2a 00")), qPrintable(poll.output)); // x = 42, variable 0
    // Our own client sees the same, through the same file.
    const ClientRun ours = runClient(kTarvexctl, {QStringLiteral("--port"), QStringLiteral("usb:") + path,
                                                  QStringLiteral("poll"), QStringLiteral("var"), QStringLiteral("0")});
    QCOMPARE(ours.output.trimmed(), QStringLiteral("42"));
    QVERIFY(endsCleanly(brick));
}

QTEST_GUILESS_MAIN(tst_UsbTowerDevice)
#include "tst_usbtowerdevice.moc"
