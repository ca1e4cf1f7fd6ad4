// Programs written for the RCX 2.0 firmware, compiled by nqc -TRCX2 (skipped where nqc is not
// installed), stored in a virtual brick running 3.28 and run on its manual clock; the results are
// read back from the brick. One row per feature of the 2.0 firmware.

#include "brick/protocol/disassembler.h"
#include "brick/virtual/virtualbrick.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace tarvex;
using namespace std::chrono_literals;

namespace {

/** Tasks and subs as nqc lists them: number to bytecode. */
struct Compiled {
    // Keyed by chunk number, so iterating stores the chunks in ascending number.
    std::map<int, QByteArray> tasks;
    std::map<int, QByteArray> subs;
    // nqc's whole listing, kept so a failed expectation can print it next to the faults.
    QString listing;
};

/** Compiles `source` with nqc -TRCX2 and reads the bytecode back from its listing. */
std::optional<Compiled> compileRcx2(const QString &source, const QTemporaryDir &dir)
{
    const QString file = dir.filePath(QStringLiteral("prog.nqc"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return std::nullopt;
    f.write(source.toUtf8());
    f.close();
    QProcess p;
    // -L makes nqc print a listing, which is parsed for the bytes, instead of downloading
    // anything.
    p.start(QStringLiteral("nqc"), {QStringLiteral("-TRCX2"), QStringLiteral("-L"), file});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        // nqc's output is printed so a compile error shows up in the test log. The caller then
        // fails on the empty optional.
        qWarning().noquote() << p.readAllStandardError() << p.readAllStandardOutput();
        return std::nullopt;
    }
    Compiled c;
    c.listing = QString::fromLatin1(p.readAllStandardOutput());
    // "*** Task 0 = main, size: 8 bytes", then "000 text ... 13 07 02 07" lines; the bytes start
    // in column 47.
    static const QRegularExpression head(QStringLiteral(R"(^\*\*\* (Task|Sub) (\d+) = \S+, size: (\d+) bytes)"));
    // The chunk whose bytes are being collected, and the size its heading promised.
    QByteArray *current = nullptr;
    int expected = 0;
    for (const QString &line : c.listing.split(u'\n')) {
        const QRegularExpressionMatch m = head.match(line);
        // A new heading closes the previous chunk, and a chunk with more or fewer bytes than its
        // heading says makes the whole result empty. Example: "size: 8 bytes" followed by lines
        // that give 7 bytes fails here.
        if (m.hasMatch()) {
            if (current && current->size() != expected)
                return std::nullopt;
            auto &chunks = m.captured(1) == QLatin1String("Task") ? c.tasks : c.subs;
            // A repeated heading for the same number appends to the same map entry rather than
            // starting a new one.
            current = &chunks[m.captured(2).toInt()];
            expected = m.captured(3).toInt();
            continue;
        }
        // Only lines that start with a digit and reach past column 47 carry bytes. Headings, blank
        // lines and text before the first heading are skipped.
        if (!current || line.size() < 48 || !line.at(0).isDigit())
            continue;
        current->append(QByteArray::fromHex(line.mid(47).toLatin1()));
    }
    // The last chunk has no following heading, so its size is checked here.
    if (current && current->size() != expected)
        return std::nullopt;
    return c;
}

// Packs small ints into bytes, keeping only the low 8 bits of each, to write request bodies as
// lists of numbers.
QByteArray body(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

/** Sends one request body and returns the body of the answer, or nothing. */
std::optional<QByteArray> ask(VirtualBrick &brick, const QByteArray &request)
{
    // Frames the body for the RCX link, hands it straight to the brick and decodes what comes
    // back. An empty answer means no reply.
    const FrameCodec codec(Framing::Rcx);
    const QByteArray answer = brick.receiveFromHost(codec.encode(request));
    if (answer.isEmpty())
        return std::nullopt;
    // The expected reply body length is worked out from the raw answer: subtract the header,
    // halve, then subtract 2. Example: a header plus 8 bytes gives 8/2 - 2 = 2 body bytes. The
    // reply must also match the request's first byte.
    const DecodedFrame f = codec.decodeReply(answer, quint8(request.at(0)), int((answer.size() - codec.header().size()) / 2 - 2));
    return f.isValid() ? std::optional<QByteArray>(f.body) : std::nullopt;
}

/** Stores a chunk as the host does: begin, 20-byte blocks, the last one with index 0. */
bool store(VirtualBrick &brick, bool sub, int number, const QByteArray &code)
{
    // The begin request carries the chunk number and the code size low byte first. Example: 300
    // bytes gives 44, 1. The second byte of the reply has to be 0 for the store to go on.
    const auto begun = ask(brick, body({sub ? 0x35 : 0x25, 0, number, 0, int(code.size() & 0xFF), int(code.size() >> 8)}));
    if (!begun || begun->at(1) != 0)
        return false;
    // Rounds up to whole 20-byte blocks. Example: 45 bytes gives 3 blocks with indices 1, 2 and 0,
    // the last block carrying the final 5 bytes.
    const int blocks = int((code.size() + 19) / 20);
    for (int i = 0; i < blocks; ++i) {
        const QByteArray data = code.mid(i * 20, 20);
        const int index = i + 1 == blocks ? 0 : i + 1;
        // Successive blocks alternate between the two opcodes, 0x45 for the first block, then
        // 0x4D, and so on. Each block is followed by the checksum of its data.
        QByteArray request = body({(i % 2) ? 0x4D : 0x45, index, 0, int(data.size()), 0});
        request += data;
        request += char(FrameCodec::checksum(data));
        const auto r = ask(brick, request);
        // Any block whose reply is missing or whose second byte is not 0 aborts the store, and the
        // test's QVERIFY then fails.
        if (!r || r->at(1) != 0)
            return false;
    }
    return true;
}

/** Reads one named result from a snapshot: "varN", "display", "decimals", "sounds", ... */
int result(const BrickSnapshot &s, const QString &name)
{
    // "varN" takes the number after the prefix. Example: "var47" reads variables[47].
    if (name.startsWith(QLatin1String("var")))
        return s.variables[name.mid(3).toInt()];
    if (name == QLatin1String("display"))
        return s.displayValue;
    if (name == QLatin1String("decimals"))
        return s.displayDecimals;
    if (name == QLatin1String("sounds"))
        return int(s.sounds.size());
    if (name == QLatin1String("lastTone"))
        return s.sounds.empty() ? -1 : s.sounds.back().frequency;
    if (name == QLatin1String("muted"))
        return s.soundMuted;
    if (name == QLatin1String("outA"))
        return int(s.outputs[0].mode);
    // -1 stands for "nothing sent", and likewise for lastTone with no sounds.
    if (name == QLatin1String("serial"))
        return s.serialSent.empty() ? -1 : s.serialSent.back();
    if (name == QLatin1String("faults"))
        return int(s.faults.size());
    if (name == QLatin1String("running"))
        return int(s.runningTasks.size());
    // An unknown name gives a value no row expects, so a misspelt expectation fails instead of
    // passing silently.
    return -99999;
}

using Expectations = QList<QPair<QString, int>>;

} // namespace

class tst_Rcx2Firmware : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void programs_data();
    void programs();
    void sameProgramOn309StopsVisibly();

private:
    QTemporaryDir m_dir;
};

void tst_Rcx2Firmware::initTestCase()
{
    // Every row compiles with nqc, so the suite is skipped when the binary is not on the PATH.
    if (QStandardPaths::findExecutable(QStringLiteral("nqc")).isEmpty())
        QSKIP("nqc is not installed");
    QVERIFY(m_dir.isValid());
}

void tst_Rcx2Firmware::programs_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("runMs");
    QTest::addColumn<int>("pressInput1AtMs"); // -1: never
    QTest::addColumn<Expectations>("expected");

    QTest::newRow("locals and temporaries in variables 32-47")
        << "int a, b; task main() { int l = 5; int m = 7; l *= 3; a = l; b = m + l; }" << 50 << -1
        << Expectations{{"var0", 15}, {"var1", 22}, {"var47", 15}, {"faults", 0}};
    QTest::newRow("repeat: decrement-and-jump, near")
        << "int x, n; task main() { n = 4; repeat (n) x += 3; repeat (2) x += 100; }" << 100 << -1
        << Expectations{{"var0", 212}, {"faults", 0}};
    QTest::newRow("repeat: decrement-and-jump, far")
        << "int x, y; task main() { repeat (3) { x += 1; y += 1; x += 1; y += 1; x += 1; y += 1; x += 1; y += 1;"
           " x += 1; y += 1; x += 1; y += 1; x += 1; y += 1; x += 1; y += 1; x += 1; y += 1; x += 1; y += 1;"
           " x += 1; y += 1; x += 1; y += 1; x += 1; y += 1; x += 1; y += 1; } }"
        << 500 << -1 << Expectations{{"var0", 42}, {"var1", 42}, {"faults", 0}};
    QTest::newRow("indirect variables: arrays")
        << "int arr[4]; int i, r, s; task main() { i = 2; arr[i] = 9; arr[i + 1] = 4; r = arr[i]; s = arr[3] * 10; }"
        << 100 << -1 << Expectations{{"var2", 9}, {"var3", 4}, {"var5", 9}, {"var6", 40}};
    QTest::newRow("counter event ends a monitor")
        << "int x, y; task main() { SetEvent(0, Counter(0), EVENT_TYPE_HIGH); SetUpperLimit(0, 2);"
           " monitor (EVENT_MASK(0)) { while (true) { IncCounter(0); Wait(10); } } catch { x = Counter(0); y = 1; } }"
        << 1000 << -1 << Expectations{{"var0", 3}, {"var1", 1}, {"running", 0}};
    QTest::newRow("triggered event, current events")
        << "int x, y; task main() { SetEvent(3, Timer(0), EVENT_TYPE_HIGH); SetUpperLimit(3, 1000);"
           " monitor (EVENT_MASK(3)) { Event(EVENT_MASK(3)); Wait(100); x = 5; } catch { x = 7; y = CurrentEvents(); } }"
        << 2000 << -1 << Expectations{{"var0", 7}, {"var1", 8}};
    QTest::newRow("pressed input event, inside a sub")
        << "int x, y; sub waitlong() { Wait(500); x = 1; }"
           " task main() { SetSensor(SENSOR_1, SENSOR_TOUCH); SetEvent(2, SENSOR_1, EVENT_TYPE_PRESSED);"
           " monitor (EVENT_MASK(2)) { waitlong(); } catch { x = 2; y = EventState(2); } }"
        << 2000 << 300 << Expectations{{"var0", 2}, {"running", 0}};
    QTest::newRow("timer event with hysteresis")
        << "int x; task main() { ClearTimer(1); SetEvent(4, Timer(1), EVENT_TYPE_HIGH); SetUpperLimit(4, 5);"
           " monitor (EVENT_MASK(4)) { Wait(300); } catch { x = Timer(1); } }"
        << 2000 << -1 << Expectations{{"var0", 6}};
    QTest::newRow("access control: a higher priority takes the output")
        << "int x, y; task main() { SetPriority(5); start other; acquire (ACQUIRE_OUT_A) { Wait(50); x = 1; } catch { x = 2; } }"
           " task other() { SetPriority(1); Wait(10); acquire (ACQUIRE_OUT_A) { y = 3; } catch { y = 4; } }"
        << 1000 << -1 << Expectations{{"var0", 2}, {"var1", 3}};
    QTest::newRow("access control: the same priority is refused")
        << "int x, y; task main() { start other; acquire (ACQUIRE_OUT_A) { Wait(50); x = 1; } catch { x = 2; } }"
           " task other() { Wait(10); acquire (ACQUIRE_OUT_A) { y = 3; } catch { y = 4; } }"
        << 1000 << -1 << Expectations{{"var0", 1}, {"var1", 4}};
    QTest::newRow("user display with decimals")
        << "int x; task main() { x = 1234; SetUserDisplay(x, 2); x = 4321; }" << 100 << -1
        << Expectations{{"display", 4321}, {"decimals", 2}};
    QTest::newRow("mute, unmute, tone from a variable")
        << "int f; task main() { f = 523; MuteSound(); PlaySound(SOUND_CLICK); PlayTone(f, 10); UnmuteSound(); PlayTone(f, 20); }"
        << 500 << -1 << Expectations{{"sounds", 1}, {"lastTone", 523}, {"muted", 0}};
    QTest::newRow("counters, set timer, fast timer")
        << "int a, b, c; task main() { IncCounter(1); IncCounter(1); IncCounter(1); DecCounter(1); a = Counter(1);"
           " SetTimer(2, 50); ClearTimer(3); Wait(37); b = Timer(2); c = FastTimer(3); }"
        << 1000 << -1 << Expectations{{"var0", 2}, {"var1", 53}, {"var2", 37}};
    QTest::newRow("2.0 datalog sources")
        << "int x, t, v, n; task main() { CreateDatalog(4); x = -300; AddToDatalog(x); AddToDatalog(Timer(1));"
           " t = DatalogType(1); v = DatalogValue(1); n = DatalogValue(0); }"
        << 100 << -1 << Expectations{{"var1", 0}, {"var2", -300}, {"var3", 3}};
    QTest::newRow("message set in a program, message event")
        << "int x, y; task main() { SetEvent(5, Message(), EVENT_TYPE_MESSAGE);"
           " monitor (EVENT_MASK(5)) { SetMessage(9); Wait(300); y = 1; } catch { x = Message(); } }"
        << 1000 << -1 << Expectations{{"var0", 9}, {"var1", 0}};
    QTest::newRow("global output, battery, firmware version, serial")
        << "int b, v; task main() { SetGlobalOutput(OUT_A, OUT_OFF); On(OUT_A); b = BatteryLevel(); v = FirmwareVersion();"
           " SetSerialData(0, 0x55); SendSerial(0, 1); }"
        << 100 << -1 << Expectations{{"outA", int(OutputMode::Off)}, {"var0", 9000}, {"var1", 328}, {"serial", 0x55}};
}

void tst_Rcx2Firmware::programs()
{
    QFETCH(QString, source);
    QFETCH(int, runMs);
    QFETCH(int, pressInput1AtMs);
    QFETCH(Expectations, expected);
    const std::optional<Compiled> compiled = compileRcx2(source, m_dir);
    QVERIFY(compiled);

    // Default options except the clock, so the brick only moves when advance is called, and each
    // row sees the same simulated time.
    VirtualBrick::Options options;
    options.timing = BrickMachine::Timing::Manual;
    VirtualBrick brick(options);
    QCOMPARE(brick.firmware(), RcxFirmware::V328);
    // Subs go in before the tasks that call them, each in ascending number.
    for (const auto &[n, code] : compiled->subs)
        QVERIFY(store(brick, true, n, code));
    for (const auto &[n, code] : compiled->tasks)
        QVERIFY(store(brick, false, n, code));
    // This request is answered with the single byte 0x8E before any time passes.
    QCOMPARE(ask(brick, body({0x71, 0})), std::optional<QByteArray>(body({0x8E})));
    if (pressInput1AtMs >= 0) {
        // The run is split around the press so the whole row still covers runMs. Example: runMs
        // 2000 and a press at 300 advance 300 ms, set the raw value, then advance 1700 ms.
        brick.machine().advance(std::chrono::milliseconds(pressInput1AtMs));
        brick.machine().setSensorRaw(0, 100); // pressed
        runMs -= pressInput1AtMs;
    }
    brick.machine().advance(std::chrono::milliseconds(runMs));
    const BrickSnapshot s = brick.snapshot();
    for (const auto &[name, value] : expected)
        QVERIFY2(result(s, name) == value, qPrintable(QStringLiteral("%1 = %2, expected %3\n%4\n%5")
                                                         .arg(name)
                                                         .arg(result(s, name))
                                                         .arg(value)
                                                         .arg(s.faults.join(u'\n'), compiled->listing)));
}

void tst_Rcx2Firmware::sameProgramOn309StopsVisibly()
{
    // A repeat compiled for 2.0 on a 1.0 brick: the task stops at the first 2.0 instruction,
    // and says so once, through the listener, the faults and the snapshot.
    const std::optional<Compiled> compiled = compileRcx2(QStringLiteral("int x; task main() { x = 1; repeat (x) x += 2; x = 50; }"), m_dir);
    QVERIFY(compiled);
    VirtualBrick::Options options;
    options.timing = BrickMachine::Timing::Manual;
    options.firmware = RcxFirmware::V309;
    VirtualBrick brick(options);
    QStringList heard;
    std::mutex heardMutex;
    // The listener is called from another thread, so both the append and the later read of `heard`
    // go through the mutex.
    brick.setTaskStoppedListener([&](const QString &line) {
        std::lock_guard lock(heardMutex);
        heard << line;
    });
    QVERIFY(store(brick, false, 0, compiled->tasks.at(0)));
    QCOMPARE(ask(brick, body({0x71, 0})), std::optional<QByteArray>(body({0x8E})));
    brick.machine().advance(100ms);
    const BrickSnapshot s = brick.snapshot();
    // The first 0xF2 byte in the task gives the offset the message should report. Requiring it to
    // be above 0 checks that the byte was found and that the x = 1 before it has room to run.
    const int at = int(compiled->tasks.at(0).indexOf(char(0xF2)));
    QVERIFY(at > 0);
    const QString line = QStringLiteral("task 0 stopped: unknown instruction 0xf2 at offset %1").arg(at);
    QCOMPARE(s.lastUnknownInstruction, line);
    // x was set to 1 before the stop. Neither the += 2 nor the final x = 50 ran.
    QCOMPARE(s.variables[0], qint16(1));
    QVERIFY(s.runningTasks.empty());
    // The lambda copies `heard` under the lock on each poll. The line must arrive exactly once.
    QTRY_COMPARE_WITH_TIMEOUT([&] { std::lock_guard lock(heardMutex); return heard; }(), QStringList{line}, 5000);
    // The brick goes on answering, and the 2.0 firmware runs the same code to its end.
    QCOMPARE(ask(brick, body({0x10})), std::optional<QByteArray>(body({0xEF})));
    // The brick is switched to 3.28 and the same task is stored again. This time it reaches x =
    // 50.
    brick.setFirmware(RcxFirmware::V328);
    QVERIFY(store(brick, false, 0, compiled->tasks.at(0)));
    ask(brick, body({0x71, 0}));
    brick.machine().advance(100ms);
    QCOMPARE(brick.snapshot().variables[0], qint16(50));
}

QTEST_GUILESS_MAIN(tst_Rcx2Firmware)
#include "tst_rcx2firmware.moc"
