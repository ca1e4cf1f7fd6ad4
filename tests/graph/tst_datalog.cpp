// Taking the brick's upload-datalog replies apart, and the datalog as CSV and as a table.

#include "datalogentry.h"
#include "graph/datalogtablemodel.h"

#include <QTest>

using namespace tarvex;
using namespace datalogtest;
using datalog::Entry;

// Each `_data` function fills a table of rows, and QtTest runs the slot of the same name once per
// row, reading its columns with QFETCH.
class tst_Datalog : public QObject {
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void decodeRejects_data();
    void decodeRejects();
    void csvText();
    void tableModel();
};

void tst_Datalog::decode_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("length"); // -1: the reply did not hold the size entry
    QTest::addColumn<QList<Entry>>("entries");

    // The size entry as a brick answers `A4 00 00 01 00` for a log of five values.
    QTest::newRow("ff 06 00: size entry, five values") << QByteArray::fromHex("ff0600") << 0 << 5 << QList<Entry>{};
    // Rows with first 0 read the leading triple as the size entry: its little-endian word, less
    // one, is the length, so `06 00` gives 5, `01 00` gives 0, and `00 00` gives 0 as well.
    QTest::newRow("ff 01 00: size entry, empty log") << QByteArray::fromHex("ff0100") << 0 << 0 << QList<Entry>{};
    QTest::newRow("00 00 00: size entry, no log") << QByteArray::fromHex("000000") << 0 << 0 << QList<Entry>{};
    // An empty reply holds no size entry, so the length stays unset (-1 here).
    QTest::newRow("empty reply") << QByteArray() << 1 << -1 << QList<Entry>{};
    // The type byte's top three bits pick the source (00 variable, 20 timer, 40 sensor, 80 watch)
    // and its low five the number; the value is signed little-endian, so `fe ff` is -2.
    QTest::newRow("03 fe ff: variable 3 = -2") << QByteArray::fromHex("03feff") << 1 << -1
                                               << QList<Entry>{{1, kVar, 3, -2}};
    QTest::newRow("1f ff 7f: variable 31 = 32767") << QByteArray::fromHex("1fff7f") << 4 << -1
                                                   << QList<Entry>{{4, kVar, 31, 32767}};
    QTest::newRow("21 0a 00: timer 1 = 10") << QByteArray::fromHex("210a00") << 2 << -1
                                            << QList<Entry>{{2, kTimer, 1, 10}};
    QTest::newRow("42 64 00: sensor 2 = 100") << QByteArray::fromHex("426400") << 3 << -1
                                              << QList<Entry>{{3, kSensor, 2, 100}};
    QTest::newRow("80 2c 01: watch = 300") << QByteArray::fromHex("802c01") << 5 << -1
                                           << QList<Entry>{{5, kWatch, 0, 300}};
    // After the size entry the entries are numbered from 1: `40 01 00` is sensor 0 = 1 and `00 00
    // 80` is variable 0 = -32768.
    QTest::newRow("ff 03 00 40 01 00 00 00 80: size, then two values")
        << QByteArray::fromHex("ff0300400100000080") << 0 << 2
        << QList<Entry>{{1, kSensor, 0, 1}, {2, kVar, 0, -32768}};
    // Entries are numbered on from `first`, so a group starting at 11 gives 11, 12 and 13.
    QTest::newRow("a group from 11 keeps counting")
        << QByteArray::fromHex("200100200200200300") << 11 << -1
        << QList<Entry>{{11, kTimer, 0, 1}, {12, kTimer, 0, 2}, {13, kTimer, 0, 3}};
    // A type the brick does not log: kept, so that no value is lost, with its byte as number.
    QTest::newRow("63 05 00: unknown type") << QByteArray::fromHex("630500") << 1 << -1
                                            << QList<Entry>{{1, datalog::kUnknownSource, 0x63, 5}};
    // 0x81 has the watch's top bits but a nonzero number, and decodes as an unknown type.
    QTest::newRow("81 05 00: unknown type past the watch") << QByteArray::fromHex("810500") << 1 << -1
                                                           << QList<Entry>{{1, datalog::kUnknownSource, 0x81, 5}};
}

void tst_Datalog::decode()
{
    QFETCH(QByteArray, data);
    QFETCH(int, first);
    QFETCH(int, length);
    QFETCH(QList<Entry>, entries);
    datalog::Reply reply;
    QString error = QStringLiteral("stale");
    // `error` starts non-empty so that the comparison below shows that a successful decode clears
    // it.
    QVERIFY(datalog::decodeReply(data, first, reply, &error));
    QCOMPARE(error, QString());
    QCOMPARE(reply.length.value_or(-1), length);
    QCOMPARE(reply.entries, entries);
}

void tst_Datalog::decodeRejects_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("first");
    QTest::addColumn<QString>("error");
    // Entries are three bytes each, so any reply length that is not a multiple of 3 is refused.
    QTest::newRow("ff 06: cut short") << QByteArray::fromHex("ff06") << 0
                                      << "The datalog reply has 2 bytes, which is not a whole number of entries.";
    QTest::newRow("4 bytes") << QByteArray::fromHex("03feff00") << 1
                             << "The datalog reply has 4 bytes, which is not a whole number of entries.";
    QTest::newRow("negative first") << QByteArray::fromHex("03feff") << -1 << "The datalog has no entry -1.";
}

void tst_Datalog::decodeRejects()
{
    QFETCH(QByteArray, data);
    QFETCH(int, first);
    QFETCH(QString, error);
    // The reply starts out holding an entry and a length, so the checks below show that a refusal
    // empties both.
    datalog::Reply reply{{{1, kVar, 0, 0}}, 3};
    QString why;
    QVERIFY(!datalog::decodeReply(data, first, reply, &why));
    QCOMPARE(why, error);
    QVERIFY(reply.entries.isEmpty()); // nothing half-decoded is left behind
    QVERIFY(!reply.length);
}

void tst_Datalog::csvText()
{
    QCOMPARE(datalog::csvText({}), QStringLiteral("index,source,number,value\n"));
    // The source column carries the numeric source code (sensor 9, variable 0, watch 14) where the
    // table model shows a name.
    QCOMPARE(datalog::csvText({{1, kSensor, 1, 100}, {2, kVar, 31, -5}, {3, kWatch, 0, 612}}),
             QStringLiteral("index,source,number,value\n"
                            "1,9,1,100\n"
                            "2,0,31,-5\n"
                            "3,14,0,612\n"));
}

void tst_Datalog::tableModel()
{
    DatalogTableModel model;
    // Row 1 is the timer entry, so the row read below holds its four columns as text.
    model.setEntries({{1, kSensor, 1, 100}, {2, kTimer, 3, -5}, {3, datalog::kUnknownSource, 0x63, 7}});
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 4);
    QStringList heads, row;
    for (int c = 0; c < model.columnCount(); ++c) {
        heads << model.headerData(c, Qt::Horizontal).toString();
        row << model.index(1, c).data().toString();
    }
    QCOMPARE(heads, (QStringList{"Index", "Source", "Number", "Value"}));
    QCOMPARE(row, (QStringList{"2", "timer (1)", "3", "-5"}));
    // The unknown source shows as -1, with the type byte kept in the number column.
    QCOMPARE(model.index(2, DatalogTableModel::SourceColumn).data().toString(), QStringLiteral("unknown (-1)"));
    QCOMPARE(model.index(0, DatalogTableModel::SourceColumn).data().toString(), QStringLiteral("sensor (9)"));
}

// Runs the tests under a non-GUI application object.
QTEST_GUILESS_MAIN(tst_Datalog)
#include "tst_datalog.moc"
