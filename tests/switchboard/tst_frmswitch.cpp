#include "switchboard/frmswitch.h"

#include "recordedcontext.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace tarvex;

namespace {

using Fixture = test::RecordedContext;

const QStringList kRcx{"BrickType = 1", "ComPort = 1", "LinkType = 0", "OpenLink()"};
const QStringList kCm{"BrickType = 0",
                      "ComPort = 2",
                      "LinkType = 2",
                      "OpenLink()",
                      R"(UnlockBrick("Are fish green at mid-day?"))",
                      "FinishUnlock()"};

QStringList poll(int n)
{
    return {QStringLiteral("Poll(0, %1)").arg(n)};
}
QStringList setVar(int var, int value)
{
    return {QStringLiteral("SetVar(%1, 2, %2)").arg(var).arg(value)};
}

QLineEdit *box(QWidget &w, const QString &name)
{
    auto *b = w.findChild<QLineEdit *>(name);
    if (!b)
        qFatal("no box %s", qPrintable(name));
    return b;
}

const QStringList kVarBoxes{"TextVar1_0", "TextVar2_0", "TextVar1_1", "TextVar2_1"};

} // namespace

class tst_FrmSwitch : public QObject {
    Q_OBJECT
private slots:
    void load();
    void exchangeButtons_data();
    void exchangeButtons();
    void getMessage();
    void tick_data();
    void tick();
    void typing_data();
    void typing();
};

void tst_FrmSwitch::load()
{
    Fixture f;
    FrmSwitch w(f.ctx);
    QCOMPARE(w.windowTitle(), QStringLiteral("CM to MS Switchboard"));
    QCOMPARE(w.timerExchange()->interval(), 500);
    QVERIFY(w.timerExchange()->isActive());
    QVERIFY(!w.findChild<QCheckBox *>("CheckPolling")->isChecked());
    const QStringList captions{"<-", "->", "^", "V"};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(w.findChild<QPushButton *>(QStringLiteral("CommandExchange_%1").arg(i))->text(), captions[i]);
    for (const QString &name : kVarBoxes + QStringList{"TextMessage_0", "TextMessage_1"})
        QVERIFY(box(w, name)->text().isEmpty());
    QVERIFY(box(w, "TextMessage_1")->isReadOnly());
    QVERIFY(f.spirit.journal().isEmpty()); // no unit is selected at the load
}

void tst_FrmSwitch::exchangeButtons_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("before"); // TextVar1_0, TextVar2_0, TextVar1_1, TextVar2_1
    QTest::addColumn<bool>("hold");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("comPort"); // the unit the control is left configured for

    const QStringList empty{"", "", "", ""};
    // Each box that changes runs its own change handling: select its unit, write its variable.
    QTest::newRow("<-: B from the RCX to the CyberMaster")
        << 0 << empty << false
        << kRcx + poll(6) + kRcx + setVar(6, 7) + kCm + setVar(6, 7) + kCm + setVar(6, 7)
        << QStringList{"", "7", "", "7"} << 2;
    QTest::newRow("->: A from the CyberMaster to the RCX")
        << 1 << empty << false
        << kCm + poll(5) + kCm + setVar(5, 7) + kRcx + setVar(5, 7) + kRcx + setVar(5, 7)
        << QStringList{"7", "", "7", ""} << 1;
    QTest::newRow("^: on the CyberMaster, B into A")
        << 2 << empty << false << kCm + poll(6) + kCm + setVar(5, 7) + setVar(5, 7) + kCm + setVar(6, 7)
        << QStringList{"7", "7", "", ""} << 2;
    QTest::newRow("V: on the RCX, A into B")
        << 3 << empty << false << kRcx + poll(5) + kRcx + setVar(6, 7) + setVar(6, 7) + kRcx + setVar(5, 7)
        << QStringList{"", "", "7", "7"} << 1;
    QTest::newRow("V with both boxes showing 7 already")
        << 3 << QStringList{"", "", "7", "7"} << false << kRcx + poll(5) + setVar(6, 7)
        << QStringList{"", "", "7", "7"} << 1;
    QTest::newRow("-> with transmission held: nothing sent") << 1 << empty << true << QStringList{} << empty << 1;
}

void tst_FrmSwitch::exchangeButtons()
{
    QFETCH(int, button);
    QFETCH(QStringList, before);
    QFETCH(bool, hold);
    QFETCH(QStringList, trace);
    QFETCH(QStringList, after);
    QFETCH(int, comPort);

    Fixture f;
    FrmSwitch w(f.ctx);
    w.timerExchange()->stop();
    for (int i = 0; i < 4; ++i) {
        if (!before[i].isEmpty())
            QTest::keyClicks(box(w, kVarBoxes[i]), before[i]);
    }
    f.spirit.journal().clear();
    f.settings.holdTransmission = hold;
    f.spirit.pollAnswers.enqueue(7);

    QTest::mouseClick(w.findChild<QPushButton *>(QStringLiteral("CommandExchange_%1").arg(button)), Qt::LeftButton);
    QCOMPARE(f.spirit.journal(), trace);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(box(w, kVarBoxes[i])->text(), after[i]);
    QCOMPARE(f.spirit.ComPort(), comPort);
    QCOMPARE(f.busy.depth(), 0);
    QCOMPARE(f.busy.started() > 0, !hold);
}

void tst_FrmSwitch::getMessage()
{
    Fixture f;
    FrmSwitch w(f.ctx);
    f.spirit.pollAnswers << -3 << 12;
    QTest::mouseClick(w.findChild<QPushButton *>("CommandGetMessage"), Qt::LeftButton);
    QCOMPARE(f.spirit.journal(), kCm + poll(0) + kRcx + poll(0));
    QCOMPARE(box(w, "TextMessage_0")->text(), QStringLiteral("-3"));
    QCOMPARE(box(w, "TextMessage_1")->text(), QStringLiteral("12"));
    for (const QString &name : kVarBoxes)
        QVERIFY(box(w, name)->text().isEmpty());
}

void tst_FrmSwitch::tick_data()
{
    QTest::addColumn<bool>("continual");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("continual exchange off") << false << QStringList{} << QStringList{"", "", "", ""};
    // A (4) from the CyberMaster to the RCX, B (9) from the RCX to the CyberMaster; the RCX's
    // Variable A box is not updated.
    QTest::newRow("continual exchange on")
        << true
        << kCm + poll(5) + kCm + setVar(5, 4) + kRcx + setVar(5, 4) + poll(6) + kRcx + setVar(6, 9) + kCm
               + setVar(6, 9) + kCm + setVar(6, 9)
        << QStringList{"4", "9", "", "9"};
}

void tst_FrmSwitch::tick()
{
    QFETCH(bool, continual);
    QFETCH(QStringList, trace);
    QFETCH(QStringList, after);

    Fixture f;
    FrmSwitch w(f.ctx);
    w.timerExchange()->stop();
    if (continual)
        QTest::mouseClick(w.findChild<QCheckBox *>("CheckPolling"), Qt::LeftButton);
    QCOMPARE(w.model().continualExchange(), continual);
    f.spirit.pollAnswers << 4 << 9;
    w.TimerExchange_Timer();
    QCOMPARE(f.spirit.journal(), trace);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(box(w, kVarBoxes[i])->text(), after[i]);
}

void tst_FrmSwitch::typing_data()
{
    QTest::addColumn<QString>("boxName");
    QTest::addColumn<QString>("keys"); // "\b" is Backspace
    QTest::addColumn<QStringList>("trace");

    QTest::newRow("1 and 2 into the CyberMaster's A") << "TextVar1_0" << "12" << kCm + setVar(5, 1) + kCm + setVar(5, 12);
    QTest::newRow("the RCX's B") << "TextVar2_1" << "3" << kRcx + setVar(6, 3);
    QTest::newRow("emptied box writes 0") << "TextVar2_0" << "5\b" << kCm + setVar(6, 5) + kCm + setVar(6, 0);
    QTest::newRow("text writes 0") << "TextVar1_1" << "x" << kRcx + setVar(5, 0);
    QTest::newRow("2.5 writes 2")
        << "TextVar1_1" << "2.5" << kRcx + setVar(5, 2) + kRcx + setVar(5, 2) + kRcx + setVar(5, 2);
}

void tst_FrmSwitch::typing()
{
    QFETCH(QString, boxName);
    QFETCH(QString, keys);
    QFETCH(QStringList, trace);

    Fixture f;
    FrmSwitch w(f.ctx);
    w.timerExchange()->stop();
    QLineEdit *b = box(w, boxName);
    for (const QChar c : keys) {
        if (c == u'\b')
            QTest::keyClick(b, Qt::Key_Backspace);
        else
            QTest::keyClicks(b, QString(c));
    }
    QCOMPARE(f.spirit.journal(), trace);
}

QTEST_MAIN(tst_FrmSwitch)
#include "tst_frmswitch.moc"
