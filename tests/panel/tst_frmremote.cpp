// The Remote window on a recording control: what goes out as its buttons are pressed, held and
// let go of.

#include "panel/frmremote.h"
#include "panel/remotesender.h"
#include "recordedcontext.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace tarvex;

class tst_FrmRemote : public QObject {
    Q_OBJECT
private slots:
    void buttonsSendWhileHeld_data();
    void buttonsSendWhileHeld();
};

void tst_FrmRemote::buttonsSendWhileHeld_data()
{
    // The steps: "press NAME", "release NAME", "tick" (the repeat timer fires), "close".
    QTest::addColumn<bool>("holdTransmission");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("shown");
    QTest::newRow("A forward, pressed and let go")
        << false << QStringList{"press CommandForward_0", "release CommandForward_0"}
        << QStringList{"SendRemote(8)", "SendRemote(0)"} << "Sent: all released";
    QTest::newRow("C backward held: repeated")
        << false << QStringList{"press CommandBackward_2", "tick", "tick", "release CommandBackward_2"}
        << QStringList{"SendRemote(256)", "SendRemote(256)", "SendRemote(256)", "SendRemote(0)"} << "Sent: all released";
    QTest::newRow("still held: shown") << false << QStringList{"press CommandForward_1"} << QStringList{"SendRemote(16)"}
                                       << "Sent: B forward";
    QTest::newRow("message 2") << false << QStringList{"press CommandMessage_1", "release CommandMessage_1"}
                               << QStringList{"SendRemote(2)", "SendRemote(0)"} << "Sent: all released";
    QTest::newRow("program 5") << false << QStringList{"press CommandProgram_4", "release CommandProgram_4"}
                               << QStringList{"SendRemote(8192)", "SendRemote(0)"} << "Sent: all released";
    QTest::newRow("beep, the top bit") << false << QStringList{"press CommandBeep", "release CommandBeep"}
                                       << QStringList{"SendRemote(-32768)", "SendRemote(0)"} << "Sent: all released";
    QTest::newRow("closed while held: let go") << false << QStringList{"press CommandForward_0", "close"}
                                               << QStringList{"SendRemote(8)", "SendRemote(0)"} << "Sent: all released";
    QTest::newRow("transmission held: nothing")
        << true << QStringList{"press CommandStop", "tick", "release CommandStop"} << QStringList{}
        << "Not sent: transmission is held (Options)";
}

void tst_FrmRemote::buttonsSendWhileHeld()
{
    QFETCH(bool, holdTransmission);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, calls);
    QFETCH(QString, shown);

    test::RecordedContext rc;
    rc.settings.holdTransmission = holdTransmission;
    FrmRemote window(rc.ctx);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const QString &step : std::as_const(steps)) {
        const QString name = step.section(u' ', 1);
        auto *button = name.isEmpty() ? nullptr : window.findChild<QPushButton *>(name);
        if (step.startsWith(QLatin1String("press"))) {
            QVERIFY2(button, qPrintable(name));
            QTest::mousePress(button, Qt::LeftButton);
        } else if (step.startsWith(QLatin1String("release"))) {
            QVERIFY2(button, qPrintable(name));
            QTest::mouseRelease(button, Qt::LeftButton);
        } else if (step == QLatin1String("tick")) {
            window.remoteSender()->repeat();
        } else {
            window.close();
        }
    }
    QCOMPARE(rc.spirit.journal(), calls);
    QCOMPARE(window.LabelSent->text(), shown);
}

QTEST_MAIN(tst_FrmRemote)
#include "tst_frmremote.moc"
