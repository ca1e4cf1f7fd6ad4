// Whole sequences as jobs on the ports' link threads: two windows at once, quitting in the middle
// of one, and a failure reported once, each with link threads and inline where both apply.

#include "download/downloadevents.h"
#include "download/downloadsession.h"
#include "download/firmwaredownload.h"
#include "link/brickcodes.h"
#include "link/job.h"
#include "link/jobcontext.h"
#include "link/linksettings.h"
#include "link/routingspirit.h"
#include "recordingmessages.h"
#include "services/appcontext.h"
#include "services/clock.h"
#include "services/downloadlog.h"
#include "switchboard/switchboardmodel.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include <thread>

using namespace tarvex;

namespace {

/** Every port's calls and property sets, in one journal, each line with its port and its turn. */
struct Journal {
    std::mutex mutex;
    QStringList lines; ///< "port: line"
    /** The lines of one port, without the port. */
    QStringList port(int number)
    {
        std::lock_guard lock(mutex);
        QStringList out;
        const QString prefix = QStringLiteral("%1: ").arg(number);
        for (const QString &line : std::as_const(lines)) {
            if (line.startsWith(prefix))
                out << line.mid(prefix.size());
        }
        return out;
    }
    /** The turn (index in the whole journal) of `line` ("port: line"), or -1. */
    int turnOf(const QString &line)
    {
        std::lock_guard lock(mutex);
        return int(lines.indexOf(line));
    }
};

/**
 * A port's control that takes `pace` over each call, as a brick on a slow line does, and notes
 * it. Asked for firmware, it reports the download as the brick control does: DownloadDone with
 * `firmwareCode` for download 100, raised after the call, and a failed call for a code other
 * than 0.
 */
class PacedJournalSpirit : public Spirit {
public:
    PacedJournalSpirit(int port, Journal &journal, std::chrono::milliseconds pace, int firmwareCode = 0)
        : m_port(port)
        , m_journal(journal)
        , m_pace(pace)
        , m_firmwareCode(firmwareCode)
    {
    }

protected:
    QVariant perform(const SpiritCall &c) override
    {
        std::this_thread::sleep_for(m_pace);
        note(c.toTraceLine());
        switch (c.op) {
        case SpiritOp::Poll:
            return 7;
        case SpiritOp::UnlockBrick:
            return QStringLiteral("Unlocked");
        case SpiritOp::DownloadFirmware: {
            const qint16 code = qint16(m_firmwareCode);
            QMetaObject::invokeMethod(this, [this, code] { emit DownloadDone(code, 100); }, Qt::QueuedConnection);
            if (code != 0)
                setError(SpiritError::FileError, QStringLiteral("The firmware file could not be read"));
            return {};
        }
        default:
            return {};
        }
    }
    void propertySet(SpiritProperty property, int value) override { note(propertyTraceLine(property, value)); }

private:
    void note(const QString &line)
    {
        std::lock_guard lock(m_journal.mutex);
        m_journal.lines << QStringLiteral("%1: %2").arg(m_port).arg(line);
    }
    int m_port;
    Journal &m_journal;
    std::chrono::milliseconds m_pace;
    int m_firmwareCode;
};

/** The windows' context over a routing control whose ports lead to paced journal controls. */
struct Windows {
    explicit Windows(LinkThreading threading, std::chrono::milliseconds pace = std::chrono::milliseconds(2),
                     int firmwareCode = 0)
        : spirit(std::make_unique<RoutingSpirit>(
              [this, pace, firmwareCode](int port, const PortTarget &) {
                  return std::make_unique<PacedJournalSpirit>(port, journal, pace, firmwareCode);
              },
              [](const QString &) { return QString(); }, threading))
    {
        ctx.settings = &settings;
        ctx.spirit = spirit.get();
        ctx.messages = &messages;
        ctx.clock = &clock;
        spirit->setComPort(1);
    }
    Journal journal;
    std::unique_ptr<RoutingSpirit> spirit;
    LinkSettings settings;
    test::RecordingMessages messages;
    ManualClock clock{QDateTime(QDate(2024, 5, 1), QTime(19, 55, 12))};
    AppContext ctx;
};

/** A script of `lines` tones in `dir`, as the settings name it. */
QStringList writeTones(const QTemporaryDir &dir, LinkSettings &settings, int lines)
{
    QFile script(dir.filePath(QStringLiteral("tones.txt")));
    if (!script.open(QIODevice::WriteOnly))
        return {};
    QStringList tones;
    for (int n = 0; n < lines; ++n) {
        script.write(QStringLiteral("playtone %1 10\n").arg(400 + n).toLatin1());
        tones << QStringLiteral("PlayTone(%1, 10)").arg(400 + n);
    }
    settings.startDirectory = dir.path();
    settings.scriptFileName = QStringLiteral("tones.txt");
    return tones;
}

} // namespace

class tst_Jobs : public QObject {
    Q_OBJECT
private slots:
    void scriptWhileSwitchboardExchanges();
    void quitCancelsTheRunningJob();
    void stopAScript();
    void scriptRefusedDuringFirmware();
    void firmwareFailureReportedOnce_data();
    void firmwareFailureReportedOnce();
};

void tst_Jobs::scriptWhileSwitchboardExchanges()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Windows w(LinkThreading::PerPort, std::chrono::milliseconds(5));
    const QStringList tones = writeTones(dir, w.settings, 40);
    DownloadSession download(w.ctx);
    SwitchboardModel switchboard(w.ctx);
    switchboard.setContinualExchange(true);

    // The script goes out on port 1 while the switchboard exchanges between its two units.
    download.interpretScript();
    QVERIFY(download.isJobRunning());
    switchboard.TimerExchange_Timer();
    QVERIFY(switchboard.isWorking());
    QTRY_VERIFY_WITH_TIMEOUT(!download.isJobRunning() && !switchboard.isWorking(), 20'000);

    // Every script line reached port 1, in order, with nothing of the switchboard's in between.
    const QStringList port1 = w.journal.port(1);
    const qsizetype first = port1.indexOf(tones.first());
    QVERIFY(first >= 0);
    QCOMPARE(port1.mid(first, tones.size()), tones);
    // Every switchboard call reached its own unit's port: the CyberMaster's calls port 2 only.
    const QStringList port2 = w.journal.port(2);
    QVERIFY(port2.contains(QStringLiteral("UnlockBrick(\"Are fish green at mid-day?\")")));
    QVERIFY(port2.contains(QStringLiteral("Poll(0, 5)")));
    QVERIFY(port2.filter(QStringLiteral("PlayTone")).isEmpty());
    QVERIFY(!port1.contains(QStringLiteral("UnlockBrick(\"Are fish green at mid-day?\")")));
    QVERIFY(port1.contains(QStringLiteral("SetVar(5, 2, 7)")));
    // The two ran at once: the switchboard's CyberMaster part went out while the script did.
    const int cyberMasterPoll = w.journal.turnOf(QStringLiteral("2: Poll(0, 5)"));
    QVERIFY(cyberMasterPoll >= 0);
    QVERIFY(cyberMasterPoll < w.journal.turnOf(QStringLiteral("1: ") + tones.last()));
    // The shared control was never re-pointed: the next window's call goes to port 1.
    QCOMPARE(w.spirit->ComPort(), 1);
    QVERIFY(w.messages.texts.isEmpty());
}

void tst_Jobs::quitCancelsTheRunningJob()
{
    Windows w(LinkThreading::PerPort, std::chrono::milliseconds(20));
    struct Outcome {
        std::mutex mutex;
        QList<CallResult> polls;
        std::optional<CallResult> end;
    };
    auto outcome = std::make_shared<Outcome>();
    bool delivered = false;
    w.spirit->runJob(
        [outcome](JobScope &scope) {
            for (int n = 0; n < 200; ++n) {
                CallResult r;
                r.value = scope.spirit().Poll(0, 1);
                r.error = scope.spirit().error();
                std::lock_guard lock(outcome->mutex);
                outcome->polls << r;
            }
            CallResult end = scope.cancelled() ? cancelledResult() : CallResult{};
            std::lock_guard lock(outcome->mutex);
            outcome->end = end;
            return end;
        },
        nullptr, [&delivered](const CallResult &) { delivered = true; });
    QTRY_VERIFY([&] {
        std::lock_guard lock(outcome->mutex);
        return outcome->polls.size() >= 2;
    }());

    // The program ends: the job is stopped where it is, and ends cancelled, not as a success.
    w.spirit.reset();
    std::lock_guard lock(outcome->mutex);
    QVERIFY(outcome->end.has_value());
    QCOMPARE(outcome->end->error, SpiritError::Cancelled);
    // The polls after the cancel failed as cancelled, with the neutral value, never "1".
    QCOMPARE(outcome->polls.first().error, SpiritError::NoError);
    QCOMPARE(outcome->polls.first().value.toInt(), 7);
    QCOMPARE(outcome->polls.last().error, SpiritError::Cancelled);
    QCOMPARE(outcome->polls.last().value.toInt(), 0);
    QVERIFY(!delivered);
    QVERIFY(w.journal.port(1).size() < 200);
}

void tst_Jobs::stopAScript()
{
    QTemporaryDir dir;
    Windows w(LinkThreading::PerPort, std::chrono::milliseconds(10));
    const QStringList tones = writeTones(dir, w.settings, 200);
    QVERIFY(!tones.isEmpty());
    DownloadSession download(w.ctx);

    download.interpretScript();
    QVERIFY(download.isJobRunning());
    QTRY_VERIFY(w.journal.port(1).size() >= 3);
    // A second start while it runs is no second run, now or later.
    download.interpretScript();
    download.stopJob();
    QTRY_VERIFY(!download.isJobRunning());
    const qsizetype sent = w.journal.port(1).filter(QStringLiteral("PlayTone")).size();
    QVERIFY(sent >= 3 && sent < tones.size());
    QTest::qWait(100);
    QCOMPARE(w.journal.port(1).filter(QStringLiteral("PlayTone")).size(), sent);
    QCOMPARE(w.journal.port(1).filter(QStringLiteral("PlayTone")), tones.mid(0, sent));
    // Said once, in the log, and no box.
    QVERIFY(download.log()->text().endsWith(DownloadSession::stoppedText()));
    QCOMPARE(download.log()->text().count(DownloadSession::stoppedText()), 1);
    QVERIFY(w.messages.texts.isEmpty());
}

void tst_Jobs::scriptRefusedDuringFirmware()
{
    QTemporaryDir dir;
    Windows w(LinkThreading::PerPort, std::chrono::milliseconds(200));
    writeTones(dir, w.settings, 3);
    FirmwareDownload firmware(w.ctx);
    w.ctx.firmware = &firmware;
    DownloadSession download(w.ctx);

    QVERIFY(firmware.start(QStringLiteral("image.lgo")));
    download.interpretScript();
    download.downloadProgram();
    QVERIFY(!download.isJobRunning());
    QCOMPARE(w.messages.texts,
             (QStringList{DownloadSession::firmwareRunningText(), DownloadSession::firmwareRunningText()}));
    QTRY_VERIFY(!firmware.isRunning());
    QVERIFY(w.journal.port(1).filter(QStringLiteral("PlayTone")).isEmpty());
    QCOMPARE(w.journal.port(1).filter(QStringLiteral("DeleteAllTasks")).size(), 0);
}

void tst_Jobs::firmwareFailureReportedOnce_data()
{
    QTest::addColumn<bool>("threaded");
    QTest::newRow("link threads") << true;
    QTest::newRow("inline") << false;
}

void tst_Jobs::firmwareFailureReportedOnce()
{
    QFETCH(bool, threaded);
    Windows w(threaded ? LinkThreading::PerPort : LinkThreading::Inline, std::chrono::milliseconds(1), 17);
    DownloadLog log(&w.clock);
    w.ctx.downloadLog = &log;
    FirmwareDownload firmware(w.ctx);
    w.ctx.firmware = &firmware;
    DownloadEvents events(w.ctx);

    QVERIFY(firmware.start(QStringLiteral("missing.lgo")));
    QTRY_VERIFY(!firmware.isRunning());
    // The failure: one box and one log line, whichever of the control's two ways of saying it
    // (the event and the call's answer) came first; no unlock after it.
    QTRY_COMPARE(w.messages.texts, QStringList{QStringLiteral("Download error")});
    QTest::qWait(50);
    QCOMPARE(w.messages.texts.size(), 1);
    QCOMPARE(log.text().count(QStringLiteral(" ERROR: ")), 1);
    QVERIFY(log.text().endsWith(QStringLiteral("Task 100: Download done. ERROR: 17")));
    QVERIFY(w.journal.port(1).filter(QStringLiteral("UnlockBrick")).isEmpty());
}

QTEST_GUILESS_MAIN(tst_Jobs)
#include "tst_jobs.moc"
