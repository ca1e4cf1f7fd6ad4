// The host control on a real serial line: a pseudo-terminal with the virtual brick behind it,
// echoing like an infrared tower, or with nobody answering; the device paths that cannot work.

#include "brick/backends.h"
#include "brick/host/hostspirit.h"
#include "brick/transport/serialtransport.h"
#include "brick/transport/usbtowertransport.h"
#include "brick/virtual/ptybrickserver.h"
#include "brick/virtual/virtualbrick.h"
#include "link/brickcodes.h"
#include "services/clock.h"
#include "srecords.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace tarvex;
using namespace std::chrono_literals;

namespace {

/** The virtual brick served on a pseudo-terminal from its own thread, echoing like a tower. */
struct ServedBrick {
    ServedBrick()
        : brick(VirtualBrick::Options{BrickKind::Rcx, BrickMachine::Timing::RealTime, 3, true})
        , server(brick)
    {
        opened = server.open();
        if (opened)
            thread = std::thread([this] { server.serve(stop); });
    }
    ~ServedBrick()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    VirtualBrick brick;
    PtyBrickServer server;
    std::atomic_bool stop{false};
    std::thread thread;
    bool opened = false;
};

/** A pseudo-terminal whose other end is held open and never answers: a tower that is not there. */
struct SilentPty {
    SilentPty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            path = QString::fromLocal8Bit(::ptsname(master));
    }
    ~SilentPty()
    {
        if (master >= 0)
            ::close(master);
    }
    int master = -1;
    QString path;
};

HostTiming quickTiming()
{
    // Short waits keep the test quick; the counts of attempts are what is checked.
    HostTiming t;
    t.replyTimeout = 60ms;
    t.transferTimeout = 60ms;
    t.silentTimeout = 20ms;
    return t;
}

bool awaitDone(QSignalSpy &done)
{
    return !done.isEmpty() || done.wait(10000);
}

} // namespace

class tst_TowerLink : public QObject {
    Q_OBJECT
private slots:
    void brickBehindTheTower();
    void firmwareBehindTheTower();
    void towerWokenAfterIdle();
    void silentBrickMakesShortTries();
    void noTowerAtAll();
    void lineDiesAndComesBack();
    void brickWithoutFirmware();
    void unusableDevices_data();
    void unusableDevices();
    void usbTowerPicksTheFirstDevice();
};

void tst_TowerLink::brickBehindTheTower()
{
    ServedBrick served;
    QVERIFY2(served.opened, qPrintable(served.server.errorString()));
    auto host = makeTowerSpirit(served.server.devicePath());
    host->setBrickType(codes::bricktype::Rcx);
    host->setComPort(1);
    QVERIFY2(host->OpenLink(), qPrintable(host->errorString()));
    QVERIFY(host->IsBrickAlive());
    QVERIFY(host->IsTowerAlive());
    QVERIFY(host->SetVar(5, codes::source::Constant, 1234));
    QCOMPARE(host->Poll(codes::source::Variable, 5), qint16(1234));
    QCOMPARE(host->sendCount(), 3); // no retries on a clean line

    QSignalSpy done(host.get(), &Spirit::DownloadDone);
    QVERIFY(host->SelectProgramSlot(2));
    QVERIFY(host->BeginOfTask(0));
    for (int i = 0; i < 12; ++i)
        QVERIFY(host->SetVar(qint16(i), codes::source::Constant, qint16(100 + i)));
    QVERIFY2(host->EndOfTask(), qPrintable(host->errorString()));
    QVERIFY(awaitDone(done));
    QCOMPARE(done.at(0).at(0).value<qint16>(), qint16(0));
    const BrickSnapshot state = served.brick.snapshot();
    QCOMPARE(state.programSlot, 2);
    const auto &stored = state.programs[2].tasks[0];
    QVERIFY(stored);
    QCOMPARE(*stored, host->lastCompiled());
    auto *serial = dynamic_cast<SerialTransport *>(host->transport());
    QVERIFY(serial);
    QCOMPARE(serial->echoMismatches(), 0);
    QVERIFY(host->CloseLink());
}

void tst_TowerLink::firmwareBehindTheTower()
{
    QByteArray image(450, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + 1);
    image.replace(100, VirtualBrick::kKnockPhrase.size(), VirtualBrick::kKnockPhrase);
    const auto record = &test::sRecord;
    QByteArray srec;
    for (int off = 0; off < image.size(); off += 16)
        srec += record(1, 0x8000 + off, image.mid(off, 16));
    srec += record(9, 0x8000, {});
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("firm.lgo")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(srec);
    file.close();

    ServedBrick served;
    QVERIFY(served.opened);
    auto host = makeTowerSpirit(served.server.devicePath());
    host->setBrickType(codes::bricktype::Rcx);
    QSignalSpy done(host.get(), &Spirit::DownloadDone);
    QSignalSpy progress(host.get(), &HostSpirit::transferProgress);
    QVERIFY2(host->DownloadFirmware(file.fileName()), qPrintable(host->errorString()));
    QVERIFY(awaitDone(done));
    QCOMPARE(done.at(0), (QVariantList{qint16(0), qint16(100)}));
    QCOMPARE(progress.size(), 3); // 200 + 200 + 50 bytes
    QCOMPARE(progress.constLast(), (QVariantList{qint64(450), qint64(450)}));
    QCOMPARE(host->UnlockBrick(QString()), QString::fromLatin1(VirtualBrick::kUnlockReply));
    QVERIFY(served.brick.machine().firmwareInstalled());
}

void tst_TowerLink::towerWokenAfterIdle()
{
    ServedBrick served;
    QVERIFY(served.opened);
    ManualClock clock(QDateTime(QDate(2024, 1, 1), QTime(9, 0)));
    auto transport = std::make_unique<SerialTransport>(served.server.devicePath(), &clock);
    SerialTransport *serial = transport.get();
    HostSpirit host(std::move(transport));
    QVERIFY(host.OpenLink());
    QVERIFY(host.IsBrickAlive());
    QCOMPARE(serial->wakeUps(), 1); // the first frame after opening
    clock.advance(1s);
    QVERIFY(host.PlaySystemSound(1));
    QCOMPARE(serial->wakeUps(), 1); // still awake
    clock.advance(SerialTransport::kTowerIdle + 1s);
    QVERIFY(host.PlaySystemSound(2));
    QCOMPARE(serial->wakeUps(), 2); // asleep after the quiet time: woken, and the call went through
    QCOMPARE(host.sendCount(), 3);
}

void tst_TowerLink::silentBrickMakesShortTries()
{
    // A tower that echoes, a brick that is off: the first call pays its retries, later ones one
    // short try each, and an answer ends the silence.
    ServedBrick served;
    QVERIFY(served.opened);
    served.brick.machine().setPoweredOn(false);
    auto host = makeTowerSpirit(served.server.devicePath());
    host->setTiming(quickTiming());
    QSignalSpy failed(host.get(), &Spirit::failed);
    QVERIFY(host->OpenLink());
    QVERIFY(!host->SelectProgramSlot(0));
    QCOMPARE(host->sendCount(), 4);
    QVERIFY(host->isBrickSilent());
    QVERIFY2(host->errorString().contains(QLatin1String("did not answer")), qPrintable(host->errorString()));
    for (int i = 0; i < 5; ++i)
        QVERIFY(!host->PlaySystemSound(1));
    QCOMPARE(host->sendCount(), 4 + 5);
    QVERIFY(!host->IsBrickAlive());
    QVERIFY(host->IsTowerAlive()); // the echo came back
    QCOMPARE(failed.count(), 1);    // one report for the whole run of failures
    served.brick.machine().setPoweredOn(true);
    QVERIFY(host->IsBrickAlive());
    QVERIFY(!host->isBrickSilent());
}

void tst_TowerLink::noTowerAtAll()
{
    // The other end is open but silent: not even an echo. Two tries, then short ones.
    SilentPty pty;
    QVERIFY(!pty.path.isEmpty());
    auto host = makeTowerSpirit(pty.path);
    host->setTiming(quickTiming());
    QVERIFY(host->OpenLink());
    QVERIFY(!host->PlaySystemSound(1));
    QCOMPARE(host->sendCount(), HostTiming{}.towerAttempts);
    QVERIFY2(host->errorString().contains(pty.path) && host->errorString().contains(QLatin1String("not even its echo")),
             qPrintable(host->errorString()));
    QVERIFY(!host->IsTowerAlive());
    QVERIFY(!host->PlaySystemSound(1));
    QCOMPARE(host->sendCount(), HostTiming{}.towerAttempts + 1);
}

void tst_TowerLink::lineDiesAndComesBack()
{
    // The virtual brick served behind a fixed link path, as `tarvex-brick --link` does: it ends
    // and is started again on the same path. The dead line is closed and said once, tried again
    // at most once a reopen interval whatever the calls and idle polls, and used again once back.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("tower"));
    auto served = std::make_unique<ServedBrick>();
    QVERIFY(served->opened);
    QVERIFY(QFile::link(served->server.devicePath(), link));
    ManualClock clock(QDateTime(QDate(2024, 1, 1), QTime(9, 0)));
    auto transport = std::make_unique<SerialTransport>(link, &clock);
    SerialTransport *serial = transport.get();
    HostSpirit host(std::move(transport));
    host.setTiming(quickTiming());
    QSignalSpy failed(&host, &Spirit::failed);
    QVERIFY(host.OpenLink());
    QVERIFY(host.SetVar(1, codes::source::Constant, 7));

    served.reset();
    QVERIFY(QFile::remove(link));
    QVERIFY(!host.SetVar(1, codes::source::Constant, 8));
    QVERIFY2(host.errorString().contains(QLatin1String("was lost")) && host.errorString().contains(link),
             qPrintable(host.errorString()));
    QCOMPARE(serial->losses(), 1);
    QVERIFY(!serial->isOpen()); // closed: nothing left to wake the thread
    // Calls and idle polls in a burst, the clock standing still: no attempt to reopen yet.
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(host.Poll(codes::source::Variable, 1), qint16(0));
        host.checkUnsolicited();
    }
    QCOMPARE(serial->reopenAttempts(), 0);
    clock.advance(SerialTransport::kReopenInterval);
    for (int i = 0; i < 20; ++i)
        host.checkUnsolicited();
    QCOMPARE(serial->reopenAttempts(), 1); // the device is still away
    QVERIFY(!serial->isOpen());
    QCOMPARE(failed.count(), 1);          // one report for the whole outage
    QCOMPARE(serial->losses(), 1);

    served = std::make_unique<ServedBrick>();
    QVERIFY(served->opened);
    QVERIFY(QFile::link(served->server.devicePath(), link));
    QVERIFY(!host.IsBrickAlive()); // the interval has not passed again
    clock.advance(SerialTransport::kReopenInterval);
    host.checkUnsolicited(); // the idle poll finds it back
    QVERIFY(serial->isOpen());
    QCOMPARE(serial->reopenAttempts(), 2);
    QVERIFY2(host.SetVar(1, codes::source::Constant, 9), qPrintable(host.errorString()));
    QCOMPARE(host.Poll(codes::source::Variable, 1), qint16(9));
    QCOMPARE(serial->losses(), 1);
}

void tst_TowerLink::brickWithoutFirmware()
{
    // The brick answers what its ROM knows, not polls or the slot: that is said, in the same
    // words for every call, once for the run, and each later call costs one short try.
    ServedBrick served;
    QVERIFY(served.opened);
    served.brick.machine().setFirmwareInstalled(false);
    auto host = makeTowerSpirit(served.server.devicePath());
    host->setTiming(quickTiming());
    QSignalSpy failed(host.get(), &Spirit::failed);
    QVERIFY(host->OpenLink());
    QVERIFY(host->IsBrickAlive());
    QVERIFY(!host->SelectProgramSlot(0));
    QCOMPARE(host->errorString(), QStringLiteral("The brick has no firmware: download it from the download window."));
    const qint64 sends = host->sendCount();
    QCOMPARE(host->Poll(codes::source::SensorValue, 0), qint16(0));
    QCOMPARE(host->errorString(), QStringLiteral("The brick has no firmware: download it from the download window."));
    QCOMPARE(host->sendCount(), sends + 1);
    QVERIFY(host->IsBrickAlive()); // answered, and the burst goes on
    QVERIFY(!host->PlaySystemSound(1));
    QCOMPARE(failed.count(), 1);

    // With its firmware back, the brick is used as before.
    served.brick.machine().setFirmwareInstalled(true);
    QVERIFY(host->IsBrickAlive());
    QVERIFY2(host->SelectProgramSlot(1), qPrintable(host->errorString()));
    QVERIFY(host->PlaySystemSound(1));
}

void tst_TowerLink::unusableDevices_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("says");
    QTest::newRow("missing") << QStringLiteral("/nonexistent/ttyUSB7") << QStringLiteral("does not exist");
    QTest::newRow("not a serial port") << QStringLiteral("%1") << QStringLiteral("is not a serial port");
    QTest::newRow("usb without a tower") << QStringLiteral("/nonexistent/usb/legousbtower0")
                                         << QStringLiteral("is not there");
}

void tst_TowerLink::unusableDevices()
{
    QFETCH(QString, device);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plainfile"));
    QFile f(plain);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    device.replace(QStringLiteral("%1"), plain);
    auto host = makeTowerSpirit(device);
    QSignalSpy failed(host.get(), &Spirit::failed);
    QVERIFY(!host->OpenLink());
    QVERIFY2(host->errorString().contains(device) && host->errorString().contains(says), qPrintable(host->errorString()));
    QCOMPARE(host->Poll(0, 1), qint16(0));
    QCOMPARE(host->error(), SpiritError::LinkFailed);
    QCOMPARE(host->sendCount(), 0);
    QCOMPARE(failed.count(), 1);
}

void tst_TowerLink::usbTowerPicksTheFirstDevice()
{
    QTemporaryDir dir;
    QCOMPARE(UsbTowerTransport::findTower(dir.path()), QString());
    UsbTowerTransport none(QStringLiteral("usb"), dir.path());
    QVERIFY(!none.open());
    QVERIFY2(none.errorString().contains(QLatin1String("No USB tower found")), qPrintable(none.errorString()));
    for (const char *name : {"legousbtower3", "legousbtower1", "legousbtowerx", "ttyUSB0"}) {
        QFile f(dir.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QCOMPARE(UsbTowerTransport::findTower(dir.path()), dir.filePath(QStringLiteral("legousbtower1")));
    QVERIFY(UsbTowerTransport::isUsbName(QStringLiteral("USB")));
    QVERIFY(UsbTowerTransport::isUsbName(QStringLiteral("usb:0")));
    QVERIFY(UsbTowerTransport::isUsbName(QStringLiteral("/dev/usb/legousbtower0")));
    QVERIFY(!UsbTowerTransport::isUsbName(QStringLiteral("/dev/ttyUSB0")));
    // `usb` and `usb:` look for a tower; `usb:PATH` names the device.
    QCOMPARE(UsbTowerTransport::namedDevice(QStringLiteral("usb")), QString());
    QCOMPARE(UsbTowerTransport::namedDevice(QStringLiteral("USB:")), QString());
    QCOMPARE(UsbTowerTransport::namedDevice(QStringLiteral("usb:/tmp/usbtower")), QStringLiteral("/tmp/usbtower"));
    QCOMPARE(UsbTowerTransport::namedDevice(QStringLiteral("/dev/usb/legousbtower1")), QStringLiteral("/dev/usb/legousbtower1"));
}

QTEST_GUILESS_MAIN(tst_TowerLink)
#include "tst_towerlink.moc"
