#include "switchboard/switchboardmodel.h"

#include "brick/backends.h"
#include "brick/virtual/virtualbrickregistry.h"
#include "combi/combicontroller.h"
#include "link/brickcodes.h"
#include "link/linksettings.h"
#include "link/routingspirit.h"
#include "services/appcontext.h"

#include <QTest>

using namespace tarvex;

/** The switchboard over the program's routing control, with a virtual RCX on port 1 and a virtual CyberMaster on port 2. */
class tst_SwitchboardRelay : public QObject {
    Q_OBJECT
private slots:
    void relaysBetweenTwoBricks_data();
    void relaysBetweenTwoBricks();
};

void tst_SwitchboardRelay::relaysBetweenTwoBricks_data()
{
    QTest::addColumn<bool>("threaded");
    QTest::newRow("link threads") << true;
    QTest::newRow("inline") << false;
}

void tst_SwitchboardRelay::relaysBetweenTwoBricks()
{
    QFETCH(bool, threaded);
    BrickBackends backends;
    RoutingSpirit spirit(backends.factory(), [](const QString &) { return QString(); }, // all ports virtual
                         threaded ? LinkThreading::PerPort : LinkThreading::Inline);
    LinkSettings settings;
    AppContext ctx;
    ctx.settings = &settings;
    ctx.spirit = &spirit;
    SwitchboardModel board(ctx);

    // Typing 4 into the CyberMaster's Variable A box writes its variable 5.
    board.varEdited(SwitchboardModel::Box::Var1, SwitchboardModel::kCyberMaster, QStringLiteral("4"));
    QTRY_VERIFY(!board.isWorking());
    VirtualBrick *cm = backends.virtualBricks().find(2);
    QVERIFY(cm);
    QCOMPARE(cm->kind(), BrickKind::CyberMaster);
    // A unit is selected by BrickType before ComPort, so the newly selected port's control takes
    // its brick type over from the routing control; its framing must follow.
    QCOMPARE(cm->snapshot().variables[5], qint16(4));

    // "->" copies it to the RCX.
    board.CommandExchange_Click(1);
    QTRY_VERIFY(!board.isWorking());
    VirtualBrick *rcx = backends.virtualBricks().find(1);
    QVERIFY(rcx);
    QCOMPARE(rcx->kind(), BrickKind::Rcx);
    QCOMPARE(rcx->snapshot().variables[5], qint16(4));
    QCOMPARE(board.text(SwitchboardModel::Box::Var1, SwitchboardModel::kRcx), QStringLiteral("4"));

    // A tick brings the RCX's Variable B over to the CyberMaster.
    QCOMPARE(spirit.ComPort(), 1);
    QVERIFY(spirit.SetVar(6, codes::source::Constant, -9));
    board.setContinualExchange(true);
    board.TimerExchange_Timer();
    QTRY_VERIFY(!board.isWorking());
    QCOMPARE(cm->snapshot().variables[6], qint16(-9));
    QCOMPARE(board.text(SwitchboardModel::Box::Var2, SwitchboardModel::kCyberMaster), QStringLiteral("-9"));

    // Held, neither a tick nor a click sends: the RCX's new value stays where it is.
    settings.holdTransmission = true;
    QVERIFY(spirit.SetVar(6, codes::source::Constant, 12));
    board.TimerExchange_Timer();
    board.CommandExchange_Click(0);
    QVERIFY(!board.isWorking());
    QCOMPARE(cm->snapshot().variables[6], qint16(-9));

    // The switchboard re-points only its own jobs: the shared control still leads to the RCX on
    // port 1, and the combicontroller drives it.
    QCOMPARE(spirit.ComPort(), 1);
    settings.holdTransmission = false;
    CombiController combi(ctx, QString());
    combi.setIsOn(entryIndex(0, action::Front), true);
    combi.goPressed(action::Front);
    QTRY_COMPARE(rcx->snapshot().outputs[0].mode, OutputMode::On);
    QVERIFY(cm->snapshot().outputs[0].mode != OutputMode::On);
}

QTEST_GUILESS_MAIN(tst_SwitchboardRelay)
#include "tst_switchboardrelay.moc"
