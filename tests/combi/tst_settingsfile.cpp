/*
 * Checks SettingsFile's byte format and error reporting, and how CombiController uses it. The file
 * named "settings" in a folder holds one 108-byte record per slot, with slot n starting at byte
 * 108 × (n − 1). Each record is 18 entries of three little-endian 16-bit fields. Tests read and
 * write raw bytes with fileBytes and writeBytes and compare them with encodeRecord, save and load.
 * A failing load reports an Error and a message, and leaves both the file and the controller's
 * table as they were.
 */
#include "combi/combicontroller.h"
#include "combi/settingsfile.h"

#include "brick/trace/recordingspirit.h"
#include "link/linksettings.h"
#include "recordingmessages.h"
#include "services/appcontext.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tarvex;

namespace {

// Three non-default entries at indices 9, 17 and 4; the bytes they occupy are listed in
// recordLayout_data.
ActionSettings mixedTable()
{
    ActionSettings t = defaultActionSettings();
    t[entryIndex(0, action::Back)] = {-1, 0, 7};
    t[entryIndex(2, action::Action2)] = {0, 0, 1};
    t[entryIndex(1, action::Front)] = {-1, -1, 3};
    return t;
}

// Returns an empty array when the file cannot be opened, so a missing file compares as empty.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// On failure, QVERIFY and QCOMPARE return from this helper, not from the calling test; the failure
// is still recorded.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

class tst_SettingsFile : public QObject {
    Q_OBJECT
private slots:
    void recordLayout_data();
    void recordLayout();
    void saveIntoEmptyFolderPadsWithZeros();
    void roundTripAndIndependentSlots();
    void loadRejects_data();
    void loadRejects();
    void unopenableFolder();
    void controllerKeepsTableOnFailure();
};

void tst_SettingsFile::recordLayout_data()
{
    QTest::addColumn<ActionSettings>("table");
    QTest::addColumn<QByteArray>("record");

    QTest::newRow("defaults: 18 x 00 00 FF FF 05 00")
        << defaultActionSettings() << QByteArray::fromHex("0000ffff0500").repeated(18);

    // Entry k = output + 3 × action lies at byte 6 k; fields isOn, forward, power.
    QByteArray mixed = QByteArray::fromHex("0000ffff0500").repeated(18);
    // The offsets are 6 × index: 54 = 6 × 9, 102 = 6 × 17 and 24 = 6 × 4.
    mixed.replace(54, 6, QByteArray::fromHex("ffff00000700"));  // Back, A: on, reverse, 7
    mixed.replace(102, 6, QByteArray::fromHex("000000000100")); // Action 2, C: off, reverse, 1
    mixed.replace(24, 6, QByteArray::fromHex("ffffffff0300"));  // Front, B: on, forward, 3
    QTest::newRow("entries in entry order, little-endian") << mixedTable() << mixed;
}

void tst_SettingsFile::recordLayout()
{
    QFETCH(ActionSettings, table);
    QFETCH(QByteArray, record);
    // Compared as spaced hex so a mismatch shows which byte differs; decoding must give back the
    // same table.
    QCOMPARE(SettingsFile::encodeRecord(table).toHex(' '), record.toHex(' '));
    QVERIFY(SettingsFile::decodeRecord(record) == table);
}

void tst_SettingsFile::saveIntoEmptyFolderPadsWithZeros()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SettingsFile file(dir.path());
    // Saving slot 3 into a folder with no file creates the file and fills slots 1 and 2 with
    // zeros.
    QVERIFY2(file.save(3, defaultActionSettings()), qPrintable(file.errorString()));

    const QByteArray bytes = fileBytes(dir.filePath("settings"));
    QCOMPARE(bytes.size(), 324);
    QCOMPARE(bytes.left(216), QByteArray(216, '\0'));
    QCOMPARE(bytes.mid(216), QByteArray::fromHex("0000ffff0500").repeated(18));

    // The records never written read as slots without a saved setting.
    QVERIFY(!file.load(1));
    // A record of all zeros reads as never saved, not as damaged, even though its powers of 0 lie
    // outside 1 to 7.
    QCOMPARE(file.error(), SettingsFile::Error::NoRecord);
    QVERIFY(file.load(3));
}

void tst_SettingsFile::roundTripAndIndependentSlots()
{
    QTemporaryDir dir;
    SettingsFile file(dir.path());
    const ActionSettings mixed = mixedTable();
    QVERIFY(file.save(1, mixed));
    QVERIFY(file.save(2, defaultActionSettings()));
    // Slots are written from 8 down to 4, so the file grows to 8 × 108 = 864 bytes with the first
    // save of the loop, and the later saves write inside it.
    for (int slot = 8; slot >= 4; --slot)
        QVERIFY(file.save(slot, defaultActionSettings()));
    const QByteArray before = fileBytes(file.filePath());
    QCOMPARE(before.size(), 8 * 108);

    // Saving slot 4 touches bytes 324 to 431 only.
    QVERIFY(file.save(4, mixed));
    const QByteArray after = fileBytes(file.filePath());
    QCOMPARE(after.size(), before.size());
    QCOMPARE(after.left(324), before.left(324));
    // Bytes from 432 on belong to slots 5 to 8 and must be unchanged.
    QCOMPARE(after.mid(432), before.mid(432));

    // load returns an optional table: empty on failure, the decoded record on success.
    const auto one = file.load(1);
    QVERIFY(one);
    QVERIFY(*one == mixed);
    const auto two = file.load(2);
    QVERIFY(two);
    QVERIFY(*two == defaultActionSettings());
    const auto four = file.load(4);
    QVERIFY(four);
    QVERIFY(*four == mixed);
}

void tst_SettingsFile::loadRejects_data()
{
    QTest::addColumn<QByteArray>("content"); // "none": no file at all
    QTest::addColumn<int>("slot");
    QTest::addColumn<SettingsFile::Error>("error");
    QTest::addColumn<QString>("message");

    const QByteArray good = QByteArray::fromHex("0000ffff0500").repeated(18);
    QByteArray power8 = good;
    // Byte 100 is the power of entry 16 (6 × 16 + 4), set to 8 in the second record.
    power8.replace(100, 2, QByteArray::fromHex("0800"));
    QByteArray power0 = good;
    // Byte 4 is the power of entry 0.
    power0.replace(4, 2, QByteArray::fromHex("0000"));

    QTest::newRow("no file") << QByteArray("none") << 1 << SettingsFile::Error::NoRecord
                             << "Setting slot 1 holds no saved setting.";
    QTest::newRow("empty file") << QByteArray() << 1 << SettingsFile::Error::NoRecord
                                << "Setting slot 1 holds no saved setting.";
    // A file of two records has no slot 3, which counts as never saved.
    QTest::newRow("beyond the end") << good + good << 3 << SettingsFile::Error::NoRecord
                                    << "Setting slot 3 holds no saved setting.";
    QTest::newRow("power 8") << good + power8 << 2 << SettingsFile::Error::Damaged
                             << "The saved setting in slot 2 is damaged (a power of 8 lies outside 1 to 7) and was "
                                "not loaded.";
    QTest::newRow("power 0") << power0 << 1 << SettingsFile::Error::Damaged
                             << "The saved setting in slot 1 is damaged (a power of 0 lies outside 1 to 7) and was "
                                "not loaded.";
    QTest::newRow("all zeros: never saved") << good + QByteArray(108, '\0') + good << 2
                                            << SettingsFile::Error::NoRecord << "Setting slot 2 holds no saved setting.";
    // Slot 2 holds only 50 of its 108 bytes, which counts as damaged rather than missing.
    QTest::newRow("cut short") << good + good.left(50) << 2 << SettingsFile::Error::Damaged
                               << "The saved setting in slot 2 is damaged (the record is cut short) and was not "
                                  "loaded.";
}

void tst_SettingsFile::loadRejects()
{
    QFETCH(QByteArray, content);
    QFETCH(int, slot);
    QFETCH(SettingsFile::Error, error);
    QFETCH(QString, message);

    QTemporaryDir dir;
    const QString path = dir.filePath("settings");
    if (content != "none")
        writeBytes(path, content);
    SettingsFile file(dir.path());
    QVERIFY(!file.load(slot));
    QCOMPARE(file.error(), error);
    QCOMPARE(file.errorString(), message);
    // A load creates the file when there is none, and never changes one that exists.
    QVERIFY(QFile::exists(path));
    QCOMPARE(fileBytes(path), content == "none" ? QByteArray() : content);
}

void tst_SettingsFile::unopenableFolder()
{
    QTemporaryDir dir;
    // A folder that does not exist makes both save and load fail to open the file, and the message
    // begins with "The settings file" and a quote mark.
    SettingsFile file(dir.filePath("no such folder"));
    QVERIFY(!file.save(1, defaultActionSettings()));
    QCOMPARE(file.error(), SettingsFile::Error::OpenFailed);
    QVERIFY(file.errorString().startsWith("The settings file \""));
    QVERIFY(!file.load(1));
    QCOMPARE(file.error(), SettingsFile::Error::OpenFailed);
}

void tst_SettingsFile::controllerKeepsTableOnFailure()
{
    QTemporaryDir dir;
    RecordingSpirit spirit;
    LinkSettings settings;
    test::RecordingMessages messages;
    AppContext ctx;
    ctx.settings = &settings;
    ctx.spirit = &spirit;
    ctx.messages = &messages;

    // A record with flags 1 and 5 (any non-zero is true) loads as -1.
    QByteArray record = QByteArray::fromHex("0000ffff0500").repeated(18);
    // Entry 0 gets isOn 1 and forward 0.
    record.replace(0, 4, QByteArray::fromHex("01000000"));
    // Entry 1 gets isOn 0 and forward 5.
    record.replace(6, 4, QByteArray::fromHex("00000500"));
    // Slot 2 is a record of zeros, and slot 3 lies beyond the end of the file.
    writeBytes(dir.filePath("settings"), record + QByteArray(108, '\0'));

    CombiController controller(ctx, dir.path());
    // Power 2 on entry 4 makes the table differ from both the defaults and every record in the
    // file.
    controller.setPower(4, 2);
    const ActionSettings edited = controller.actionSettings();

    for (int slot : {2, 3}) { // never saved (zeros), then beyond the end
        controller.setSettingSlot(slot);
        QVERIFY(!controller.load());
        QVERIFY(controller.actionSettings() == edited);
    }
    QCOMPARE(messages.texts,
             QStringList({"Setting slot 2 holds no saved setting.", "Setting slot 3 holds no saved setting."}));

    controller.setSettingSlot(1);
    QVERIFY(controller.load());
    // A load stores each non-zero flag as -1: isOn 1 and forward 5 both become -1.
    QCOMPARE(controller.actionSettings()[0], (OutputSetting{-1, 0, 5}));
    QCOMPARE(controller.actionSettings()[1], (OutputSetting{0, -1, 5}));
    // Loading sends nothing to the spirit.
    QVERIFY(spirit.journal().isEmpty());

    // The failed save adds a third message after the two load failures.
    controller.setSettingsFolder(dir.filePath("gone"));
    QVERIFY(!controller.save());
    QCOMPARE(messages.texts.size(), 3);
}

QTEST_GUILESS_MAIN(tst_SettingsFile)
#include "tst_settingsfile.moc"
