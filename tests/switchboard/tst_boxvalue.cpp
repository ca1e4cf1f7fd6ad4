#include "switchboard/boxvalue.h"

#include <QTest>

using namespace tarvex;

class tst_BoxValue : public QObject {
    Q_OBJECT
private slots:
    void value_data();
    void value();
};

void tst_BoxValue::value_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    QTest::newRow("empty") << "" << 0;
    QTest::newRow("no number") << "abc" << 0;
    QTest::newRow("plain") << "12" << 12;
    QTest::newRow("number then text") << "12abc" << 12;
    QTest::newRow("blanks inside") << " 1 2 " << 12;
    QTest::newRow("tab and line feed") << "\t-\n3" << -3;
    QTest::newRow("carriage return is no blank") << "\r1" << 0;
    QTest::newRow("plus sign") << "+7" << 7;
    QTest::newRow("two signs") << "--1" << 0;
    QTest::newRow("2.5 to even") << "2.5" << 2;
    QTest::newRow("3.5 to even") << "3.5" << 4;
    QTest::newRow("-2.5 to even") << "-2.5" << -2;
    QTest::newRow("-3.5 to even") << "-3.5" << -4;
    QTest::newRow("0.5 to even") << "0.5" << 0;
    QTest::newRow("above the half") << "2.51" << 3;
    QTest::newRow("fraction only") << ".6" << 1;
    QTest::newRow("second point ends it") << "1.2.3" << 1;
    QTest::newRow("comma ends it") << "1,5" << 1;
    QTest::newRow("exponent") << "1e3" << 1000;
    QTest::newRow("signed exponent") << "1.5E+2" << 150;
    QTest::newRow("exponent gives a half") << "25e-1" << 2;
    QTest::newRow("D exponent") << "1D2" << 100;
    QTest::newRow("exponent without digits") << "1e" << 1;
    QTest::newRow("hexadecimal") << "&H1F" << 31;
    QTest::newRow("hexadecimal, blanks, lower case") << "& h 1f" << 31;
    QTest::newRow("hexadecimal stops at a non-digit") << "&H1G" << 1;
    QTest::newRow("hexadecimal without digits") << "&H" << 0;
    QTest::newRow("octal") << "&O17" << 15;
    QTest::newRow("octal stops at 8") << "&O18" << 1;
    QTest::newRow("ampersand alone") << "&17" << 0;
    QTest::newRow("too large") << "40000" << 32767;
    QTest::newRow("too small") << "-40000" << -32768;
    QTest::newRow("largest") << "32767.4" << 32767;
    QTest::newRow("half above the largest") << "32767.5" << 32767;
    QTest::newRow("half below the smallest") << "-32768.5" << -32768;
    QTest::newRow("hexadecimal too large") << "&HFFFF" << 32767;
    QTest::newRow("huge exponent") << "1e400" << 32767;
    QTest::newRow("huge negative exponent") << "-1e400" << -32768;
    QTest::newRow("tiny") << "1e-400" << 0;
    QTest::newRow("long fraction, large exponent") << "0.00001e400" << 32767;
    QTest::newRow("many digits") << QString(400, u'9') << 32767;
}

void tst_BoxValue::value()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(int(boxValue(text)), value);
}

QTEST_GUILESS_MAIN(tst_BoxValue)
#include "tst_boxvalue.moc"
