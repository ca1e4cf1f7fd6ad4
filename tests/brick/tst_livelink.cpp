// The link on threads of its own: the routing control with a link thread per port, against
// controls that take their time (a paced loopback to the virtual brick, a journal that sleeps).
// The event loop of the test's thread plays the windows' thread: it must keep running while the
// link works, calls must reach the wire in the order they were made, and a firmware download
// must stop cleanly when cancelled.

#include "brick/host/hostspirit.h"
#include "brick/transport/loopbacktransport.h"
#include "brick/virtual/virtualbrick.h"
#include "download/downloadevents.h"
#include "download/firmwaredownload.h"
#include "download/programlibrary.h"
#include "link/brickcall.h"
#include "link/brickcodes.h"
#include "link/linksettings.h"
#include "link/jobcontext.h"
#include "link/routingspirit.h"
#include "recordingmessages.h"
#include "services/appcontext.h"
#include "services/clock.h"
#include "srecords.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <mutex>
#include <thread>

using namespace tarvex;

namespace {

/** The line rate of the paced loopback: a 200-byte firmware block (417 bytes framed) takes 480 ms. */
constexpr int kBaud = 9600;
/** What one firmware block takes on that line: a thread that waited for it would stall this long. */
constexpr qint64 kBlockLineMs = 417 * 11 * 1000 / kBaud;

/** A firmware file the virtual brick takes, written into `dir`. */
QString writeFirmware(const QTemporaryDir &dir, int size)
{
    const QString path = dir.filePath(QStringLiteral("livelink.lgo"));
    QFile f(path);
    const QByteArray file = test::firmwareFile(size);
    if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size())
        return {};
    return path;
}

/**
 * The program's link as the windows see it: the routing control with a link thread per port,
 * port 1 leading through a paced loopback to a virtual RCX.
 */
struct PacedLink {
    VirtualBrick brick{VirtualBrick::Options{}};
    SystemClock lineClock;
    RoutingSpirit spirit{[this](int, const PortTarget &) -> std::unique_ptr<Spirit> {
                             auto transport = std::make_unique<LoopbackTransport>(&brick);
                             transport->setPacing(kBaud, &lineClock);
                             return std::make_unique<HostSpirit>(std::move(transport));
                         },
                         [](const QString &) { return QString(); }, LinkThreading::PerPort};
    SystemClock windowClock;
    LinkSettings settings;
    test::RecordingMessages messages;
    AppContext ctx;
    std::unique_ptr<FirmwareDownload> firmware;
    std::unique_ptr<DownloadEvents> events;

    PacedLink()
    {
        ctx.settings = &settings;
        ctx.spirit = &spirit;
        ctx.messages = &messages;
        ctx.clock = &windowClock;
        firmware = std::make_unique<FirmwareDownload>(ctx);
        events = std::make_unique<DownloadEvents>(ctx);
        ctx.firmware = firmware.get();
        spirit.setBrickType(codes::bricktype::Rcx);
        spirit.setComPort(1);
        spirit.OpenLink();
        spirit.SelectProgramSlot(0);
    }
};

/** A 10 ms timer on the test's thread, and the longest time between two of its ticks. */
class Heartbeat {
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_sinceTick.restart());
            ++m_ticks;
        });
        m_sinceTick.start();
        m_timer.start();
    }
    qint64 longestGapMs() const { return std::max(m_longest, m_sinceTick.elapsed()); }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
    int m_ticks = 0;
};

/**
 * A control that notes each call and property set in a journal shared with the test, taking its
 * time over a firmware download, as a port's control does on a slow line. It counts the calls
 * and sets that ran on the windows' thread, where none of its work may run.
 */
class SlowJournalSpirit : public Spirit {
public:
    SlowJournalSpirit(std::shared_ptr<QStringList> journal, std::shared_ptr<std::mutex> mutex,
                      std::thread::id windowsThread, std::shared_ptr<int> onWindowsThread)
        : m_journal(std::move(journal))
        , m_mutex(std::move(mutex))
        , m_windowsThread(windowsThread)
        , m_onWindowsThread(std::move(onWindowsThread))
    {
    }

protected:
    QVariant perform(const SpiritCall &c) override
    {
        if (c.op == SpiritOp::DownloadFirmware)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        note(QStringLiteral("%1: %2").arg(ComPort()).arg(c.toTraceLine()));
        if (c.op == SpiritOp::UnlockBrick)
            return QStringLiteral("Unlocked");
        return {};
    }
    void propertySet(SpiritProperty property, int value) override
    {
        note(QStringLiteral("%1: %2").arg(ComPort()).arg(propertyTraceLine(property, value)));
    }

private:
    void note(const QString &line)
    {
        std::lock_guard lock(*m_mutex);
        m_journal->append(line);
        if (std::this_thread::get_id() == m_windowsThread)
            ++*m_onWindowsThread;
    }
    std::shared_ptr<QStringList> m_journal;
    std::shared_ptr<std::mutex> m_mutex;
    std::thread::id m_windowsThread;
    std::shared_ptr<int> m_onWindowsThread; ///< guarded by m_mutex
};

} // namespace

class tst_LiveLink : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void callsKeepTheirOrder();
    void heartbeat_data();
    void heartbeat();
    void firmwareCancel();

private:
    QTemporaryDir m_dir;
    QString m_firmware;
};

void tst_LiveLink::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_firmware = writeFirmware(m_dir, 1200); // six blocks
    QVERIFY(!m_firmware.isEmpty());
}

void tst_LiveLink::callsKeepTheirOrder()
{
    auto journal = std::make_shared<QStringList>();
    auto mutex = std::make_shared<std::mutex>();
    auto onWindowsThread = std::make_shared<int>(0);
    const std::thread::id windowsThread = std::this_thread::get_id();
    RoutingSpirit spirit([&](int, const PortTarget &) {
                             return std::make_unique<SlowJournalSpirit>(journal, mutex, windowsThread, onWindowsThread);
                         },
                         [](const QString &) { return QString(); }, LinkThreading::PerPort);
    LinkSettings settings;
    test::RecordingMessages messages;
    AppContext ctx;
    ctx.settings = &settings;
    ctx.spirit = &spirit;
    ctx.messages = &messages;
    FirmwareDownload firmware(ctx);
    int idle = 0;
    ctx.sending = [&](bool status) { idle += status ? 0 : 1; };

    spirit.setComPort(1);
    // A long download (a job), then a poll tick and a button press while it runs, then a switch
    // of port with a call on each side of it: every call runs on the port it was made for, in call
    // order, and on that port's link thread, the blocking ones too, never on this (the windows')
    // thread. This control reports no download done, so no unlock follows.
    QVERIFY(firmware.start(QStringLiteral("image.lgo")));
    int polls = 0;
    for (qint16 n = 0; n < 3; ++n)
        spirit.request({SpiritOp::Poll, {qint16(9), n}}, nullptr, [&](const CallResult &) { ++polls; });
    QVERIFY(BrickCall(ctx, [&] { spirit.On(QStringLiteral("0")); }));
    spirit.setComPort(2);
    QVERIFY(BrickCall(ctx, [&] { spirit.Off(QStringLiteral("1")); }));
    spirit.setComPort(1);
    // A question waits for its answer, behind everything asked of its port before it.
    QVERIFY(spirit.IsBrickAlive());
    QCOMPARE(polls, 3);
    QTRY_COMPARE(idle, 3);
    QVERIFY(!firmware.isRunning());

    std::lock_guard lock(*mutex);
    QStringList port1, port2;
    for (const QString &line : std::as_const(*journal))
        (line.startsWith(QLatin1String("1: ")) ? port1 : port2) << line.mid(3);
    QCOMPARE(port1, (QStringList{"ComPort = 1", "DownloadFirmware(\"image.lgo\")", "Poll(9, 0)", "Poll(9, 1)",
                                 "Poll(9, 2)", "On(\"0\")", "ComPort = 1", "IsBrickAlive()"}));
    QCOMPARE(port2, (QStringList{"ComPort = 2", "Off(\"1\")"}));
    QCOMPARE(*onWindowsThread, 0);
    QVERIFY(messages.texts.isEmpty());
}

void tst_LiveLink::heartbeat_data()
{
    QTest::addColumn<QString>("activity");
    QTest::newRow("firmware download") << "firmware";
    QTest::newRow("library download") << "library";
    QTest::newRow("polling") << "polling";
}

void tst_LiveLink::heartbeat()
{
    QFETCH(QString, activity);
    PacedLink link;
    Heartbeat beat;
    QElapsedTimer took;
    took.start();
    if (activity == QLatin1String("firmware")) {
        QSignalSpy done(&link.spirit, &Spirit::DownloadDone);
        QVERIFY(done.isValid());
        QVERIFY(link.firmware->start(m_firmware));
        QVERIFY(done.wait(60'000));
        QCOMPARE(done.first().at(0).toInt(), 0);
    } else if (activity == QLatin1String("library")) {
        // As the download window sends a library program: one job on the port's link thread,
        // whose calls and waits hold nothing here.
        bool sent = false, ended = false;
        runWindowsJob(link.ctx, [&sent](const AppContext &ctx, JobScope &) {
            sent = SendProgram(ctx, 6);
            return CallResult{};
        }, nullptr, [&ended](const CallResult &) { ended = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ended, 60'000);
        QVERIFY(sent);
    } else {
        // The sensor watch's way: three polls a tick, a tick skipped while its polls are out.
        int pending = 0;
        int readings = 0;
        QTimer tick;
        tick.setInterval(100);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (pending > 0)
                return;
            pending = 3;
            for (qint16 n = 0; n < 3; ++n)
                link.spirit.request({SpiritOp::Poll, {qint16(codes::source::SensorValue), n}}, &tick,
                                    [&](const CallResult &r) {
                                        QVERIFY(r.ok());
                                        --pending;
                                        ++readings;
                                    });
        });
        tick.start();
        QTRY_VERIFY_WITH_TIMEOUT(readings >= 30, 30'000);
        tick.stop();
        QTRY_COMPARE(pending, 0);
    }
    const qint64 gap = beat.longestGapMs();
    qInfo("%s: %lld ms on the link, %d ticks, longest gap %lld ms", qPrintable(activity), took.elapsed(), beat.ticks(),
          gap);
    // Had the thread waited on the wire, the gap would be one exchange long at least (a firmware
    // block takes kBlockLineMs); a thread that keeps running shows only scheduling noise.
    QVERIFY2(took.elapsed() > kBlockLineMs, "the activity was too short to tell");
#ifndef TARVEX_SANITIZED_BUILD
    // A sanitizer build runs everything many times slower: there the activity still runs on its
    // threads, to be checked for races and memory faults, but its scheduling gaps tell nothing.
    QVERIFY2(gap < kBlockLineMs / 2, qPrintable(QStringLiteral("longest gap %1 ms").arg(gap)));
#endif
}

void tst_LiveLink::firmwareCancel()
{
    PacedLink link;
    QSignalSpy done(&link.spirit, &Spirit::DownloadDone);
    QSignalSpy progress(link.firmware.get(), &FirmwareDownload::progress);
    QVERIFY(done.isValid() && progress.isValid());

    QVERIFY(link.firmware->start(m_firmware));
    QVERIFY(link.firmware->isRunning());
    // A second download while one runs is refused, with a message.
    QVERIFY(!link.firmware->start(m_firmware));
    QCOMPARE(link.messages.texts, QStringList{FirmwareDownload::alreadyRunningText()});

    QVERIFY(progress.wait(30'000));
    QCOMPARE(progress.first().at(0).toLongLong(), 200);
    QCOMPARE(progress.first().at(1).toLongLong(), 1200);
    link.firmware->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(!link.firmware->isRunning(), 30'000);
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(done.first().at(0).toInt(), int(DownloadError::Cancelled));
    QCOMPARE(done.first().at(1).toInt(), 100);
    QVERIFY2(progress.last().at(0).toLongLong() < 1200, "the download ran to its end");
    // No box for a cancel; the link is usable at once.
    QCOMPARE(link.messages.texts.size(), 1);
    QVERIFY(link.spirit.IsBrickAlive());
    QCOMPARE(link.spirit.error(), SpiritError::NoError);

    // And the next download goes through.
    QVERIFY(link.firmware->start(m_firmware));
    QTRY_VERIFY_WITH_TIMEOUT(done.count() == 2, 60'000);
    QCOMPARE(done.last().at(0).toInt(), 0);
}

QTEST_GUILESS_MAIN(tst_LiveLink)
#include "tst_livelink.moc"
