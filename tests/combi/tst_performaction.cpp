/*
 * Checks the combi controller's table functions without a window. It covers the seven calls
 * PerformAction makes for a table and an action, the mapping between entry index and output and
 * action, and combiKeyCode's translation of Qt keys.
 */
#include "combi/actionsettings.h"
#include "combi/combicontroller.h"

#include "brick/trace/recordingspirit.h"

#include <QTest>

using namespace tarvex;

class tst_PerformAction : public QObject {
    Q_OBJECT
private slots:
    void sevenCalls_data();
    void sevenCalls();
    void indexArithmetic();
    void keyCodes_data();
    void keyCodes();
};

void tst_PerformAction::sevenCalls_data()
{
    // Each entry is {isOn, forward, power}. PerformAction emits a SetPower and a SetFwd or SetRwd
    // for outputs 0 to 2 from the chosen action's entries, then an On listing the outputs whose
    // isOn is set.
    QTest::addColumn<ActionSettings>("table");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QStringList>("trace");

    QTest::newRow("defaults, Front") << defaultActionSettings() << int(action::Front)
                                     << QStringList{R"(SetPower("0", 2, 5))", R"(SetFwd("0"))",
                                                    R"(SetPower("1", 2, 5))", R"(SetFwd("1"))",
                                                    R"(SetPower("2", 2, 5))", R"(SetFwd("2"))", R"(On(""))"};

    // A and C on, B off; A reverse at 7, B and C forward at 3.
    ActionSettings mixed = defaultActionSettings();
    // Action 1's entries are 12, 13 and 14 (output + 3 × 4).
    mixed[entryIndex(0, action::Action1)] = {-1, 0, 7};
    mixed[entryIndex(1, action::Action1)] = {0, -1, 3};
    mixed[entryIndex(2, action::Action1)] = {-1, -1, 3};
    QTest::newRow("mixed, Action 1") << mixed << int(action::Action1)
                                     << QStringList{R"(SetPower("0", 2, 7))", R"(SetRwd("0"))",
                                                    R"(SetPower("1", 2, 3))", R"(SetFwd("1"))",
                                                    R"(SetPower("2", 2, 3))", R"(SetFwd("2"))", R"(On("02"))"};
    // The same table sends the defaults for any other action.
    QTest::newRow("mixed, Back") << mixed << int(action::Back)
                                 << QStringList{R"(SetPower("0", 2, 5))", R"(SetFwd("0"))",
                                                R"(SetPower("1", 2, 5))", R"(SetFwd("1"))",
                                                R"(SetPower("2", 2, 5))", R"(SetFwd("2"))", R"(On(""))"};
    // Any non-zero flag is true.
    ActionSettings loose = defaultActionSettings();
    // isOn 1 counts as on and forward 0 as reverse; in the next entry forward 5 counts as forward
    // and power 2 is sent as it stands.
    loose[entryIndex(1, action::Left)] = {1, 0, 1};
    loose[entryIndex(2, action::Left)] = {0, 5, 2};
    QTest::newRow("non-zero flags") << loose << int(action::Left)
                                    << QStringList{R"(SetPower("0", 2, 5))", R"(SetFwd("0"))",
                                                   R"(SetPower("1", 2, 1))", R"(SetRwd("1"))",
                                                   R"(SetPower("2", 2, 2))", R"(SetFwd("2"))", R"(On("1"))"};
}

// Runs PerformAction against a RecordingSpirit and compares the journal with the expected calls in
// order.
void tst_PerformAction::sevenCalls()
{
    QFETCH(ActionSettings, table);
    QFETCH(int, direction);
    QFETCH(QStringList, trace);
    RecordingSpirit spirit;
    PerformAction(spirit, table, qint16(direction));
    QCOMPARE(spirit.journal(), trace);
}

void tst_PerformAction::indexArithmetic()
{
    // Row B of "Back" is entry 10; row C of "Action 2" is entry 17.
    QCOMPARE(entryIndex(1, action::Back), 10);
    QCOMPARE(entryIndex(2, action::Action2), 17);
    // OutputOfIndex and ActionOfIndex must invert entryIndex for each of the kEntries indices.
    for (int k = 0; k < kEntries; ++k)
        QCOMPARE(entryIndex(OutputOfIndex(k), ActionOfIndex(k)), k);
    // 17 = 2 + 3 × 5, so entry 17 is output C of Action 2.
    QCOMPARE(ActionOfIndex(17), 5);
    QCOMPARE(OutputOfIndex(17), 2);
}

void tst_PerformAction::keyCodes_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("keypad");
    QTest::addColumn<int>("code");
    QTest::newRow("keypad 0") << int(Qt::Key_0) << true << 96;
    QTest::newRow("keypad 5") << int(Qt::Key_5) << true << 101;
    QTest::newRow("keypad 9") << int(Qt::Key_9) << true << 105;
    QTest::newRow("digit 8 off the keypad") << int(Qt::Key_8) << false << 56;
    // With Num Lock off, keypad keys arrive as navigation keys, which keep their own codes even
    // with the keypad flag set.
    QTest::newRow("keypad 8, Num Lock off") << int(Qt::Key_Up) << true << 38;
    QTest::newRow("keypad 5, Num Lock off") << int(Qt::Key_Clear) << true << 12;
    QTest::newRow("letter a") << int(Qt::Key_A) << false << 65;
    QTest::newRow("shift") << int(Qt::Key_Shift) << false << 16;
    QTest::newRow("keypad plus") << int(Qt::Key_Plus) << true << 107;
    // Keys with no mapping read as 255.
    QTest::newRow("back quote is no keypad digit") << int(Qt::Key_QuoteLeft) << false << 255;
    QTest::newRow("unknown key") << int(Qt::Key_VolumeUp) << false << 255;
}

void tst_PerformAction::keyCodes()
{
    QFETCH(int, key);
    QFETCH(bool, keypad);
    QFETCH(int, code);
    // combiKeyCode takes the Qt key and whether the keypad modifier was present.
    QCOMPARE(int(combiKeyCode(key, keypad)), code);
}

QTEST_GUILESS_MAIN(tst_PerformAction)
#include "tst_performaction.moc"
