/*
 * Checks how the script interpreter turns text into control calls. Single lines go through
 * InterpretLine, which returns an outcome and either records one call on the recorder or reports a
 * message that is also appended to the download log. Whole files go through InterpretFile, which
 * splits the lines, carries on past bad ones, stops at the first failed call, refuses files it
 * cannot read and fills an InterpretSummary. Recorder adds settable failures to RecordingSpirit,
 * and Bench wires it, recorded messages, a hand-moved clock and a download log into one
 * AppContext. Waits are measured by how far that clock moved.
 */
#include "brick/trace/recordingspirit.h"
#include "interpreter/interpreter.h"
#include "services/appcontext.h"
#include "services/clock.h"
#include "recordingmessages.h"
#include "services/downloadlog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tarvex;
using namespace std::chrono_literals;

namespace {

// Half a second past a whole second, as the keyword data notes, so expected waits such as 1500 ms
// are measured from this offset.
const QDateTime kStart(QDate(2024, 5, 6), QTime(10, 0, 0, 500));

/** A recorder that, like the real control, may have no about box of its own. */
class Recorder : public RecordingSpirit {
public:
    // When false, AboutBox is still recorded but then fails as not supported, and the interpreter
    // falls back to the program's own about box.
    bool hasAboutBox = true;
    /** When set, the text of the calls in `failing`. */
    QString failureText;

protected:
    QVariant perform(const SpiritCall &c) override
    {
        // The base call runs first, so the call is always journalled; any error set afterwards
        // replaces its outcome.
        QVariant result = RecordingSpirit::perform(c);
        if (c.op == SpiritOp::AboutBox && !hasAboutBox)
            setError(SpiritError::NotSupported, QStringLiteral("no about box"));
        // With no failure text, calls in failing keep whatever error the base class gives them,
        // which is what failedCallIsReported relies on.
        if (failing.contains(c.op) && !failureText.isEmpty())
            setError(SpiritError::LinkFailed, failureText);
        return result;
    }
};

/**
 * A context with a recorder, recorded messages, a hand-moved clock and an open download log.
 * The program's own about box notes itself in the journal.
 */
struct Bench {
    Recorder spirit;
    test::RecordingMessages messages;
    // Declared before log, which is constructed with the clock's address.
    ManualClock clock{kStart};
    DownloadLog log{&clock};
    AppContext ctx;

    Bench()
    {
        ctx.spirit = &spirit;
        ctx.messages = &messages;
        ctx.clock = &clock;
        ctx.downloadLog = &log;
        // The interpreter calls this when the control has no about box; noting it in the journal
        // places it among the recorded calls.
        ctx.aboutBox = [this] { spirit.note(QStringLiteral("about box")); };
    }
    // Milliseconds the clock has moved since kStart; the interpreter's waits show up here as clock
    // movement.
    qint64 waitedMs() const { return kStart.msecsTo(clock.now()); }
    /** What the lines appended to the log say (without "Log" and the line breaks). */
    QStringList logLines() const
    {
        // For example, an appended "\r\nA\r\nB" splits into "", "A" and "B", and dropping the
        // first piece leaves the two logged lines.
        const QString appended = log.text().mid(DownloadLog::initialText().size());
        QStringList lines = appended.split(QStringLiteral("\r\n"));
        lines.removeFirst(); // every appended text begins with a line break
        return lines;
    }
};

} // namespace

/** Script lines into control calls, and whole files through the driver. */
class tst_Interpreter : public QObject {
    Q_OBJECT
private slots:
    void keyword_data();
    void keyword();
    void reported_data();
    void reported();
    void failedCallIsReported();
    void file_data();
    void file();
    void fileStopsAtFailedCall_data();
    void fileStopsAtFailedCall();
    void lineNumbersGoOnPast16Bits();
    void unopenableFile_data();
    void unopenableFile();
};

void tst_Interpreter::keyword_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("trace"); // empty: no call
    QTest::addColumn<int>("waitedMs");  // the clock starts half a second past a boundary

    // The script line doubles as the row name; waited defaults to no wait.
    const auto row = [](const char *line, const char *trace, int waited = 0) {
        QTest::newRow(line) << QString::fromLatin1(line) << QString::fromLatin1(trace) << waited;
    };
    row("aboutbox", "AboutBox()");
    row("stopalltasks 5", "StopAllTasks()");
    row("deletealltasks", "DeleteAllTasks()");
    row("deleteallsubs", "DeleteAllSubs()");
    row("clearallevents", "ClearAllEvents()");
    row("else", "Else()");
    row("endif", "EndIf()");
    row("endloop", "EndLoop()");
    row("endwhile", "EndWhile()");
    row("clearpbmessage", "ClearPBMessage()");
    row("pbturnoff", "TurnOffBrick()");
    row("memmap", "MemMap()");
    // Lines that end a task or a subroutine wait 1500 ms from this start.
    row("endoftask", "EndOfTask()", 1500);
    row("endoftasknodownload", "EndOfTaskNoDownload()", 1500);
    row("endofsub", "EndOfSub()", 1500);
    row("endofsubnodownload", "EndOfSubNoDownload()", 1500);
    row("beginoftask 1", "BeginOfTask(1)");
    row("starttask 2", "StartTask(2)");
    row("stoptask 3", "StopTask(3)");
    row("deletetask 4", "DeleteTask(4)");
    row("beginofsub 5", "BeginOfSub(5)");
    row("gosub 6", "GoSub(6)");
    row("deletesub 7", "DeleteSub(7)");
    row("clearsensorvalue 2", "ClearSensorValue(2)");
    row("playsystemsound 3", "PlaySystemSound(3)");
    row("pbpowerdowntime 15", "SetPowerDownTime(15)");
    row("setdatalog 50", "SetDatalog(50)");
    // Output names and digits become one string of output digits: motor_a is 0 and motor_c is 2,
    // whether joined by & or written together, as in 012.
    row("on motor_a & motor_c", "On(\"02\")");
    row("off 1", "Off(\"1\")");
    row("float output_c", "Float(\"2\")");
    row("setfwd 012", "SetFwd(\"012\")");
    row("setrwd motor_b", "SetRwd(\"1\")");
    row("alterdir 0", "AlterDir(\"0\")");
    row("cleartachocounter 0&1", "ClearTachoCounter(\"01\")");
    // Source names become the numbers seen in the traces, for example con 2, var 0 and timer 1.
    row("wait con 100", "Wait(2, 100)");
    row("loop con 0", "Loop(2, 0)");
    row("clearevent var 3", "ClearEvent(0, 3)");
    row("datalognext sensor 0", "DatalogNext(9, 0)");
    row("sendpbmessage con 7", "SendPBMessage(2, 7)");
    row("selectdisplay 0 4", "SelectDisplay(0, 4)");
    row("poll var 1", "Poll(0, 1)");
    row("setvar 1 con 5", "SetVar(1, 2, 5)");
    row("sumvar 1 var 2", "SumVar(1, 0, 2)");
    row("subvar 1 con -3", "SubVar(1, 2, -3)");
    row("mulvar 2 timer 0", "MulVar(2, 1, 0)");
    row("divvar 2 con 4", "DivVar(2, 2, 4)");
    row("andvar 3 con 1", "AndVar(3, 2, 1)");
    row("orvar 3 con 2", "OrVar(3, 2, 2)");
    row("sgnvar 4 var 1", "SgnVar(4, 0, 1)");
    row("absvar 4 var 1", "AbsVar(4, 0, 1)");
    row("if sensor 0 eq con 1", "If(9, 0, 2, 2, 1)");
    row("while var 1 gt con 0", "While(0, 1, 0, 2, 0)");
    row("setevent sensor 1 3", "SetEvent(9, 1, 3)");
    row("setpower motor_a&motor_b, con, 7", "SetPower(\"01\", 2, 7)");
    row("onwait 2 7 100", "OnWait(\"2\", 7, 100)");
    row("onwaitdifferent 01 1 2 3 4", "OnWaitDifferent(\"01\", 1, 2, 3, 4)");
    row("setsensortype 0 1", "SetSensorType(0, 1)");
    row("SetSensorMode 0, 4, 1", "SetSensorMode(0, 4, 1)");
    row("setwatch 12 30", "SetWatch(12, 30)");
    row("drive 3 -3", "Drive(3, -3)");
    row("uploaddatalog 0 20", "UploadDatalog(0, 20)");
    // Fractions are dropped, so 440.5 becomes 440; a trailing hz is also accepted.
    row("playtone 440.5 50", "PlayTone(440, 50)");
    // Sends nothing and only waits: 3 gives 2500 ms from this start, while a missing, non-numeric
    // or negative operand waits not at all and the line is still Done.
    row("pausedownload 3", "", 2500);

    // The same command in other spellings.
    row("setvar 1 2 5", "SetVar(1, 2, 5)");
    row("setvar(1, con, 5)", "SetVar(1, 2, 5)");
    row(".SetVar 1, CON, 5 ' start value", "SetVar(1, 2, 5)");
    row("playtone 440hz 50", "PlayTone(440, 50)");
    row("pausedownload", "", 0);
    row("pausedownload x", "", 0);
    row("pausedownload -2", "", 0);
}

void tst_Interpreter::keyword()
{
    QFETCH(QString, line);
    QFETCH(QString, trace);
    QFETCH(int, waitedMs);

    Bench b;
    // Every row must succeed, send at most its one call, wait exactly as listed, raise no message
    // and leave the log as it started.
    QCOMPARE(InterpretLine(b.ctx, line, 1), LineOutcome::Done);
    QCOMPARE(b.spirit.journal(), trace.isEmpty() ? QStringList{} : QStringList{trace});
    QCOMPARE(b.waitedMs(), waitedMs);
    QCOMPARE(b.messages.texts, QStringList{});
    QCOMPARE(b.log.text(), DownloadLog::initialText());
}

void tst_Interpreter::reported_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("lineNumber");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("text"); // the message, and the log line after its line break

    // Outcomes are compared as int, so each row holds them as plain data.
    const int unknown = int(LineOutcome::Unrecognised);
    const int operand = int(LineOutcome::OperandFailed);
    QTest::newRow("unknown word") << "Stop 1" << 7 << unknown << "Command stop not recognized in line 7";
    // The text before the first parenthesis is taken as the command word, so "setvar 1 con" is
    // unknown.
    QTest::newRow("word with blanks") << "setvar 1 con (5)" << 3 << unknown
                                      << "Command setvar 1 con not recognized in line 3";
    // Tabs do not separate words; they vanish and join the words into one.
    QTest::newRow("tabs joined") << "wait\tcon\t100" << 2 << unknown << "Command waitcon100 not recognized in line 2";
    // No prefix of a command is accepted; the line number 40000 is beyond signed 16 bits and is
    // still printed whole.
    QTest::newRow("no abbreviation") << "setv 1 con 5" << 40000 << unknown
                                     << "Command setv not recognized in line 40000";
    QTest::newRow("source misspelt") << "setvar 1 cons 5" << 4 << operand
                                     << "Operand 2 \"cons\" of setvar in line 4 is neither a source name nor a "
                                        "number; nothing was sent for this line";
    // Operands split at commas keep their blanks, so "con " is no source name.
    QTest::newRow("source with a blank") << "setvar 1,con ,5" << 5 << operand
                                         << "Operand 2 \"con \" of setvar in line 5 is neither a source name nor a "
                                            "number; nothing was sent for this line";
    // Relations are names or numbers only; signs such as > are refused.
    QTest::newRow("relation sign") << "if var 1 > con 0" << 6 << operand
                                   << "Operand 3 \">\" of if in line 6 is neither a relation name nor a number; "
                                      "nothing was sent for this line";
    QTest::newRow("sensor type by name") << "setsensortype 0 touch" << 8 << operand
                                         << "Operand 2 \"touch\" of setsensortype in line 8 is not a number; nothing "
                                            "was sent for this line";
    QTest::newRow("missing operand") << "setvar 1 con" << 9 << operand
                                     << "Operand 3 of setvar in line 9 is missing; nothing was sent for this line";
    // Values must fit in signed 16 bits, and 40000 does not.
    QTest::newRow("out of range") << "playtone 40000 1" << 10 << operand
                                  << "Operand 1 \"40000\" of playtone in line 10 is outside -32768 to 32767; "
                                     "nothing was sent for this line";
    // A word of megabytes is quoted by its first 200 characters only.
    const QString longWord(2'000'000, u'w');
    QTest::newRow("long word cut") << longWord << 12 << unknown
                                   << "Command " + QString(200, u'w') + u'\u2026' + " not recognized in line 12";
    QTest::newRow("long operand cut") << "setvar 1 " + longWord + " 5" << 13 << operand
                                      << "Operand 2 \"" + QString(200, u'w') + u'\u2026'
                                             + "\" of setvar in line 13 is neither a source name nor a number; "
                                               "nothing was sent for this line";
    // Nothing from the file reaches a terminal as a control character: a title-setting sequence.
    QTest::newRow("control characters escaped") << "\x1b]0;owned\x07 1" << 14 << unknown
                                                << "Command \\x1B]0;owned\\x07 not recognized in line 14";
    QTest::newRow("C1 control in an operand") << QString::fromLatin1("setvar 1 c\x9bx 5") << 15 << operand
                                              << "Operand 2 \"c\\x9Bx\" of setvar in line 15 is neither a source "
                                                 "name nor a number; nothing was sent for this line";
    // Both operand 1 and operand 3 are bad here, but only the first is named.
    QTest::newRow("first failing operand named") << "if x 1 > con 0" << 11 << operand
                                                 << "Operand 1 \"x\" of if in line 11 is neither a source name nor "
                                                    "a number; nothing was sent for this line";
}

void tst_Interpreter::reported()
{
    QFETCH(QString, line);
    QFETCH(int, lineNumber);
    QFETCH(int, outcome);
    QFETCH(QString, text);

    Bench b;
    // A reported line sends no call, and the message text also goes to the log after a CR LF.
    QCOMPARE(int(InterpretLine(b.ctx, line, lineNumber)), outcome);
    QCOMPARE(b.spirit.journal(), QStringList{});
    QCOMPARE(b.messages.texts, QStringList{text});
    QCOMPARE(b.log.text(), DownloadLog::initialText() + "\r\n" + text);

    // Without an open download window the message still comes; the log line has nowhere to go.
    Bench closed;
    // With no download log set, the interpreter still shows the message and leaves the log alone.
    closed.ctx.downloadLog = nullptr;
    InterpretLine(closed.ctx, line, lineNumber);
    QCOMPARE(closed.messages.texts, QStringList{text});
}

void tst_Interpreter::failedCallIsReported()
{
    Bench b;
    b.spirit.failing.insert(SpiritOp::EndOfTask);
    // The failed call is still journalled and then reported with its line number and trace; the
    // outcome is CallFailed, not a word or operand failure.
    QCOMPARE(InterpretLine(b.ctx, "endoftask", 12), LineOutcome::CallFailed);
    QCOMPARE(b.spirit.journal(), QStringList{"EndOfTask()"});
    QCOMPARE(b.messages.texts.size(), 1);
    QVERIFY2(b.messages.texts.first().startsWith("Line 12: EndOfTask() failed: "), qPrintable(b.messages.texts.first()));
    QCOMPARE(b.waitedMs(), 0); // no pause after a download that did not happen
}

void tst_Interpreter::file_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("lines");

    // Each row gives the file's bytes, the expected calls and messages, and how many lines the
    // summary counts.
    QTest::newRow("CR LF") << QByteArray("on 0\r\noff 1\r\n") << QStringList{"On(\"0\")", "Off(\"1\")"} << QStringList{}
                           << 2;
    QTest::newRow("last line without line end") << QByteArray("on 0\r\noff 1") << QStringList{"On(\"0\")", "Off(\"1\")"}
                                                << QStringList{} << 2;
    QTest::newRow("last character CR") << QByteArray("on 0\r\noff 1\r") << QStringList{"On(\"0\")", "Off(\"1\")"}
                                       << QStringList{} << 2;
    QTest::newRow("LF alone ends a line") << QByteArray("on 0\nsetvar 1 con 5\n")
                                          << QStringList{"On(\"0\")", "SetVar(1, 2, 5)"} << QStringList{} << 2;
    QTest::newRow("LF lines numbered") << QByteArray("' one\n\nstop\n") << QStringList{}
                                       << QStringList{"Command stop not recognized in line 3"} << 3;
    QTest::newRow("LF after CR LF is an empty line")
        << QByteArray("on 0\r\n\nstop\r\noff 1") << QStringList{"On(\"0\")", "Off(\"1\")"}
        << QStringList{"Command stop not recognized in line 3"} << 4;
    // A CR not followed by LF still ends the line but also swallows the next character, turning
    // "off 1" into "ff 1"; a CR as the last byte ends the last line.
    QTest::newRow("CR only drops the next character") << QByteArray("on 0\roff 1\r") << QStringList{"On(\"0\")"}
                                                      << QStringList{"Command ff not recognized in line 2"} << 2;
    QTest::newRow("CR CR LF") << QByteArray("on 0\r\r\noff 1\r\n") << QStringList{"On(\"0\")"}
                              << QStringList{"Command \\x0Aoff not recognized in line 2"} << 2;
    // An empty file counts zero lines and still succeeds.
    QTest::newRow("empty file") << QByteArray() << QStringList{} << QStringList{} << 0;
    // With the recorder lacking an about box, the program's own box is noted right after
    // AboutBox() and the next line is still sent.
    QTest::newRow("aboutbox answered by the program, the run goes on")
        << QByteArray("aboutbox\r\non 0\r\n") << QStringList{"AboutBox()", "about box", "On(\"0\")"} << QStringList{}
        << 2;
    // Comment lines and blank lines, indented or not, still count towards line numbers.
    QTest::newRow("unknown after four comment lines")
        << QByteArray("' one\r\n' two\r\n\r\n   ' four\r\nStop 1\r\non 2\r\n") << QStringList{"On(\"2\")"}
        << QStringList{"Command stop not recognized in line 5"} << 6;
    QTest::newRow("both spellings") << QByteArray(".SetPower MOTOR_A & MOTOR_C, CON, 7\r\nsetpower(motor_b, 2, 3)\r\n")
                                    << QStringList{"SetPower(\"02\", 2, 7)", "SetPower(\"1\", 2, 3)"} << QStringList{}
                                    << 2;
    QTest::newRow("failed operand, the rest goes on")
        << QByteArray("setvar 1 con 5\r\nsetvar 1 cons 5\r\nsetvar 2 con 6\r\n")
        << QStringList{"SetVar(1, 2, 5)", "SetVar(2, 2, 6)"}
        << QStringList{"Operand 2 \"cons\" of setvar in line 2 is neither a source name nor a number; nothing was "
                       "sent for this line"}
        << 3;
    // Bytes are read as Latin-1, so the single byte becomes the matching character, shown in UTF-8
    // in the expected trace.
    QTest::newRow("Latin-1") << QByteArray("on \xe9\r\n") << QStringList{QString::fromUtf8("On(\"\xc3\xa9\")")}
                             << QStringList{} << 1;
}

void tst_Interpreter::file()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, journal);
    QFETCH(QStringList, messages);
    QFETCH(int, lines);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("myprog1.txt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();

    Bench b;
    // This makes the aboutbox row fall back to the program's own box.
    b.spirit.hasAboutBox = false; // as the real control
    InterpretSummary summary;
    // Reading succeeds for every row here; bad lines show only in the summary and the messages.
    QVERIFY(InterpretFile(b.ctx, path, &summary));
    QVERIFY(!summary.callFailed);
    QCOMPARE(b.spirit.journal(), journal);
    QCOMPARE(b.messages.texts, messages);
    QCOMPARE(summary.lines, lines);
    // Each message comes from exactly one unrecognised line or failed operand, and the log holds
    // the same lines.
    QCOMPARE(summary.unrecognised + summary.operandFailures, int(messages.size()));
    QCOMPARE(b.logLines(), messages);
}

void tst_Interpreter::fileStopsAtFailedCall_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("message");
    // A full stop is added to the reason unless it already ends in a full stop or a question mark,
    // and the rest-of-script sentence follows.
    QTest::newRow("plain reason") << "the brick does not answer"
                                  << "Line 2: EndOfTask() failed: the brick does not answer. The rest of the script "
                                     "was not sent.";
    QTest::newRow("reason ends in a question mark")
        << "is it facing the tower?"
        << "Line 2: EndOfTask() failed: is it facing the tower? The rest of the script was not sent.";
    QTest::newRow("reason ends in a full stop") << "No reply."
                                                << "Line 2: EndOfTask() failed: No reply. The rest of the script was "
                                                   "not sent.";
}

void tst_Interpreter::fileStopsAtFailedCall()
{
    QFETCH(QString, reason);
    QFETCH(QString, message);

    QTemporaryDir dir;
    const QString path = dir.filePath("s.txt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("beginoftask 0\r\nendoftask\r\nstarttask 0\r\n");
    f.close();

    Bench b;
    b.spirit.failing.insert(SpiritOp::EndOfTask);
    b.spirit.failureText = reason;
    InterpretSummary summary;
    // The file was read, so the call still returns true; the failed call shows in
    // summary.callFailed instead.
    QVERIFY(InterpretFile(b.ctx, path, &summary));
    QVERIFY(summary.callFailed);
    QCOMPARE(b.spirit.journal(), (QStringList{"BeginOfTask(0)", "EndOfTask()"}));
    QCOMPARE(b.messages.texts, QStringList{message});
    QCOMPARE(b.logLines(), b.messages.texts);
}

void tst_Interpreter::lineNumbersGoOnPast16Bits()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long.txt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("'\r\n").repeated(40000));
    f.write("stop\r\n");
    f.close();

    Bench b;
    QVERIFY(InterpretFile(b.ctx, path));
    QCOMPARE(b.messages.texts, QStringList{"Command stop not recognized in line 40001"});
}

void tst_Interpreter::unopenableFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "nothere.txt" << "No such file or directory";
    // The reason is searched case-insensitively inside a message that also holds the path.
    QTest::newRow("folder") << "folder" << "it is a folder";
    QTest::newRow("unreadable") << "locked.txt" << "Permission denied";
    // An executable picked by mistake: refused whole, even the "line" before its first NUL.
    QTest::newRow("binary") << "program" << "is not a script: it holds NUL bytes";
}

void tst_Interpreter::unopenableFile()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    QFile locked(dir.filePath("locked.txt"));
    QVERIFY(locked.open(QIODevice::WriteOnly));
    locked.write("on 0\r\n");
    locked.close();
    // Leaves only the owner's write permission, so opening the file for reading is expected to
    // fail.
    QVERIFY(locked.setPermissions(QFileDevice::WriteOwner));
    QFile binary(dir.filePath("program"));
    QVERIFY(binary.open(QIODevice::WriteOnly));
    // 22 bytes, a valid script line followed by bytes that include NULs, repeated; the whole file
    // is refused even though it starts like a script.
    binary.write(QByteArray("on 0\r\n\x7f" "ELF\x02\x01\x01\0\0\0stop\r\n", 22).repeated(1000));
    binary.close();
    // Where the process can still read a file without read permission, this row cannot fail as
    // intended, so it is skipped.
    if (name == "locked.txt" && QFile(locked.fileName()).open(QIODevice::ReadOnly))
        QSKIP("running with rights that read any file");

    Bench b;
    const QString path = dir.filePath(name);
    InterpretSummary summary;
    // A refused file returns false, sets fileFailed, sends no call and gives one message, which is
    // also logged.
    QVERIFY(!InterpretFile(b.ctx, path, &summary));
    QVERIFY(summary.fileFailed);
    QCOMPARE(b.spirit.journal(), QStringList{});
    QCOMPARE(b.messages.texts.size(), 1);
    const QString text = b.messages.texts.first();
    QVERIFY2(text.contains(path) && text.contains(reason, Qt::CaseInsensitive), qPrintable(text));
    QCOMPARE(b.logLines(), b.messages.texts);
}

QTEST_GUILESS_MAIN(tst_Interpreter)
#include "tst_interpreter.moc"
