/*
 * Checks the download log against a manual clock: its starting header, how append and clear change
 * the text and emit changed, and the exact text each line builder returns. Every line starts with
 * a CRLF, headers add a "___" row above their stamped line, and stamps use the default locale's
 * time format. The duration and time stamp tests run under several default locales, so init resets
 * the default to C before each test and cleanupTestCase puts back the system one.
 */
#include "services/downloadlog.h"
#include "services/clock.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

using namespace tarvex;
using namespace std::chrono_literals;

/** The download log's text, its two operations and the exact texts of its lines. */
class tst_DownloadLog : public QObject {
    Q_OBJECT
private slots:
    // Rows of duration and timeStampFollowsTheLocale change the default locale, so every test
    // starts again from C, where stamps read 19:55:12 and decimals use a dot.
    void init() { QLocale::setDefault(QLocale::c()); }
    void cleanupTestCase() { QLocale::setDefault(QLocale::system()); }
    void appendAndClear();
    void lines_data();
    void lines();
    void duration_data();
    void duration();
    void timeStampFollowsTheLocale_data();
    void timeStampFollowsTheLocale();
    void firmwareHalvesHaveTheirOwnStamps();
};

namespace {
// The 700 ms never show: the stamps in these tests read 19:55:12, so the seconds are cut, not
// rounded up to 13.
const QDateTime kTime(QDate(2024, 5, 6), QTime(19, 55, 12, 700));
}

void tst_DownloadLog::appendAndClear()
{
    ManualClock clock(kTime);
    DownloadLog log(&clock);
    QSignalSpy changed(&log, &DownloadLog::changed);
    QVERIFY(changed.isValid());
    QCOMPARE(log.text(), QStringLiteral("Log\r\n"));

    // The first header after opening leaves an empty line under "Log".
    log.append(log.loadProgramLine(1, 3));
    QCOMPARE(log.text(), QStringLiteral("Log\r\n\r\n___\r\n19:55:12 Load program 1 into slot 3"));
    QCOMPARE(changed.count(), 1);

    clock.advance(3s);
    // Clear drops the "Log" header along with every line and leaves one stamped line, so the next
    // header adds only one CRLF before "___", as the last check shows.
    log.clear();
    QCOMPARE(log.text(), QStringLiteral("19:55:15 Cleared"));
    QCOMPARE(changed.count(), 2);

    log.append(log.interpretFileLine("myprog1.txt", 5));
    QCOMPARE(log.text(),
             QStringLiteral("19:55:15 Cleared\r\n___\r\n19:55:15 Interprete file myprog1.txt with immediate download "
                            "into slot 5"));
}

void tst_DownloadLog::lines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    ManualClock clock(kTime);
    DownloadLog log(&clock);
    // The lines are built here once, with the clock at kTime; lines only compares them, so it
    // needs no clock.
    QTest::newRow("1 load program") << log.loadProgramLine(9, 1) << "\r\n___\r\n19:55:12 Load program 9 into slot 1";
    QTest::newRow("2 interpret file") << log.interpretFileLine("a b.txt", 3)
                                      << "\r\n___\r\n19:55:12 Interprete file a b.txt with immediate download into slot 3";
    QTest::newRow("4 download status") << log.downloadStatusLine(1234, 96, 1)
                                       << "\r\n19:55:12 Task 1: 96 Bytes, takes 1.2 seconds";
    // 123456 ms and 12345 bytes show with no group separators, and the seconds are cut to tenths:
    // 123.456 becomes 123.4.
    QTest::newRow("4 big numbers, no grouping") << log.downloadStatusLine(123456, 12345, 2)
                                                << "\r\n19:55:12 Task 2: 12345 Bytes, takes 123.4 seconds";
    QTest::newRow("5 done") << log.downloadDoneLine(0, 1) << "\r\n19:55:12 Task 1: Download done. No error";
    QTest::newRow("6 error") << log.downloadDoneLine(5, 1) << "\r\n19:55:12 Task 1: Download done. ERROR: 5";
    QTest::newRow("6 firmware error") << log.downloadDoneLine(-3, 100)
                                      << "\r\n19:55:12 Task 100: Download done. ERROR: -3";
    QTest::newRow("7 firmware") << log.firmwareDoneLines()
                                << "\r\n19:55:12 Firmware download succeeded\r\n19:55:12 Firmware unlocked";
    // notRecognizedLine is static and carries no time stamp.
    QTest::newRow("8 not recognized") << DownloadLog::notRecognizedLine("stop", 7)
                                      << "\r\nCommand stop not recognized in line 7";
}

void tst_DownloadLog::lines()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(line, expected);
}

void tst_DownloadLog::duration_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    // Tenths are taken by flooring: 1999 ms gives 1.9, not 2.0, 99 ms gives 0, and -1234 ms goes
    // down to -1.3, while 2000 ms drops the fraction and reads 2.
    QTest::newRow("1234") << 1234 << "C" << "1.2";
    QTest::newRow("2000") << 2000 << "C" << "2";
    QTest::newRow("150") << 150 << "C" << "0.1";
    QTest::newRow("99") << 99 << "C" << "0";
    QTest::newRow("1999 truncates") << 1999 << "C" << "1.9";
    QTest::newRow("German separator") << 1234 << "de_DE" << "1,2";
    QTest::newRow("German whole") << 2000 << "de_DE" << "2";
    QTest::newRow("negative rounds down") << -1234 << "C" << "-1.3";
}

void tst_DownloadLog::duration()
{
    QFETCH(int, ms);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QLocale::setDefault(QLocale(locale));
    QCOMPARE(DownloadLog::durationText(ms), text);
}

void tst_DownloadLog::timeStampFollowsTheLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("C") << "C" << "19:55:12";
    QTest::newRow("German") << "de_DE" << "19:55:12";
    // en_US uses a 12-hour clock, so the same moment reads 7:55:12 PM.
    QTest::newRow("American") << "en_US" << "7:55:12 PM";
}

void tst_DownloadLog::timeStampFollowsTheLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, stamp);
    QLocale::setDefault(QLocale(locale));
    ManualClock clock(kTime);
    DownloadLog log(&clock);
    // Some locales put a narrow no-break space before AM/PM.
    QCOMPARE(log.timeStamp().replace(QChar(0x202f), u' '), stamp);
}

void tst_DownloadLog::firmwareHalvesHaveTheirOwnStamps()
{
    ManualClock clock(kTime);
    DownloadLog log(&clock);
    // Each half reads the clock when it is built, so the line made after the four seconds carries
    // 19:55:16 while the first keeps 19:55:12.
    const QString succeeded = log.firmwareSucceededLine();
    clock.advance(4s); // the unlock's reply box was open for a while
    const QString unlocked = log.firmwareUnlockedLine();
    QCOMPARE(succeeded + unlocked, "\r\n19:55:12 Firmware download succeeded\r\n19:55:16 Firmware unlocked");
}

QTEST_GUILESS_MAIN(tst_DownloadLog)
#include "tst_downloadlog.moc"
