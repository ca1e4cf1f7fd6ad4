#include "interpreter/operands.h"
#include "interpreter/scriptwords.h"

#include <QTest>

using namespace tarvex;

/** Cutting a line into its words, and reading the words as operands. */
class tst_ScriptWords : public QObject {
    Q_OBJECT
private slots:
    void words_data();
    void words();
    void replaceAll_data();
    void replaceAll();
    void numbers_data();
    void numbers();
    void outputList_data();
    void outputList();
};

void tst_ScriptWords::words_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("normalised");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QStringList>("operands");
    QTest::addColumn<QString>("rest"); // what is left after the listed operands

    // The worked examples.
    QTest::newRow("blank form") << "SetVar 1 CON 5" << "setvar 1 con 5" << "setvar" << QStringList{"1", "con", "5"} << "";
    QTest::newRow("dot, commas, comment") << ".SetVar 1, CON, 5 ' start value" << "setvar 1,con,5 " << "setvar"
                                          << QStringList{"1", "con", "5"} << "";
    QTest::newRow("call form") << "setvar(1, con, 5)" << "setvar(1,con,5)" << "setvar" << QStringList{"1", "con", "5"}
                               << "";
    QTest::newRow("ampersand") << ".On MOTOR_A & MOTOR_C" << "on motor_a&motor_c" << "on"
                               << QStringList{"motor_a&motor_c"} << "";
    QTest::newRow("if call form") << "If(VAR, 1, GT, CON, 0)" << "if(var,1,gt,con,0)" << "if"
                                  << QStringList{"var", "1", "gt", "con", "0"} << "";
    QTest::newRow("comment only") << "' only a comment" << "" << "" << QStringList{} << "";

    // Lines that give no command word.
    QTest::newRow("empty") << "" << "" << "" << QStringList{} << "";
    QTest::newRow("blanks") << "    " << "" << "" << QStringList{} << "";
    QTest::newRow("blank after dot") << ". setvar 1 con 5" << " setvar 1 con 5" << "" << QStringList{}
                                     << "setvar 1 con 5";
    QTest::newRow("tab then blanks") << "\t  setvar 1 con 5" << "  setvar 1 con 5" << "" << QStringList{}
                                     << " setvar 1 con 5";
    QTest::newRow("parenthesis first") << "(1)" << "(1)" << "" << QStringList{} << "1)";

    // The quirks.
    QTest::newRow("tabs deleted") << "wait\tcon\t100" << "waitcon100" << "waitcon100" << QStringList{} << "";
    QTest::newRow("parenthesis ends the word") << "setvar 1 con (5)" << "setvar 1 con(5)" << "setvar 1 con"
                                               << QStringList{"5"} << "";
    QTest::newRow("comma ends the operand") << "setvar 1 con,5" << "setvar 1 con,5" << "setvar"
                                            << QStringList{"1 con", "5"} << "";
    QTest::newRow("two blanks, empty operand") << "setvar  1 con 5" << "setvar  1 con 5" << "setvar"
                                               << QStringList{"", "1", "con"} << "5";
    QTest::newRow("call form needs commas") << "setvar(1 con 5)" << "setvar(1 con 5)" << "setvar"
                                            << QStringList{"1 con 5"} << "";
    QTest::newRow("blank before comma stays") << "setvar 1 ,con,5" << "setvar 1 ,con,5" << "setvar"
                                              << QStringList{"1 ", "con", "5"} << "";
    QTest::newRow("after the parenthesis") << "setvar(1,con,5) more words" << "setvar(1,con,5) more words"
                                           << "setvar" << QStringList{"1", "con", "5"} << " more words";
    QTest::newRow("case") << "ON Motor_A" << "on motor_a" << "on" << QStringList{"motor_a"} << "";
    QTest::newRow("quotes deleted, apostrophe inside") << "On \"it's\" 1" << "on it" << "on" << QStringList{"it"}
                                                       << "";
    QTest::newRow("blank runs around ampersand") << "on a   &  c" << "on a &c" << "on" << QStringList{"a", "&c"}
                                                 << "";
    QTest::newRow("ampersand blank one side") << "on a &c" << "on a &c" << "on" << QStringList{"a", "&c"} << "";
    QTest::newRow("blank runs after comma") << "drive 1,    2" << "drive 1,2" << "drive" << QStringList{"1", "2"}
                                            << "";
    QTest::newRow("blank runs before parenthesis") << "drive   (1,2)" << "drive(1,2)" << "drive"
                                                   << QStringList{"1", "2"} << "";
    QTest::newRow("one dot only") << "..on 0" << ".on 0" << ".on" << QStringList{"0"} << "";
    QTest::newRow("tab protects trailing blank") << "on 0 \t" << "on 0 " << "on" << QStringList{"0"} << "";
    QTest::newRow("trailing blank removed before tab goes") << "on 0\t " << "on 0" << "on" << QStringList{"0"}
                                                            << "";
    QTest::newRow("line feed is a character") << "on 0\nsetvar 1" << "on 0\nsetvar 1" << "on"
                                              << QStringList{"0\nsetvar"} << "1";
    QTest::newRow("missing operand") << "on" << "on" << "on" << QStringList{""} << "";
}

void tst_ScriptWords::words()
{
    QFETCH(QString, line);
    QFETCH(QString, normalised);
    QFETCH(QString, word);
    QFETCH(QStringList, operands);
    QFETCH(QString, rest);

    NormaliseLine(line);
    QCOMPARE(line, normalised);
    QCOMPARE(TakeCommandWord(line), word);
    QStringList taken;
    for (qsizetype i = 0; i < operands.size(); ++i)
        taken << TakeOperand(line);
    QCOMPARE(taken, operands);
    QCOMPARE(line, rest);
}

void tst_ScriptWords::replaceAll_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("result");
    QTest::newRow("brought about by a replacement") << "a,   b" << ", " << "," << "a,b";
    QTest::newRow("both sides as long as each has one") << "a   &  b" << " & " << "&" << "a &b";
    QTest::newRow("case-insensitive") << "xMOTOR_Ay" << "motor_a" << "0" << "x0y";
    QTest::newRow("nothing found") << "abc" << "d" << "" << "abc";
    QTest::newRow("replacement holds the find") << "aa" << "a" << "ab" << "abab";
    QTest::newRow("empty find") << "abc" << "" << "x" << "abc";
}

void tst_ScriptWords::replaceAll()
{
    QFETCH(QString, text);
    QFETCH(QString, find);
    QFETCH(QString, replacement);
    QFETCH(QString, result);
    ReplaceAll(text, find, replacement);
    QCOMPARE(text, result);
}

void tst_ScriptWords::numbers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("error"); // NumberError
    QTest::addColumn<int>("value");

    const int ok = int(NumberError::None);
    const int missing = int(NumberError::Missing);
    const int nan = int(NumberError::NotANumber);
    const int range = int(NumberError::OutOfRange);

    QTest::newRow("strict plain") << "strict" << "5" << ok << 5;
    QTest::newRow("strict blanks around") << "strict" << "  5 " << ok << 5;
    QTest::newRow("strict signs") << "strict" << "-5" << ok << -5;
    QTest::newRow("strict plus") << "strict" << "+5" << ok << 5;
    QTest::newRow("strict leading zeros") << "strict" << "0012" << ok << 12;
    QTest::newRow("strict 2.5 to even") << "strict" << "2.5" << ok << 2;
    QTest::newRow("strict 3.5 to even") << "strict" << "3.5" << ok << 4;
    QTest::newRow("strict -2.5 to even") << "strict" << "-2.5" << ok << -2;
    QTest::newRow("strict -3.5 to even") << "strict" << "-3.5" << ok << -4;
    QTest::newRow("strict just above half") << "strict" << "2.5000001" << ok << 3;
    QTest::newRow("strict below half") << "strict" << "2.4999" << ok << 2;
    QTest::newRow("strict negative zero") << "strict" << "-0.4" << ok << 0;
    QTest::newRow("strict top") << "strict" << "32767" << ok << 32767;
    QTest::newRow("strict bottom") << "strict" << "-32768" << ok << -32768;
    QTest::newRow("strict above top") << "strict" << "32768" << range << 0;
    QTest::newRow("strict below bottom") << "strict" << "-32769" << range << 0;
    QTest::newRow("strict rounds over the top") << "strict" << "32767.5" << range << 0;
    QTest::newRow("strict rounds to the bottom") << "strict" << "-32768.5" << ok << -32768;
    QTest::newRow("strict huge") << "strict" << "123456789012345678901234567890" << range << 0;
    QTest::newRow("strict empty") << "strict" << "" << missing << 0;
    QTest::newRow("strict blanks only") << "strict" << "   " << missing << 0;
    QTest::newRow("strict letters") << "strict" << "touch" << nan << 0;
    QTest::newRow("strict trailing letters") << "strict" << "5x" << nan << 0;
    QTest::newRow("strict exponent") << "strict" << "1e3" << nan << 0;
    QTest::newRow("strict hexadecimal") << "strict" << "0x10" << nan << 0;
    QTest::newRow("strict two numbers") << "strict" << "1 2" << nan << 0;
    QTest::newRow("strict sign apart") << "strict" << "- 5" << nan << 0;
    QTest::newRow("strict dot without fraction") << "strict" << "5." << nan << 0;
    QTest::newRow("strict fraction without digits before") << "strict" << ".5" << nan << 0;
    QTest::newRow("strict two dots") << "strict" << "1.2.3" << nan << 0;

    QTest::newRow("source by name") << "source" << "con" << ok << 2;
    QTest::newRow("source by code") << "source" << "2" << ok << 2;
    QTest::newRow("source sensor") << "source" << "sensor" << ok << 9;
    QTest::newRow("source misspelt") << "source" << "cons" << nan << 0;
    QTest::newRow("source name with a blank") << "source" << "con " << nan << 0;
    QTest::newRow("source upper case is no name") << "source" << "CON" << nan << 0;
    const QList<std::pair<const char *, int>> names = {
        {"variable", 0}, {"var", 0},      {"timer", 1},    {"number", 2},      {"con", 2},     {"outputport", 3},
        {"motsta", 3},   {"random", 4},   {"ran", 4},      {"tacc", 5},        {"tacs", 6},    {"motcur", 7},
        {"keys", 8},     {"sensor", 9},   {"senval", 9},   {"sentype", 10},    {"senmode", 11}, {"sensor_raw", 12},
        {"senraw", 12},  {"bool", 13},    {"minutes", 14}, {"watch", 14},      {"inmessage", 15}, {"pbmess", 15},
    };
    for (const auto &[name, code] : names)
        QTest::addRow("source name %s", name) << "source" << name << ok << code;

    QTest::newRow("relation gt") << "relation" << "gt" << ok << 0;
    QTest::newRow("relation greater_than") << "relation" << "greater_than" << ok << 0;
    QTest::newRow("relation lt") << "relation" << "lt" << ok << 1;
    QTest::newRow("relation less_than") << "relation" << "less_than" << ok << 1;
    QTest::newRow("relation eq") << "relation" << "eq" << ok << 2;
    QTest::newRow("relation equal_to") << "relation" << "equal_to" << ok << 2;
    QTest::newRow("relation ne") << "relation" << "ne" << ok << 3;
    QTest::newRow("relation not_equal_to") << "relation" << "not_equal_to" << ok << 3;
    QTest::newRow("relation by code") << "relation" << "3" << ok << 3;
    QTest::newRow("relation sign") << "relation" << ">" << nan << 0;

    QTest::newRow("lenient unit after") << "lenient" << "440hz" << ok << 440;
    QTest::newRow("lenient no number") << "lenient" << "x" << ok << 0;
    QTest::newRow("lenient empty") << "lenient" << "" << ok << 0;
    QTest::newRow("lenient 440.5 to even") << "lenient" << "440.5" << ok << 440;
    QTest::newRow("lenient 441.5 to even") << "lenient" << "441.5" << ok << 442;
    QTest::newRow("lenient negative") << "lenient" << "-5abc" << ok << -5;
    QTest::newRow("lenient two dots") << "lenient" << "12.5.3" << ok << 12;
    QTest::newRow("lenient dot without fraction") << "lenient" << "5." << ok << 5;
    QTest::newRow("lenient leading blanks") << "lenient" << "  7" << ok << 7;
    QTest::newRow("lenient out of range") << "lenient" << "40000hz" << range << 0;
}

void tst_ScriptWords::numbers()
{
    QFETCH(QString, kind);
    QFETCH(QString, word);
    QFETCH(int, error);
    QFETCH(int, value);

    NumberReading reading;
    if (kind == QLatin1String("strict"))
        reading = StrictNumber(word);
    else if (kind == QLatin1String("source"))
        reading = ReadSource(word);
    else if (kind == QLatin1String("relation"))
        reading = ReadRelation(word);
    else
        reading = LenientNumber(word);
    QCOMPARE(int(reading.error), error);
    if (reading.ok())
        QCOMPARE(int(reading.value), value);
}

void tst_ScriptWords::outputList_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("list");
    QTest::newRow("two motors") << "motor_a&motor_c" << "02";
    QTest::newRow("output name") << "output_b" << "1";
    QTest::newRow("digits joined") << "0&1&2" << "012";
    QTest::newRow("digits") << "012" << "012";
    QTest::newRow("first occurrence only") << "motor_a&motor_a" << "0motor_a";
    QTest::newRow("blanks removed") << "motor_a motor_c" << "02";
    QTest::newRow("mixed names") << "motor_c&output_a" << "20";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("unchecked") << "abc" << "abc";
}

void tst_ScriptWords::outputList()
{
    QFETCH(QString, word);
    QFETCH(QString, list);
    QCOMPARE(OutputList(word), list);
}

QTEST_GUILESS_MAIN(tst_ScriptWords)
#include "tst_scriptwords.moc"
