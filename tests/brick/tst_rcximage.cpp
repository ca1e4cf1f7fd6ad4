// The program image reader on the compiler's own output (nqc -O, kept in tests/data/nqc beside
// the sources they were compiled from) and on damaged copies of it.

#include "brick/protocol/rcximage.h"
#include "download/nqcprogram.h"
#include "rcximages.h"

#include <QFile>
#include <QTest>

using namespace tarvex;

namespace {

QByteArray dataFile(const QString &name)
{
    // Reads from the directory named by TARVEX_TEST_DATA, under nqc/. A missing or unreadable file
    // gives an empty array, which the callers check for.
    QFile f(qEnvironmentVariable("TARVEX_TEST_DATA") + QStringLiteral("/nqc/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/** The image's chunks as "task 0 main 40" words, in file order. */
QStringList chunkWords(const RcxImage &image)
{
    QStringList words;
    for (const RcxChunk &c : image.chunks) {
        // Indexed by the chunk type's integer value, in the order task, sub, sound, animation.
        const char *type[] = {"task", "sub", "sound", "animation"};
        // Example: a task numbered 0 named main with 40 bytes becomes "task 0 main 40".
        words << QStringLiteral("%1 %2 %3 %4").arg(QLatin1String(type[int(c.type)])).arg(c.number).arg(c.name).arg(c.data.size());
    }
    return words;
}

} // namespace

class tst_RcxImage : public QObject {
    Q_OBJECT
private slots:
    void readsCompilerOutput_data();
    void readsCompilerOutput();
    void refusesDamaged_data();
    void refusesDamaged();
    void brickTakes_data();
    void brickTakes();
    void listingReadsOurDisassembler();
};

void tst_RcxImage::readsCompilerOutput_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("target");
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("firstBytes"); // of the first chunk, hex
    QTest::addColumn<QString>("variables");  // names of var0, var1, ...

    // Chunks are listed in file order, so the sub comes before the tasks here. The variable names
    // are read as var0, var1 and so on until the first empty name.
    QTest::newRow("RCX: two tasks and a sub") << "tasks.rcx" << int(RcxTarget::Rcx)
                                              << QStringList{"sub 0 beep 2", "task 0 main 40", "task 1 other 14"}
                                              << "5103" << "count product done";
    QTest::newRow("RCX 2.0: counted loop, user display")
        << "rcx2.rcx" << int(RcxTarget::Rcx2) << QStringList{"task 0 main 42"} << "13070207e187" << "total i";
    QTest::newRow("CyberMaster: drive motors and a sub")
        << "cybermaster.rcx" << int(RcxTarget::CyberMaster) << QStringList{"sub 0 stopAll 2", "task 0 main 24"}
        << "2143" << "speed";
    QTest::newRow("Spybotics: a sound and an animation")
        << "spybotics-sound.rcx" << int(RcxTarget::Spybotics)
        << QStringList{"task 8 main 13", "sound 64 chirp 5", "animation 8 blink 4"} << "13070207e187" << "v";
    QTest::newRow("200 bytes: four tasks, two subs")
        << "program200.rcx" << int(RcxTarget::Rcx)
        << QStringList{"sub 0 addUp 10", "sub 1 scale 27", "task 0 main 36", "task 1 second 31", "task 2 third 74",
                       "task 3 fourth 26"}
        << "2400" << "a b c d e f";
}

void tst_RcxImage::readsCompilerOutput()
{
    QFETCH(QString, file);
    QFETCH(int, target);
    QFETCH(QStringList, chunks);
    QFETCH(QString, firstBytes);
    QFETCH(QString, variables);
    const QByteArray bytes = dataFile(file);
    QVERIFY(!bytes.isEmpty());
    // Every row must parse without error, with the target, chunks, leading bytes and variable
    // names exactly as listed.
    const RcxImageResult r = RcxImageReader::parse(bytes);
    QVERIFY2(r.ok(), qPrintable(r.errorString));
    QCOMPARE(int(r.image.target), target);
    QCOMPARE(chunkWords(r.image), chunks);
    QVERIFY(r.image.chunks.first().data.toHex().startsWith(firstBytes.toLatin1()));
    QStringList names;
    // Names are collected until variableName returns an empty string, so the list ends at the
    // first unnamed index.
    for (int n = 0; !r.image.variableName(n).isEmpty(); ++n)
        names << r.image.variableName(n);
    QCOMPARE(names.join(u' '), variables);
    // Written out again in the same layout, it is the compiler's file byte for byte.
    QCOMPARE(test::rcxImageBytes(r.image), bytes);
}

void tst_RcxImage::refusesDamaged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("says");

    const QByteArray good = dataFile(QStringLiteral("tasks.rcx"));
    // Copies the good file and overwrites a single byte, so each row damages exactly one field and
    // leaves the rest as nqc wrote it.
    const auto with = [&good](int at, char byte) {
        QByteArray b = good;
        b[at] = byte;
        return b;
    };
    const int damaged = int(RcxImageError::Damaged);
    // An empty input and a text script are both NotAnImage rather than Damaged. So is a file whose
    // format word has been changed. Everything else is Damaged.
    QTest::newRow("empty") << QByteArray() << int(RcxImageError::NotAnImage) << "does not begin with \"RCXI\"";
    QTest::newRow("a script") << QByteArray("PlaySystemSound 1\r\n") << int(RcxImageError::NotAnImage) << "RCXI";
    // The header is 12 bytes, so 9 bytes stop inside it.
    QTest::newRow("header cut short") << good.left(9) << damaged << "header is cut short (9 of 12 bytes)";
    QTest::newRow("other format version") << with(4, '\x03') << int(RcxImageError::NotAnImage) << "0x0103";
    // Byte 10 holds the target, and 9 is not one of the known targets.
    QTest::newRow("unknown target") << with(10, '\x09') << damaged << "target byte 9";
    QTest::newRow("cut inside a task") << good.left(40) << damaged << "task 0 should hold 40 bytes, but the file ends after 16";
    // Cutting at 16, 20 and 40 bytes lands after a chunk's head, between chunks, and inside task
    // 0's 40 bytes.
    QTest::newRow("cut before a chunk") << good.left(20) << damaged << "ends before chunk 2 of 3";
    QTest::newRow("cut after a chunk's head") << good.left(16) << damaged << "sub 0 should hold 2 bytes, but the file ends after 0";
    QTest::newRow("cut inside the symbols") << good.left(good.size() - 1) << damaged << "symbol 6 of 6 is cut short";
    // An empty `says` is contained in any message, so this row checks only the error kind.
    QTest::newRow("one chunk too many counted") << with(6, '\x04') << damaged << "";
    // Byte 0x41 holds a task number in this file, so 10 is out of range and 0 duplicates the task
    // already there.
    QTest::newRow("task number the RCX has not") << with(0x41, '\x0A') << damaged << "the RCX has no task 10";
    QTest::newRow("sub number the RCX has not") << with(13, '\x08') << damaged << "the RCX has no sub 8";
    QTest::newRow("the same task twice") << with(0x41, '\x00') << damaged << "it holds task 0 twice";
    // Byte 12 is the first chunk's type and byte 13 its number.
    QTest::newRow("unknown chunk type") << with(12, '\x07') << damaged << "chunk 1 has the unknown type 7";
    QTest::newRow("bytes after the symbols") << good + QByteArray("\0\0", 2) << damaged << "2 bytes follow its last symbol";
    QTest::newRow("symbol without its zero") << with(good.size() - 1, 'z') << damaged << "symbol 6 of 6";
    // Task number 4 is also used with the target byte set to CyberMaster, so the CyberMaster's own
    // limit produces the refusal.
    QTest::newRow("CyberMaster task 4") << [&] {
        QByteArray b = with(0x41, '\x04');
        b[10] = char(RcxTarget::CyberMaster);
        return b;
    }() << damaged << "the CyberMaster has no task 4 (it holds 4 tasks and 4 subs)";
}

void tst_RcxImage::refusesDamaged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, error);
    QFETCH(QString, says);
    const RcxImageResult r = RcxImageReader::parse(bytes);
    // Every row must fail with the listed kind, and its message must contain the listed text.
    QVERIFY(!r.ok());
    QCOMPARE(int(r.error), error);
    QVERIFY2(r.errorString.contains(says), qPrintable(r.errorString));
    // A failed parse may still carry chunks, but only together with an error kind other than None.
    QVERIFY(r.image.chunks.isEmpty() || error != int(RcxImageError::None));
}

void tst_RcxImage::brickTakes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("brickType");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("says"); // empty: taken

    // From the row names, brickType 1 is an RCX and 0 a CyberMaster. The CyberMaster rows give no
    // firmware version.
    QTest::newRow("RCX program, firmware 3.09") << "tasks.rcx" << 1 << "3.09" << "";
    QTest::newRow("RCX program, firmware 3.28") << "tasks.rcx" << 1 << "3.28" << "";
    QTest::newRow("RCX 2.0 program, firmware 3.28") << "rcx2.rcx" << 1 << "3.28" << "";
    QTest::newRow("RCX 2.0 program, firmware 3.09") << "rcx2.rcx" << 1 << "3.09" << "the brick runs the 1.0 firmware";
    QTest::newRow("CyberMaster program, CyberMaster") << "cybermaster.rcx" << 0 << "" << "";
    QTest::newRow("CyberMaster program, RCX") << "cybermaster.rcx" << 1 << "3.28" << "but the brick is an RCX";
    QTest::newRow("RCX program, CyberMaster") << "tasks.rcx" << 0 << "" << "but the brick is a CyberMaster";
    QTest::newRow("Spybotics sounds") << "spybotics-sound.rcx" << 1 << "3.28" << "compiled for the Spybotics";
}

void tst_RcxImage::brickTakes()
{
    QFETCH(QString, file);
    QFETCH(int, brickType);
    QFETCH(QString, firmware);
    QFETCH(QString, says);
    const RcxImageResult r = RcxImageReader::parse(dataFile(file));
    QVERIFY(r.ok());
    // An empty reason means the brick takes the image. Otherwise the reason must contain the row's
    // text.
    const QString why = imageMismatch(r.image, targetForBrick(brickType, firmware));
    if (says.isEmpty())
        QVERIFY2(why.isEmpty(), qPrintable(why));
    else
        QVERIFY2(why.contains(says), qPrintable(why));
}

void tst_RcxImage::listingReadsOurDisassembler()
{
    const RcxImageResult r = RcxImageReader::parse(dataFile(QStringLiteral("tasks.rcx")));
    QVERIFY(r.ok());
    // The listing comes from the image alone, without nqc.
    const QString listing = programListing(r.image);
    // Tasks before subs, each under its heading, branch targets as addresses in the task.
    QVERIFY2(listing.contains(QLatin1String("Variables: var0 count, var1 product, var2 done")), qPrintable(listing));
    // Each heading must be followed by the first instruction at address 000, except task 1, which
    // is matched by its heading only.
    const qsizetype main = listing.indexOf(QLatin1String("*** task 0 main, 40 bytes\n000 "));
    const qsizetype other = listing.indexOf(QLatin1String("*** task 1 other, 14 bytes\n"));
    const qsizetype beep = listing.indexOf(QLatin1String("*** sub 0 beep, 2 bytes\n000 "));
    // The positions prove the order: main after the start, other after main, and the sub after
    // both tasks.
    QVERIFY2(main > 0 && other > main && beep > other, qPrintable(listing));
    QVERIFY2(listing.contains(QLatin1String("\n011 jump 018\n")), qPrintable(listing));
    QVERIFY2(listing.contains(QLatin1String("\n026 setvar var1, var0           ; var1 product, var0 count\n")),
             qPrintable(listing));
    const QString source = QString::fromLatin1(dataFile(QStringLiteral("tasks.nqc")));
    QCOMPARE(definitionLine(source, r.image.chunks.at(0)), 5); // sub beep()
    QCOMPARE(definitionLine(source, r.image.chunks.at(2)), 21); // task other()
}

QTEST_GUILESS_MAIN(tst_RcxImage)
#include "tst_rcximage.moc"
