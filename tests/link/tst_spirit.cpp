#include "brick/trace/recordingspirit.h"
#include "brick/trace/tracespirit.h"
#include "brick/backends.h"
#include "link/routingspirit.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTest>

using namespace tarvex;

class tst_Spirit : public QObject {
    Q_OBJECT
private slots:
    void traceLine_data();
    void traceLine();
    void operationTableIsComplete();
    void failedSignalsOncePerBurst();
    void routingFollowsComPort();
    void portTarget_data();
    void portTarget();
    void traceFileUnwritableFails();
};

void tst_Spirit::traceLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("line");
    QTest::newRow("no arguments") << "OpenLink" << QVariantList{} << "OpenLink()";
    QTest::newRow("output and numbers") << "SetPower" << QVariantList{QString("0"), 2, 7} << "SetPower(\"0\", 2, 7)";
    QTest::newRow("empty list") << "On" << QVariantList{QString()} << "On(\"\")";
    QTest::newRow("negative") << "If" << QVariantList{9, 0, 2, 2, -1} << "If(9, 0, 2, 2, -1)";
    QTest::newRow("phrase") << "UnlockBrick" << QVariantList{QString("Are fish green at mid-day?")}
                            << "UnlockBrick(\"Are fish green at mid-day?\")";
    QTest::newRow("escapes") << "On" << QVariantList{QString::fromLatin1("a\\b\"c\n\r\t\x01\xe9")}
                             << QString::fromUtf8("On(\"a\\\\b\\\"c\\n\\r\\t\\x01\xc3\xa9\")");
    // C1 controls (0x80-0x9F as script text reads them) are terminal controls too: CSI, then DEL.
    QTest::newRow("C1 and DEL") << "On" << QVariantList{QString::fromLatin1("\x9b" "2J\x7f\x80\x9f\xa0")}
                                << QString::fromUtf8("On(\"\\x9B2J\\x7F\\x80\\x9F\xc2\xa0\")");
}

void tst_Spirit::traceLine()
{
    QFETCH(QString, name);
    QFETCH(QVariantList, args);
    QFETCH(QString, line);
    const auto op = spiritOpByName(name);
    QVERIFY(op);
    QCOMPARE((SpiritCall{*op, args}.toTraceLine()), line);
}

void tst_Spirit::operationTableIsComplete()
{
    // Every operation has one row, one name and a unique dispatch id.
    QSet<int> ids;
    QSet<QString> names;
    for (const auto &info : spiritOperations()) {
        ids.insert(int(info.op));
        names.insert(QString::fromLatin1(info.name.data(), qsizetype(info.name.size())));
        QCOMPARE(spiritOpByName(names.values().last()).has_value(), true);
    }
    QCOMPARE(ids.size(), int(spiritOperations().size()));
    QCOMPARE(names.size(), int(spiritOperations().size()));
    QCOMPARE(int(spiritOperations().size()), 75);
    QCOMPARE(int(SpiritOp::AboutBox), -552);
}

void tst_Spirit::failedSignalsOncePerBurst()
{
    RecordingSpirit s;
    QSignalSpy spy(&s, &Spirit::failed);
    QVERIFY(spy.isValid());
    s.failing.insert(SpiritOp::Poll);
    QCOMPARE(s.Poll(9, 0), qint16(0));
    QCOMPARE(s.error(), SpiritError::LinkFailed);
    s.Poll(9, 1);
    s.Poll(9, 2);
    QCOMPARE(spy.count(), 1);
    QVERIFY(s.On("0"));
    QCOMPARE(s.error(), SpiritError::NoError);
    s.Poll(9, 0);
    QCOMPARE(spy.count(), 2);
}

void tst_Spirit::routingFollowsComPort()
{
    QMap<int, RecordingSpirit *> made;
    RoutingSpirit r([&](int port, const PortTarget &) {
        auto s = std::make_unique<RecordingSpirit>();
        made[port] = s.get();
        return s;
    }, [](const QString &) { return QString(); });
    QSignalSpy done(&r, &Spirit::DownloadDone);
    r.setBrickType(1);
    r.setComPort(1);
    r.OpenLink();
    r.setComPort(2);
    r.setBrickType(0);
    r.On("1");
    r.setComPort(1);
    r.Off("1");
    QCOMPARE(made[1]->journal(), (QStringList{"BrickType = 1", "ComPort = 1", "OpenLink()", "ComPort = 1", "Off(\"1\")"}));
    QCOMPARE(made[2]->journal(), (QStringList{"ComPort = 2", "BrickType = 0", "On(\"1\")"}));
    // The port-2 control took over the brick type it had not been told yet.
    QCOMPARE(made[2]->BrickType(), 0);
    QCOMPARE(made[1]->BrickType(), 0);
    emit made[2]->DownloadDone(0, 3);
    QCOMPARE(done.count(), 1);
}

void tst_Spirit::portTarget_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::newRow("unset") << "" << int(PortTarget::Kind::Virtual) << "";
    QTest::newRow("virtual") << "virtual" << int(PortTarget::Kind::Virtual) << "";
    QTest::newRow("trace stdout") << "trace:-" << int(PortTarget::Kind::Trace) << "-";
    QTest::newRow("trace file") << "trace:/tmp/t.txt" << int(PortTarget::Kind::Trace) << "/tmp/t.txt";
    QTest::newRow("serial") << "/dev/ttyUSB0" << int(PortTarget::Kind::Device) << "/dev/ttyUSB0";
    QTest::newRow("usb tower") << "usb:/tmp/usbtower" << int(PortTarget::Kind::Device) << "usb:/tmp/usbtower";
}

void tst_Spirit::portTarget()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, path);
    const PortTarget t = tarvex::portTarget(3, [&](const QString &name) {
        return name == "TARVEX_COM3" ? text : QString("wrong");
    });
    QCOMPARE(int(t.kind), kind);
    QCOMPARE(t.path, path);
}

void tst_Spirit::traceFileUnwritableFails()
{
    BrickBackends backends;
    auto s = backends.make(1, PortTarget{PortTarget::Kind::Trace, "/nonexistent-dir/trace.txt"});
    QVERIFY(!s->OpenLink());
    QCOMPARE(s->error(), SpiritError::FileError);
    QVERIFY(s->errorString().contains("/nonexistent-dir/trace.txt"));
}

QTEST_GUILESS_MAIN(tst_Spirit)
#include "tst_spirit.moc"
