#include "brick/trace/recordingspirit.h"
#include "link/linksetup.h"

#include <QTest>

using namespace tarvex;

Q_DECLARE_METATYPE(tarvex::UnlockStep)

// The one open/unlock/finish sequence that every caller reaching a CyberMaster uses: which calls
// go out, what the caller sees of the reply, and where a failure stops it.
class tst_LinkSetup : public QObject {
    Q_OBJECT
private slots:
    void openAndUnlock_data();
    void openAndUnlock();
};

void tst_LinkSetup::openAndUnlock_data()
{
    QTest::addColumn<QList<SpiritOp>>("failing");
    QTest::addColumn<bool>("stopAtFailure");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<UnlockStep>("failedAt");

    const QString open = QStringLiteral("OpenLink()");
    const QString unlock = QStringLiteral("UnlockBrick(\"Are fish green at mid-day?\")");
    const QString finish = QStringLiteral("FinishUnlock()");
    const QStringList all{open, unlock, finish};
    const QString reply = QStringLiteral("Just a bit off the block!");

    QTest::newRow("all answer") << QList<SpiritOp>{} << true << all << QStringList{reply} << UnlockStep::Done;
    QTest::newRow("open fails, stop") << QList<SpiritOp>{SpiritOp::OpenLink} << true << QStringList{open}
                                      << QStringList{} << UnlockStep::OpenLink;
    QTest::newRow("open fails, go on") << QList<SpiritOp>{SpiritOp::OpenLink} << false << all << QStringList{reply}
                                       << UnlockStep::OpenLink;
    QTest::newRow("unlock fails, stop") << QList<SpiritOp>{SpiritOp::UnlockBrick} << true << QStringList{open, unlock}
                                        << QStringList{} << UnlockStep::UnlockBrick;
    QTest::newRow("unlock fails, go on") << QList<SpiritOp>{SpiritOp::UnlockBrick} << false << all
                                         << QStringList{QString()} << UnlockStep::UnlockBrick;
    QTest::newRow("finish fails") << QList<SpiritOp>{SpiritOp::FinishUnlock} << true << all << QStringList{reply}
                                  << UnlockStep::FinishUnlock;
    QTest::newRow("first failure counts") << QList<SpiritOp>{SpiritOp::OpenLink, SpiritOp::FinishUnlock} << false << all
                                          << QStringList{reply} << UnlockStep::OpenLink;
}

void tst_LinkSetup::openAndUnlock()
{
    QFETCH(QList<SpiritOp>, failing);
    QFETCH(bool, stopAtFailure);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, replies);
    QFETCH(UnlockStep, failedAt);

    RecordingSpirit spirit;
    spirit.unlockReply = QStringLiteral("Just a bit off the block!");
    for (SpiritOp op : failing)
        spirit.failing.insert(op);
    QStringList seen;
    // The reply reaches the caller before FinishUnlock goes out.
    const auto onReply = [&](const QString &r) {
        seen << r;
        spirit.note(QStringLiteral("reply"));
    };
    QCOMPARE(tarvex::openAndUnlock(spirit, onReply, stopAtFailure), failedAt);
    QCOMPARE(seen, replies);
    QStringList journal = spirit.journal();
    if (!replies.isEmpty()) {
        QCOMPARE(journal.indexOf(QStringLiteral("reply")), 2);
        journal.removeAll(QStringLiteral("reply"));
    }
    QCOMPARE(journal, calls);
}

QTEST_GUILESS_MAIN(tst_LinkSetup)
#include "tst_linksetup.moc"
