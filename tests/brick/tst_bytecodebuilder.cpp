#include "brick/protocol/bytecodebuilder.h"
#include "brick/protocol/disassembler.h"
#include "brick/protocol/framecodec.h"

#include <QRegularExpression>
#include <QTest>

using namespace tarvex;

Q_DECLARE_METATYPE(tarvex::BuildError)

namespace {

/** A call from its trace line: `SetPower("02", 2, 7)`. */
SpiritCall parseCall(const QString &line)
{
    static const QRegularExpression re(QStringLiteral(R"(^(\w+)\((.*)\)$)"));
    const QRegularExpressionMatch m = re.match(line.trimmed());
    Q_ASSERT(m.hasMatch());
    SpiritCall c{*spiritOpByName(m.captured(1)), {}};
    const QString args = m.captured(2).trimmed();
    if (!args.isEmpty()) {
        for (QString a : args.split(u',')) {
            a = a.trimmed();
            if (a.startsWith(u'"'))
                c.args << a.mid(1, a.size() - 2);
            else
                c.args << a.toInt();
        }
    }
    return c;
}

QList<SpiritCall> parseCalls(const QStringList &lines)
{
    QList<SpiritCall> calls;
    for (const QString &l : lines)
        calls << parseCall(l);
    return calls;
}

QStringList repeated(const QString &line, int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << line;
    return out;
}

} // namespace

class tst_BytecodeBuilder : public QObject {
    Q_OBJECT

private slots:
    void disassembly_data();
    void disassembly();
    void goldenBytes();
    void branchForms_data();
    void branchForms();
    void rejects_data();
    void rejects();
    void encodeDirect_data();
    void encodeDirect();
};

void tst_BytecodeBuilder::disassembly_data()
{
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("listing");
    QTest::newRow("if then") << QStringList{"SetVar(0, 2, 0)", "If(0, 0, 0, 2, 5)", "PlaySystemSound(0)", "EndIf()"}
                             << "000 setvar var0, 0\n"
                                "005 test var0 <= 5, 014\n"
                                "012 sound 0";
    QTest::newRow("if else") << QStringList{"If(0, 0, 0, 2, 5)", "PlaySystemSound(0)", "Else()", "PlaySystemSound(1)",
                                            "EndIf()"}
                             << "000 test var0 <= 5, 011\n"
                                "007 sound 0\n"
                                "009 jump 013\n"
                                "011 sound 1";
    QTest::newRow("while") << QStringList{"While(0, 0, 1, 2, 3)", "SumVar(0, 2, 1)", "EndWhile()"}
                           << "000 test var0 >= 3, 014\n"
                              "007 addvar var0, 1\n"
                              "012 jump 000";
    QTest::newRow("counted loop") << QStringList{"Loop(2, 4)", "Wait(2, 10)", "EndLoop()"}
                                  << "000 setloop 4\n"
                                     "003 loop 011\n"
                                     "005 wait 10\n"
                                     "009 jump 003";
    QTest::newRow("loop of constant 0 runs for ever") << QStringList{"Loop(2, 0)", "On(\"0\")", "EndLoop()"}
                                                      << "000 output A, on\n"
                                                         "002 jump 000";
    QTest::newRow("equal and not equal on sensors")
        << QStringList{"If(9, 0, 2, 2, 1)", "Off(\"02\")", "EndIf()", "If(9, 1, 3, 0, 4)", "Float(\"1\")", "EndIf()"}
        << "000 test sensor0 != 1, 009\n"
           "007 output AC, off\n"
           "009 test sensor1 == var4, 018\n"
           "016 output B, float";
    QTest::newRow("nested if in while in loop")
        << QStringList{"Loop(2, 3)", "While(0, 1, 1, 2, 2)", "If(0, 1, 2, 2, 1)", "PlaySystemSound(1)", "EndIf()",
                       "SumVar(1, 2, 1)", "EndWhile()", "EndLoop()"}
        << "000 setloop 3\n"
           "003 loop 030\n"
           "005 test var1 >= 2, 028\n"
           "012 test var1 != 1, 021\n"
           "019 sound 1\n"
           "021 addvar var1, 1\n"
           "026 jump 005\n"
           "028 jump 003";
    QTest::newRow("wide constant goes first")
        << QStringList{"If(0, 1, 0, 2, 1000)", "PlaySystemSound(2)", "EndIf()"}
        << "000 test 1000 >= var1, 009\n"
           "007 sound 2";
    QTest::newRow("two constants decided now")
        << QStringList{"If(2, 300, 0, 2, 400)", "PlaySystemSound(2)", "EndIf()", "PlaySystemSound(3)"}
        << "000 jump 004\n"
           "002 sound 2\n"
           "004 sound 3";
    QTest::newRow("long tone split") << QStringList{"PlayTone(440, 600)"}
                                     << "000 tone 440, 255\n"
                                        "004 tone 440, 255\n"
                                        "008 tone 440, 90";
}

void tst_BytecodeBuilder::disassembly()
{
    QFETCH(QStringList, calls);
    QFETCH(QString, listing);
    const BuildResult r = BytecodeBuilder().build(parseCalls(calls));
    QVERIFY2(r.ok(), qPrintable(r.errorString));
    QCOMPARE(Disassembler::disassemble(r.code), listing);
}

// The same program as an independent compiler's listing (prologue, if/else, repeat, On):
// byte for byte the code it produced.
void tst_BytecodeBuilder::goldenBytes()
{
    const QStringList calls{"SetPower(\"012\", 2, 7)", "SetFwd(\"012\")", "SetVar(0, 2, 0)", "If(2, 5, 1, 0, 0)",
                            "PlaySystemSound(0)", "Else()", "PlaySystemSound(1)", "EndIf()", "Loop(2, 4)",
                            "Wait(2, 10)", "EndLoop()", "On(\"0\")"};
    const BuildResult r = BytecodeBuilder().build(parseCalls(calls));
    QVERIFY(r.ok());
    QCOMPARE(hexBytes(r.code), hexBytes(QByteArray::fromHex("13070207" "e187" "1400020000" "85420005000005" "5100"
                                                            "2703" "5101" "820204" "3707" "43020a00" "2787" "2181")));
}

// Branch forms chosen by distance; each row gives the instruction that must appear.
void tst_BytecodeBuilder::branchForms_data()
{
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("line");
    const QString setVar = QStringLiteral("SetVar(1, 2, 7)"); // 5 bytes
    // While over 30 set-vars: the forward test spans 154 bytes (still near, read unsigned), the
    // jump back 158 (far).
    QTest::newRow("forward near test beyond 127")
        << (QStringList{"While(0, 0, 1, 2, 3)"} + repeated(setVar, 30) + QStringList{"EndWhile()"})
        << "000 test var0 >= 3, 160";
    QTest::newRow("far jump back") << (QStringList{"While(0, 0, 1, 2, 3)"} + repeated(setVar, 30) + QStringList{"EndWhile()"})
                                   << "157 jumpfar 000";
    QTest::newRow("near jump back at 127") << (QStringList{"Loop(2, 0)"} + repeated(setVar, 25) + QStringList{"EndLoop()"})
                                           << "125 jump 000";
    QTest::newRow("far jump back at 128")
        << (QStringList{"Loop(2, 0)", "PlaySystemSound(1)"} + repeated(setVar, 25) + QStringList{"EndLoop()"})
        << "127 jumpfar 000";
    QTest::newRow("far test beyond 255") << (QStringList{"If(0, 0, 0, 2, 5)"} + repeated(setVar, 60) + QStringList{"EndIf()"})
                                         << "000 testfar var0 <= 5, 308";
    QTest::newRow("far else jump beyond 127")
        << (QStringList{"If(0, 0, 0, 2, 5)", "Else()"} + repeated(setVar, 30) + QStringList{"EndIf()"})
        << "007 jumpfar 160";
    QTest::newRow("far loop counter beyond 255")
        << (QStringList{"Loop(2, 2)"} + repeated(setVar, 60) + QStringList{"EndLoop()"}) << "003 loopfar 309";
}

void tst_BytecodeBuilder::branchForms()
{
    QFETCH(QStringList, calls);
    QFETCH(QString, line);
    const BuildResult r = BytecodeBuilder().build(parseCalls(calls));
    QVERIFY2(r.ok(), qPrintable(r.errorString));
    const QStringList listing = Disassembler::disassemble(r.code).split(u'\n');
    QVERIFY2(listing.contains(line), qPrintable(listing.join(u'\n')));
    // Every branch lands on an instruction boundary or the end.
    QStringList starts;
    for (const QString &l : listing)
        starts << l.left(3);
    starts << QStringLiteral("%1").arg(r.code.size(), 3, 10, QLatin1Char('0'));
    for (const QString &l : listing) {
        static const QRegularExpression target(QStringLiteral(R"(, (\d{3})$|(?:jump|jumpfar|loop|loopfar) (\d{3})$)"));
        const QRegularExpressionMatch m = target.match(l);
        if (m.hasMatch())
            QVERIFY2(starts.contains(m.captured(1) + m.captured(2)), qPrintable(l));
    }
}

void tst_BytecodeBuilder::rejects_data()
{
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<BuildError>("error");
    QTest::addColumn<int>("callIndex");
    QTest::newRow("EndIf without If") << QStringList{"PlaySystemSound(1)", "EndIf()"} << BuildError::UnbalancedBlock << 1;
    QTest::newRow("Else without If") << QStringList{"Else()"} << BuildError::UnbalancedBlock << 0;
    QTest::newRow("second Else") << QStringList{"If(0, 0, 0, 2, 5)", "Else()", "Else()", "EndIf()"}
                                 << BuildError::UnbalancedBlock << 2;
    QTest::newRow("EndWhile closing an If") << QStringList{"If(0, 0, 0, 2, 5)", "EndWhile()"}
                                            << BuildError::UnbalancedBlock << 1;
    QTest::newRow("EndLoop without Loop") << QStringList{"EndLoop()"} << BuildError::UnbalancedBlock << 0;
    QTest::newRow("If left open") << QStringList{"If(0, 0, 0, 2, 5)", "PlaySystemSound(1)"}
                                  << BuildError::UnbalancedBlock << -1;
    QTest::newRow("five counted loops deep")
        << QStringList{"Loop(2, 2)", "Loop(2, 2)", "Loop(2, 2)", "Loop(2, 2)", "Loop(2, 2)"} << BuildError::LoopTooDeep
        << 4;
    QTest::newRow("loop count too big") << QStringList{"Loop(2, 300)", "EndLoop()"} << BuildError::BadArgument << 0;
    QTest::newRow("relation out of range") << QStringList{"If(0, 0, 7, 2, 5)", "EndIf()"} << BuildError::BadArgument << 0;
    QTest::newRow("output list with a letter") << QStringList{"On(\"0motor_a\")"} << BuildError::BadArgument << 0;
    QTest::newRow("delete task inside a task") << QStringList{"DeleteTask(1)"} << BuildError::NotSupported << 0;
    QTest::newRow("too large") << repeated(QStringLiteral("SetVar(1, 2, 7)"), 1300) << BuildError::TooLarge << -1;
}

void tst_BytecodeBuilder::rejects()
{
    QFETCH(QStringList, calls);
    QFETCH(BuildError, error);
    QFETCH(int, callIndex);
    const BuildResult r = BytecodeBuilder().build(parseCalls(calls));
    QCOMPARE(r.error, error);
    QCOMPARE(r.callIndex, callIndex);
    QVERIFY(r.code.isEmpty());
    QVERIFY(!r.errorString.isEmpty());
}

void tst_BytecodeBuilder::encodeDirect_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("cyberMaster");
    QTest::addColumn<QStringList>("commands"); // hex of each command, or "error: <words in the text>"
    QTest::newRow("SetPower A and C") << "SetPower(\"02\", 2, 7)" << false << QStringList{"13 05 02 07"};
    QTest::newRow("repeated digit") << "On(\"001\")" << false << QStringList{"21 83"};
    QTest::newRow("tone of 1000 in four") << "PlayTone(440, 1000)" << false
                                         << QStringList{"23 B8 01 FF", "23 B8 01 FF", "23 B8 01 FF", "23 B8 01 EB"};
    QTest::newRow("tone of 0 plays nothing") << "PlayTone(440, 0)" << false << QStringList{};
    QTest::newRow("negative tone plays nothing") << "PlayTone(440, -5)" << false << QStringList{};
    QTest::newRow("sensor mode pct slope 1") << "SetSensorMode(0, 4, 1)" << false << QStringList{"42 00 81"};
    QTest::newRow("message from the host") << "SendPBMessage(2, 5)" << false << QStringList{"F7 05"};
    QTest::newRow("clear message") << "ClearPBMessage()" << false << QStringList{"F7 00"};
    QTest::newRow("bad output list") << "On(\"0motor_a\")" << false << QStringList{"error: 0motor_a"};
    QTest::newRow("wait outside a task") << "Wait(2, 10)" << false << QStringList{"error: inside a task"};
    QTest::newRow("tacho counter on an RCX") << "ClearTachoCounter(\"01\")" << false << QStringList{"error: CyberMaster"};
    QTest::newRow("tacho counter on a CyberMaster") << "ClearTachoCounter(\"01\")" << true << QStringList{"11 03"};
    QTest::newRow("drive") << "Drive(3, 9)" << true << QStringList{"41 93"};
    QTest::newRow("variable out of range") << "SetVar(40, 2, 1)" << false << QStringList{"error: variable 40"};
}

void tst_BytecodeBuilder::encodeDirect()
{
    QFETCH(QString, call);
    QFETCH(bool, cyberMaster);
    QFETCH(QStringList, commands);
    const EncodedCall e = BytecodeBuilder(cyberMaster ? BrickKind::CyberMaster : BrickKind::Rcx)
                              .encode(parseCall(call), CallContext::Direct);
    if (commands.size() == 1 && commands.first().startsWith(QLatin1String("error: "))) {
        QVERIFY(!e.ok());
        QVERIFY(e.instructions.isEmpty());
        QVERIFY2(e.errorString.contains(commands.first().mid(7)), qPrintable(e.errorString));
        return;
    }
    QVERIFY2(e.ok(), qPrintable(e.errorString));
    QStringList got;
    for (const Instruction &in : e.instructions)
        got << hexBytes(in.bytes());
    QCOMPARE(got, commands);
}

QTEST_GUILESS_MAIN(tst_BytecodeBuilder)
#include "tst_bytecodebuilder.moc"
