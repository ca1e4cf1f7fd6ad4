#include "brick/protocol/srecord.h"

#include <QTest>

using namespace tarvex;

Q_DECLARE_METATYPE(tarvex::SRecordError)

namespace {

/** One record line with its count and checksum worked out. */
QByteArray record(char type, int address, int addressBytes, const QByteArray &data)
{
    QByteArray bytes;
    bytes.append(char(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        bytes.append(char((address >> (8 * i)) & 0xFF));
    bytes += data;
    quint8 sum = 0;
    for (const char b : std::as_const(bytes))
        sum = quint8(sum + quint8(b));
    bytes.append(char(0xFF - sum));
    return QByteArray("S") + type + bytes.toHex().toUpper() + "\r\n";
}

QByteArray s1(int address, const QByteArray &data) { return record('1', address, 2, data); }
QByteArray s9(int address) { return record('9', address, 2, {}); }
QByteArray s0(const QByteArray &text) { return record('0', 0, 2, text); }

QByteArray pattern(int size, int seed = 1)
{
    QByteArray out;
    for (int i = 0; i < size; ++i)
        out.append(char((i * 7 + seed) & 0xFF));
    return out;
}

/** Data in 32-byte records from `address`. */
QByteArray records(int address, const QByteArray &data)
{
    QByteArray out;
    for (int i = 0; i < data.size(); i += 32)
        out += s1(address + i, data.mid(i, 32));
    return out;
}

} // namespace

class tst_SRecord : public QObject {
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void rejects_data();
    void rejects();
    void checksumWindow();
    void missingFile();
};

void tst_SRecord::reads_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("start");
    const QByteArray p600 = pattern(600);
    QTest::newRow("plain") << (s0("synthetic") + records(0x8000, p600) + s9(0x8000)) << p600 << 0x8000;
    QByteArray lf = s0("synthetic") + "\r\n\r\n" + records(0x8000, p600) + s9(0x8000);
    lf.replace("\r\n", "\n");
    QTest::newRow("LF line ends and blank lines") << lf << p600 << 0x8000;
    QTest::newRow("zeros stripped after the padded header")
        << (s0("?LIB_VERSION_L00") + records(0x8000, pattern(300) + QByteArray(200, '\0')) + s9(0x8000)) << pattern(300)
        << 0x8000;
    QTest::newRow("zeros kept after another header")
        << (s0("firm") + records(0x8000, pattern(300) + QByteArray(40, '\0')) + s9(0x8000))
        << (pattern(300) + QByteArray(40, '\0')) << 0x8000;
    QTest::newRow("small hole filled with zeros") << (s1(0x8000, pattern(16)) + s1(0x8020, pattern(16, 5)) + s9(0x8000))
                                                  << (pattern(16) + QByteArray(16, '\0') + pattern(16, 5)) << 0x8000;
    QTest::newRow("two segments packed together")
        << (records(0x8000, pattern(300)) + records(0x9000, pattern(100, 3)) + s9(0x8000))
        << (pattern(300) + pattern(100, 3)) << 0x8000;
    QTest::newRow("records out of order") << (s1(0x8010, pattern(16, 2)) + s1(0x8000, pattern(16)) + s9(0x8000))
                                          << (pattern(16) + pattern(16, 2)) << 0x8000;
    QTest::newRow("no entry record starts at the data") << s1(0x8100, pattern(8)) << pattern(8) << 0x8100;
}

void tst_SRecord::reads()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, image);
    QFETCH(int, start);
    const SRecordResult r = SRecordReader::parse(file);
    QVERIFY2(r.ok(), qPrintable(r.errorString));
    QCOMPARE(r.image.data.toHex(), image.toHex());
    QCOMPARE(int(r.image.startAddress), start);
}

void tst_SRecord::rejects_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<SRecordError>("error");
    QTest::addColumn<int>("line");
    QByteArray badSum = s1(0x8000, pattern(16));
    badSum[badSum.size() - 3] = badSum.at(badSum.size() - 3) == '0' ? '1' : '0';
    QTest::newRow("record checksum") << (s0("x") + badSum) << SRecordError::BadChecksum << 2;
    QTest::newRow("not a record") << (s0("x") + "hello\r\n") << SRecordError::BadRecord << 2;
    QTest::newRow("count wrong") << QByteArray("S1058000AA\r\n") << SRecordError::BadRecord << 1;
    QTest::newRow("below the firmware area") << s1(0x7FF0, pattern(16)) << SRecordError::AddressOutOfRange << 1;
    QTest::newRow("24-bit data") << record('2', 0x8000, 3, pattern(4)) << SRecordError::BadRecord << 1;
    QTest::newRow("S4 record") << record('4', 0, 2, {}) << SRecordError::BadRecord << 1;
    QTest::newRow("three segments")
        << (s1(0x8000, pattern(8)) + s1(0x9000, pattern(8)) + s1(0xA000, pattern(8))) << SRecordError::TooManySegments << 0;
    QTest::newRow("overlap") << (s1(0x8000, pattern(16)) + s1(0x8008, pattern(16))) << SRecordError::BadRecord << 0;
    QTest::newRow("no data") << (s0("x") + s9(0x8000)) << SRecordError::NoData << 0;
}

void tst_SRecord::rejects()
{
    QFETCH(QByteArray, file);
    QFETCH(SRecordError, error);
    QFETCH(int, line);
    const SRecordResult r = SRecordReader::parse(file);
    QCOMPARE(r.error, error);
    QCOMPARE(r.line, line);
    QVERIFY(!r.errorString.isEmpty());
}

// 20000 bytes from 0x8000 reach past 0xCC00: only the first 0x4C00 bytes count.
void tst_SRecord::checksumWindow()
{
    const QByteArray data = pattern(20000);
    const SRecordResult r = SRecordReader::parse(records(0x8000, data) + s9(0x8000));
    QVERIFY(r.ok());
    quint16 inside = 0;
    for (int i = 0; i < 0x4C00; ++i)
        inside = quint16(inside + quint8(data.at(i)));
    QCOMPARE(r.image.checksum(), inside);
    const SRecordResult small = SRecordReader::parse(s1(0x8000, QByteArray::fromHex("0102FF")));
    QCOMPARE(small.image.checksum(), quint16(0x0102));
}

void tst_SRecord::missingFile()
{
    const SRecordResult r = SRecordReader::readFile(QStringLiteral("/nonexistent/Firm0309.lgo"));
    QCOMPARE(r.error, SRecordError::CannotRead);
    QVERIFY(r.errorString.contains(QLatin1String("Firm0309.lgo")));
}

QTEST_GUILESS_MAIN(tst_SRecord)
#include "tst_srecord.moc"
