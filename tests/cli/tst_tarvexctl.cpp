/*
 * Runs the built tarvexctl as a child process and checks its exit status, standard output and
 * standard error for each command and option form. Every run goes through tarvexctl(), which
 * clears the port variables and points COM1 at "trace:-", so unless a row picks another port the
 * tool prints the calls it would make instead of reaching a brick, and its time stamps are masked
 * to "HH:MM:SS" so outputs compare exactly. Expected traces for the "library" command come from
 * libraryTrace(), which runs SendProgram in this process on a RecordingSpirit. Firmware tests
 * write an S-record image built by firmwareImage(), and one test also starts a separate brick
 * program and talks to it on the pseudo-terminal it prints.
 */
#include "brick/trace/recordingspirit.h"
#include "download/programlibrary.h"
#include "services/appcontext.h"
#include "services/clock.h"
#include "srecords.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace tarvex;

namespace {

// Status -1 marks a run that timed out or did not exit normally; out and err are then empty.
struct Result {
    int status = -1;
    QString out;
    QString err;
};

/** Runs the built tool with a clean port environment plus `env`, in the C locale. */
Result tarvexctl(const QStringList &args, const QStringList &env = {})
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Every port variable is removed, so the caller's environment cannot send a test to a real
    // tower.
    for (const char *name : {"RCX_PORT", "TARVEX_COM1", "TARVEX_COM2", "TARVEX_COM3", "TARVEX_COM4"})
        e.remove(name);
    e.insert("LC_ALL", "C");
    // Set after the removal; a later `env` entry such as "TARVEX_COM1=virtual" overrides it.
    e.insert("TARVEX_COM1", "trace:-"); // never reach a device or a virtual brick unless a test asks
    // The name ends at the first '=' and the value is the rest: "A=b=c" sets A to "b=c".
    for (const QString &kv : env)
        e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    // Bare script names such as "check-ok.txt" resolve against the scripts directory.
    p.setWorkingDirectory(QStringLiteral(TARVEX_SCRIPTS_DIR));
    p.start(QStringLiteral(TARVEXCTL_PATH), args);
    // After 60 s the tool is killed and a default Result with status -1 is returned, so the test
    // fails instead of hanging.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    Result r;
    // A crash yields -1 rather than whatever exitCode() holds.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    // Time stamps differ from run to run.
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "), QRegularExpression::MultilineOption);
    // With MultilineOption each line that starts with a time is masked, e.g. "12:04:59 Load
    // program 1" becomes "HH:MM:SS Load program 1"; standard error is left as printed.
    r.out.replace(stamp, QStringLiteral("HH:MM:SS "));
    return r;
}

QString lines(const QStringList &l)
{
    // Joins with a newline after every line, e.g. {"a","b"} gives "a\nb\n"; an empty list gives an
    // empty string, matching a silent stream.
    return l.isEmpty() ? QString() : l.join('\n') + '\n';
}

/** What the library sends for program n, taken from the library itself on a recorder. */
QStringList libraryTrace(int n)
{
    // SendProgram runs against the recorder, so its journal is exactly the list of calls the tool
    // should print for program n between its log line and CloseLink().
    RecordingSpirit spirit;
    ManualClock clock(QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
    AppContext ctx;
    ctx.spirit = &spirit;
    ctx.clock = &clock;
    SendProgram(ctx, n);
    return spirit.journal();
}

/** A firmware image of `size` bytes at 0x8000 as S-records, carrying the phrase the brick's ROM looks for. */
QByteArray firmwareImage(int size)
{
    // Fills the image with i*7+3 truncated to a byte: i=0 gives 3, i=40 gives 283, stored as 27.
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char(i * 7 + 3);
    const QByteArray phrase("Do you byte, when I knock?");
    // The phrase is written at offset 100, so `size` must be at least 126; the tests use 600 and
    // 1200.
    image.replace(100, phrase.size(), phrase);
    const auto record = &test::sRecord;
    // A type 0 header record, then type 1 data records of 32 bytes from 0x8000 (600 bytes give 19
    // records, the last holding 24), then a type 9 end record naming 0x8000.
    QByteArray file = record(0, 0, "test");
    for (int off = 0; off < size; off += 32)
        file += record(1, 0x8000 + off, image.mid(off, 32));
    return file + record(9, 0x8000, {});
}

// The link as tarvexctl opens it; the slot follows only before a command that sends a program.
const QStringList kRcxOpen = {"BrickType = 1", "ComPort = 1", "LinkType = 0", "OpenLink()"};
// The tool's default slot 3 appears as SelectProgramSlot(2): the call is zero-based, as "--slot 5"
// giving SelectProgramSlot(4) also shows.
const QStringList kRcxSetUp = kRcxOpen + QStringList{"SelectProgramSlot(2)"};

} // namespace

/** The command-line tool, run as a process. */
class tst_Tarvexctl : public QObject {
    Q_OBJECT
private slots:
    void checkPrintsTheTrace();
    void checkReportsOnStandardError();
    void checkStopsWhereTheRunStops();
    void libraryPrintsTheProgram_data();
    void libraryPrintsTheProgram();
    void commandsRunInOrder_data();
    void commandsRunInOrder();
    void exitStatus_data();
    void exitStatus();
    void optionForms_data();
    void optionForms();
    void datalogWritesCsv();
    void firmwareReportsProgress();
    void firmwareIntoBrickWithoutFirmware_data();
    void firmwareIntoBrickWithoutFirmware();
    void sensorsStopOnInterrupt();
};

void tst_Tarvexctl::checkPrintsTheTrace()
{
    // "check" prints the trace only: no link calls, no log lines, nothing on standard error.
    const Result r = tarvexctl({"check", "check-ok.txt"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, lines({"SetPower(\"02\", 2, 7)", "SetSensorType(0, 1)", "BeginOfTask(0)", "If(9, 0, 2, 2, 1)",
                           "On(\"02\")", "Else()", "Off(\"02\")", "EndIf()", "EndOfTask()", "PlayTone(440, 50)"}));
    QCOMPARE(r.err, QString());
}

void tst_Tarvexctl::checkReportsOnStandardError()
{
    // Lines that fail send nothing and are reported on standard error with status 1; the good
    // lines still appear on standard output.
    const Result r = tarvexctl({"check", "check-bad.txt"});
    QCOMPARE(r.status, 1);
    QCOMPARE(r.out, lines({"On(\"0\")", "Off(\"0\")"}));
    QCOMPARE(r.err, lines({"Command stop not recognized in line 5",
                           "Operand 2 \"cons\" of setvar in line 6 is neither a source name nor a number; nothing was "
                           "sent for this line"}));
}

void tst_Tarvexctl::checkStopsWhereTheRunStops()
{
    // A wait outside a task: the brick's control refuses it, and the run stops there, motor A
    // left on. The dry run says so, in the same words and with the same status.
    const QString why = QStringLiteral("Line 4: Wait(2, 100) failed: Wait works only inside a task or sub. The rest "
                                       "of the script was not sent.");
    const Result check = tarvexctl({"check", "check-direct-wait.txt"});
    QCOMPARE(check.status, 2);
    QCOMPARE(check.out, lines({"SetFwd(\"0\")", "On(\"0\")", "Wait(2, 100)"}));
    QCOMPARE(check.err, lines({why}));
    // The same message and status come from a real run on the virtual brick.
    const Result run = tarvexctl({"--port", "virtual", "run", "check-direct-wait.txt"});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(why), qPrintable(run.err));
}

void tst_Tarvexctl::libraryPrintsTheProgram_data()
{
    QTest::addColumn<int>("number");
    // The programs without pauses, and one with them.
    for (int n : {1, 3, 4, 5, 7})
        QTest::addRow("%d", n) << n;
}

void tst_Tarvexctl::libraryPrintsTheProgram()
{
    QFETCH(int, number);
    // Expected: link set-up with the slot, the "___" separator, the masked log line, the library's
    // calls, then CloseLink().
    const Result r = tarvexctl({"--port", "trace:-", "library", QString::number(number)});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, lines(kRcxSetUp + QStringList{"___", QString("HH:MM:SS Load program %1 into slot 3").arg(number)}
                          + libraryTrace(number) + QStringList{"CloseLink()"}));
    QCOMPARE(r.err, QString());
}

void tst_Tarvexctl::commandsRunInOrder_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QStringList>("out");

    // Both commands share one link: one OpenLink(), the poll's value "0" after the program, one
    // CloseLink().
    QTest::newRow("library then poll")
        << QStringList{"--port", "trace:-", "library", "5", "poll", "sensor", "0"} << QStringList{}
        << kRcxSetUp + QStringList{"___", "HH:MM:SS Load program 5 into slot 3"} + libraryTrace(5)
            + QStringList{"Poll(9, 0)", "0", "CloseLink()"};
    // No --port, so the default trace on COM1 is used; slot 5 becomes SelectProgramSlot(4), and
    // the two error reports appear on standard output in script order between the calls.
    QTest::newRow("run with a slot") << QStringList{"--slot", "5", "run", "check-bad.txt"} << QStringList{}
                                     << QStringList{"BrickType = 1", "ComPort = 1", "LinkType = 0", "OpenLink()",
                                                    "SelectProgramSlot(4)", "___",
                                                    "HH:MM:SS Interprete file check-bad.txt with immediate download "
                                                    "into slot 5",
                                                    "On(\"0\")", "Command stop not recognized in line 5",
                                                    "Operand 2 \"cons\" of setvar in line 6 is neither a source name "
                                                    "nor a number; nothing was sent for this line",
                                                    "Off(\"0\")", "CloseLink()"};
    // A CyberMaster opens with BrickType 0 and LinkType 2 and is unlocked before the first
    // command.
    QTest::newRow("cybermaster unlocked") << QStringList{"--cybermaster", "poll", "var", "1"} << QStringList{}
                                          << QStringList{"BrickType = 0", "ComPort = 1", "LinkType = 2", "OpenLink()",
                                                         "UnlockBrick(\"Are fish green at mid-day?\")",
                                                         "FinishUnlock()", "Poll(0, 1)", "0", "CloseLink()"};
    // "com2" reads TARVEX_COM2; COM1 being virtual does not matter.
    QTest::newRow("COM2 through TARVEX_COM2") << QStringList{"--port", "com2", "poll", "0", "1"}
                                              << QStringList{"TARVEX_COM1=virtual", "TARVEX_COM2=trace:-"}
                                              << QStringList{"BrickType = 1", "ComPort = 2", "LinkType = 0",
                                                             "OpenLink()", "Poll(0, 1)", "0", "CloseLink()"};
    // Without --port, RCX_PORT is taken before TARVEX_COM1.
    QTest::newRow("RCX_PORT before TARVEX_COM1") << QStringList{"poll", "0", "1"}
                                                 << QStringList{"RCX_PORT=trace:-", "TARVEX_COM1=virtual"}
                                                 << kRcxOpen + QStringList{"Poll(0, 1)", "0", "CloseLink()"};
    const QStringList sensorsAtRest = {"1:     0  2:     0  3:     0"};
    // The virtual brick answers the status questions itself, so no calls are traced.
    QTest::newRow("status of the virtual brick")
        << QStringList{"--port", "virtual", "status"} << QStringList{}
        << QStringList{"Tower: alive", "Brick: responds", "Battery: 9.00 V", "Firmware: 3.28 (ROM 3.01)"};
    // A trace port answers the alive checks but cannot give battery or firmware.
    QTest::newRow("status on a trace port")
        << QStringList{"status"} << QStringList{}
        << kRcxOpen + QStringList{"IsTowerAlive()", "IsBrickAlive()", "Tower: alive", "Brick: responds",
                                   "Battery and firmware: not known on this port", "CloseLink()"};
    // "--count 2" prints exactly two reading lines.
    QTest::newRow("sensors counted") << QStringList{"--port", "virtual", "--count", "2", "sensors"} << QStringList{}
                                     << sensorsAtRest + sensorsAtRest;
    // The log holds four entries: the fifth value finds it full.
    const QStringList filled{"___", "HH:MM:SS Interprete file datalog.txt with immediate download into slot 3"};
    // In CSV the source names become numbers: "variable" is 0 and "watch" is 14, matching the rows
    // below.
    QTest::newRow("datalog after a script")
        << QStringList{"--port", "virtual", "run", "datalog.txt", "datalog"} << QStringList{}
        << filled + QStringList{"   1  variable  3      -7", "   2  watch     0       0", "   3  variable  3    1234",
                                "   4  variable  3    1235"};
    QTest::newRow("datalog as CSV on standard output")
        << QStringList{"--port", "virtual", "run", "datalog.txt", "datalog", "--csv=-"} << QStringList{}
        << filled + QStringList{"index,source,number,value", "1,0,3,-7", "2,14,0,0", "3,0,3,1234", "4,0,3,1235"};
    // On a trace the upload is asked for but nothing comes back, so no entries are printed.
    QTest::newRow("datalog asked on a trace port")
        << QStringList{"datalog"} << QStringList{} << kRcxOpen + QStringList{"UploadDatalog(0, 1)", "CloseLink()"};
    // Even with COM1 on a trace, "check" opens no link: no BrickType or OpenLink lines.
    QTest::newRow("check needs no link") << QStringList{"check", "check-bad.txt"} << QStringList{}
                                         << QStringList{"On(\"0\")", "Off(\"0\")"};
}

void tst_Tarvexctl::commandsRunInOrder()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(QStringList, out);
    const Result r = tarvexctl(args, env);
    // Only standard output is compared; status and standard error are checked in other tests.
    QCOMPARE(r.out, lines(out));
}

void tst_Tarvexctl::exitStatus_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err"); // a piece of standard error

    // Statuses seen here: 0 for success, 1 for a command or script that fails, 2 for usage, file
    // and port failures.
    QTest::newRow("help") << QStringList{"--help"} << 0 << "";
    QTest::newRow("good script") << QStringList{"run", "run-ok.txt"} << 0 << "";
    QTest::newRow("bad script") << QStringList{"run", "check-bad.txt"} << 1 << "not recognized in line 5";
    // Control characters from the script are printed escaped, ESC as \x1B and BEL as \x07.
    QTest::newRow("control characters escaped") << QStringList{"run", "escape.txt"} << 1
                                                << "Command \\x1B]0;owned\\x07 not recognized in line 1\n";
    // A file holding NUL bytes is refused before any line runs, with the file-failure status 2.
    QTest::newRow("binary file refused") << QStringList{"run", "binary.bin"} << 2
                                         << "binary.bin is not a script: it holds NUL bytes";
    QTest::newRow("about box in a script") << QStringList{"--port", "virtual", "run", "about.txt"} << 0
                                           << "Tarvex\nVersion 1.0.2 beta\n";
    QTest::newRow("no such program") << QStringList{"library", "10"} << 1 << "Doesn't exist";
    QTest::newRow("program not a number") << QStringList{"library", "one"} << 1 << "not a number";
    QTest::newRow("poll source misspelt") << QStringList{"poll", "cons", "1"} << 1 << "not a source name";
    QTest::newRow("missing script") << QStringList{"check", "nothere.txt"} << 2 << "nothere.txt cannot be opened";
    QTest::newRow("run missing script") << QStringList{"run", "nothere.txt"} << 2 << "nothere.txt cannot be opened";
    QTest::newRow("firmware file missing") << QStringList{"--port", "virtual", "firmware", "nothere.lgo"} << 2
                                           << "nothere.lgo: No such file or directory";
    QTest::newRow("firmware file not S-records") << QStringList{"--port", "virtual", "firmware", "check-ok.txt"} << 2
                                                 << "The firmware download failed: DownloadFirmware: check-ok.txt";
    QTest::newRow("sensors without a brick") << QStringList{"--port", "/nonexistent/tower", "sensors"} << 2
                                             << "/nonexistent/tower does not exist";
    QTest::newRow("link fails") << QStringList{"--port", "trace:/nonexistent/dir/t", "library", "1"} << 2
                                << "cannot be written";
    QTest::newRow("no such COM port") << QStringList{"--port", "COM5", "poll", "0", "1"} << 2 << "no port COM5";
    QTest::newRow("unknown command") << QStringList{"frob"} << 2 << "unknown command frob";
    QTest::newRow("no command") << QStringList{} << 2 << "no command";
    QTest::newRow("operand missing") << QStringList{"poll", "0"} << 2 << "poll needs SOURCE NUMBER";
    QTest::newRow("slot out of range") << QStringList{"--slot", "6", "check", "check-ok.txt"} << 2 << "--slot";
    QTest::newRow("unknown option") << QStringList{"--colour", "check", "check-ok.txt"} << 2 << "unknown option";
    QTest::newRow("option after a command") << QStringList{"check", "check-ok.txt", "--slot", "2"} << 2
                                            << "before the first command";
    QTest::newRow("short option after a command") << QStringList{"check", "check-ok.txt", "-h"} << 2
                                                  << "the option -h must come before the first command";
    QTest::newRow("unknown option with one dash") << QStringList{"-colour", "status"} << 2
                                                  << "unknown option -colour\n";
    QTest::newRow("empty port") << QStringList{"--port=", "status"} << 2 << "--port needs a port";
    QTest::newRow("port without its value") << QStringList{"--port"} << 2 << "--port";
    QTest::newRow("count not a number") << QStringList{"--count=many", "sensors"} << 2 << "--count needs";
    // An empty datalog still succeeds; the note goes to standard error.
    QTest::newRow("empty datalog") << QStringList{"--port", "virtual", "datalog"} << 0
                                   << "The brick's datalog is empty.\n";
    QTest::newRow("datalog without a brick") << QStringList{"datalog"} << 2
                                             << "The datalog could not be read: no brick answers on this port.";
    QTest::newRow("datalog --csv without a file") << QStringList{"datalog", "--csv"} << 2
                                                  << "datalog --csv needs a value";
    QTest::newRow("datalog CSV not writable")
        << QStringList{"--port", "virtual", "datalog", "--csv", "/nonexistent/dir/log.csv"} << 2
        << "Could not save /nonexistent/dir/log.csv";
    // After a command, "-1" is an operand, not an option: the library reports no such program with
    // status 1.
    QTest::newRow("negative operand is no option") << QStringList{"library", "-1"} << 1 << "Doesn't exist";
}

void tst_Tarvexctl::exitStatus()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, err);
    const Result r = tarvexctl(args);
    QCOMPARE(r.status, status);
    // `err` is matched as a substring; the empty string matches anything, so those rows check the
    // status alone.
    QVERIFY2(r.err.contains(err), qPrintable(r.err));
}

void tst_Tarvexctl::optionForms_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("out");
    QTest::addColumn<bool>("whole"); // false: `out` begins standard output

    const QString onCom2 = lines({"BrickType = 1", "ComPort = 2", "LinkType = 0", "OpenLink()", "Poll(0, 1)", "0",
                                  "CloseLink()"});
    QTest::newRow("--port=X") << QStringList{"--port=com2", "poll", "0", "1"} << onCom2 << true;
    QTest::newRow("--port X") << QStringList{"--port", "com2", "poll", "0", "1"} << onCom2 << true;
    QTest::newRow("--slot=N") << QStringList{"--slot=4", "--port=trace:-", "library", "1"}
                              << lines({"BrickType = 1", "ComPort = 1", "LinkType = 0", "OpenLink()",
                                        "SelectProgramSlot(3)", "___", "HH:MM:SS Load program 1 into slot 4"})
                              << false;
    QTest::newRow("--version") << QStringList{"--version"} << QString("tarvexctl " TARVEX_VERSION "\n") << true;
    QTest::newRow("-h") << QStringList{"-h"} << QStringLiteral("Usage: tarvexctl [--port PORT]") << false;
    QTest::newRow("--help before a command") << QStringList{"--help", "status"}
                                             << QStringLiteral("Usage: tarvexctl [--port PORT]") << false;
}

void tst_Tarvexctl::optionForms()
{
    QFETCH(QStringList, args);
    QFETCH(QString, out);
    QFETCH(bool, whole);
    // COM1 is virtual and COM2 a trace, so only rows naming com2 or trace:- print calls.
    const Result r = tarvexctl(args, {"TARVEX_COM1=virtual", "TARVEX_COM2=trace:-"});
    QCOMPARE(r.status, 0);
    // When `whole` is false only a prefix is compared, since help text and the library trace
    // follow it.
    QCOMPARE(whole ? r.out : r.out.left(out.size()), out);
    QCOMPARE(r.err, QString());
}

void tst_Tarvexctl::datalogWritesCsv()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    const Result r = tarvexctl({"--port", "virtual", "run", "datalog.txt", "datalog", "--csv", path});
    QCOMPARE(r.status, 0);
    // With --csv the entries go to the file, not to standard output.
    QVERIFY(!r.out.contains(QLatin1String("variable"))); // the entries go to the file only
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("index,source,number,value\n1,0,3,-7\n2,14,0,0\n3,0,3,1234\n4,0,3,1235\n"));
}

void tst_Tarvexctl::firmwareReportsProgress()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("firm.lgo")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 600 bytes are sent in three 200-byte blocks, giving the three progress lines below.
    file.write(firmwareImage(600));
    file.close();
    // Not on a terminal: one plain line for each block the brick took, then the download log.
    const Result r = tarvexctl({"--port", "virtual", "firmware", file.fileName()});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, lines({"firmware: 200 of 600 bytes", "firmware: 400 of 600 bytes", "firmware: 600 of 600 bytes",
                           "HH:MM:SS Task 100: 600 Bytes, takes 0 seconds", "HH:MM:SS Firmware download succeeded",
                           "HH:MM:SS Firmware unlocked"}));
    QCOMPARE(r.err, QStringLiteral("Just a bit off the block!\n")); // the unlock's reply
}

void tst_Tarvexctl::firmwareIntoBrickWithoutFirmware_data()
{
    QTest::addColumn<QStringList>("brickOptions");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("firmwareOptions");
    QTest::newRow("unpaced") << QStringList{} << 600 << QStringList{};
    // At a serial tower's rate each 200-byte block is a 417-byte frame, 1.9 s on the line, whose
    // echo and reply may arrive only once all of it is across: six blocks, some 15 seconds.
    QTest::newRow("2400 baud") << QStringList{"--baud", "2400"} << 1200 << QStringList{};
    // The fast download: our program for the brick first, then the image at 4800 baud.
    QTest::newRow("unpaced, fast") << QStringList{} << 1200 << QStringList{"--fast"};
}

void tst_Tarvexctl::firmwareIntoBrickWithoutFirmware()
{
    QFETCH(QStringList, brickOptions);
    QFETCH(int, size);
    QFETCH(QStringList, firmwareOptions);
    // A brick that runs only its ROM knows no program slots: the link must open without one,
    // and the new firmware must be unlocked so that it runs.
    QProcess brick;
    // --no-firmware starts a brick running only its ROM; the row's options such as --baud pass
    // through.
    brick.start(QStringLiteral(TARVEX_BRICK_PATH), QStringList{"--no-firmware"} + brickOptions);
    QVERIFY2(brick.waitForStarted(5000), qPrintable(brick.errorString()));
    // The brick's announcement ends with " on PATH"; PATH is the pseudo-terminal to open.
    static const QRegularExpression ready(QStringLiteral(" on (\\S+)\\s*$"));
    QString pty;
    QByteArray printed;
    const QDeadlineTimer deadline(10000);
    // Output accumulates until the line matches, the 10 s deadline passes, or waitForReadyRead
    // times out.
    while (pty.isEmpty() && !deadline.hasExpired() && brick.waitForReadyRead(int(deadline.remainingTime()))) {
        printed += brick.readAllStandardOutput();
        // Matching the whole trimmed accumulated text lets `$` anchor at its end even when the
        // line arrives in pieces.
        const QRegularExpressionMatch m = ready.match(QString::fromLocal8Bit(printed).trimmed());
        if (m.hasMatch())
            pty = m.captured(1);
    }
    QVERIFY2(!pty.isEmpty(), printed.constData());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("firm.lgo")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(firmwareImage(size));
    file.close();
    // Before the download the brick reports "Firmware: none".
    const Result before = tarvexctl({"--port", pty, "status"});
    // Firmware and then status in one invocation, so the status reports the newly unlocked
    // firmware.
    const Result r = tarvexctl(QStringList{"--port", pty, "firmware", file.fileName()} + firmwareOptions + QStringList{"status"});
    // The brick is stopped before any check, since a failed check returns from the test at once.
    brick.terminate();
    QVERIFY(brick.waitForFinished(5000));
    QCOMPARE(before.status, 0);
    QVERIFY2(before.out.contains("Firmware: none"), qPrintable(before.out + before.err));
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.contains("HH:MM:SS Firmware unlocked\n"), qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains("Firmware: 3.09"), qPrintable(r.out + r.err));
}

void tst_Tarvexctl::sensorsStopOnInterrupt()
{
    // Port variables are left as they are, since --port virtual is given explicitly.
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("LC_ALL", "C");
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(TARVEXCTL_PATH), {"--port", "virtual", "sensors"});
    QVERIFY(p.waitForStarted(5000));
    QByteArray out;
    // Waits for a first complete reading line, so the interrupt lands while readings are running.
    while (!out.contains('\n') && p.waitForReadyRead(10000))
        out += p.readAllStandardOutput();
    QVERIFY2(out.contains('\n'), "no reading within 10 s");
    ::kill(pid_t(p.processId()), SIGINT);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
        QFAIL("sensors went on after an interrupt");
    }
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    out += p.readAllStandardOutput();
    const QStringList readings = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!readings.isEmpty());
    // Every line is a complete resting reading: the interrupt leaves no partial line behind.
    for (const QString &line : readings)
        QCOMPARE(line, QStringLiteral("1:     0  2:     0  3:     0"));
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString());
}

QTEST_GUILESS_MAIN(tst_Tarvexctl)
#include "tst_tarvexctl.moc"
