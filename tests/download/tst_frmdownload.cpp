/*
 * Drives the download window through its widgets against a recorded context: a fake control whose
 * calls land in a journal and can be made to fail, a message box recorder, an hourglass counter
 * and a manual clock at 19:55:12. Each test clicks or chooses items as a user would, then checks
 * the log text, the calls sent, the boxes shown and the settings kept. While a window is open the
 * context's downloadLog points at its log, and DownloadEvents turns the control's events into
 * lines there. Slots are zero-based in calls and settings and one-based on screen.
 */
#include "download/downloadevents.h"
#include "download/downloadsession.h"
#include "download/firmwaredownload.h"
#include "download/frmdownload.h"
#include "download/frmlisting.h"
#include "download/frmopen.h"
#include "downloadfixture.h"
#include "link/brickcall.h"
#include "services/downloadlog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QCheckBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// The log text of a freshly opened window; every expected log below starts with it unless Clear
// has run.
const QString kHeader = QStringLiteral("Log\r\n");

// Returns the lines with every entry starting with prefix removed; failuresShownOnce uses it to
// ignore the Sending status calls around guarded operations.
QStringList without(QStringList lines, const QString &prefix)
{
    lines.removeIf([&](const QString &l) { return l.startsWith(prefix); });
    return lines;
}

} // namespace

class tst_FrmDownload : public QObject {
    Q_OBJECT

private slots:
    void init();

    void opening();
    void closing();
    void slotChoice_data();
    void slotChoice();
    void holdSendsNothing_data();
    void holdSendsNothing();
    void downloadLogsThenSends_data();
    void downloadLogsThenSends();
    void interpreteLogsThenInterprets();
    void clearLog();
    void caretFollowsTheEnd();
    void eventsArriveAfterTheClick();
    void chooserShowsTheNewName();
    void nqcProgramDownloadedAndListed_data();
    void nqcProgramDownloadedAndListed();
    void runStartsTheSlot();

    void eventLines_data();
    void eventLines();
    void eventsWithoutWindow();
    void firmwareDownload_data();
    void firmwareDownload();
    void progressRowKeepsWindowSize();
    void fastChoiceRemembered();
    void unlockFailure();

    void failuresShownOnce_data();
    void failuresShownOnce();

    void scriptPath_data();
    void scriptPath();

private:
    // One folder for the whole run: init points the settings store at it before each test, so a
    // choice saved by one test is still there for the tests after it.
    QTemporaryDir m_settingsDir;
    // Looks a button up by object name; the Q_ASSERT checks that it exists only in debug builds.
    QPushButton *button(FrmDownload &frm, const char *name)
    {
        auto *b = frm.findChild<QPushButton *>(QLatin1String(name));
        Q_ASSERT(b);
        return b;
    }
    QComboBox *combo(FrmDownload &frm, const char *name)
    {
        auto *c = frm.findChild<QComboBox *>(QLatin1String(name));
        Q_ASSERT(c);
        return c;
    }
    QPlainTextEdit *textLog(FrmDownload &frm) { return frm.findChild<QPlainTextEdit *>(QStringLiteral("TextLog")); }
};

void tst_FrmDownload::init()
{
    // The log's numbers and stamps depend on the default locale, and several tests change it per
    // row, so each test starts from C.
    QLocale::setDefault(QLocale::c());
    // The window keeps its "Fast" choice in the settings store: the test's own, not the user's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    // Both formats are redirected, so the window's settings land in the temporary folder whichever
    // format it uses.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
}

void tst_FrmDownload::fastChoiceRemembered()
{
    QTemporaryDir dir;
    DownloadFixture f;
    f.settings.startDirectory = dir.path();
    // The firmware file must exist in the start folder; otherwise the click asks for another file
    // instead of sending, as firmwareDownload shows.
    QVERIFY(QFile(dir.filePath(QStringLiteral("Firm0309.lgo"))).open(QIODevice::WriteOnly));
    {
        FrmDownload frm(f.ctx, nullptr);
        auto *fast = frm.findChild<QCheckBox *>(QStringLiteral("CheckFast"));
        QVERIFY(fast);
        QVERIFY(!fast->isChecked()); // the normal download until chosen
        fast->click();
        QTest::mouseClick(button(frm, "CommandFirmware"), Qt::LeftButton);
        // With Fast checked the click sends DownloadFirmwareFast instead of DownloadFirmware,
        // still wrapped in the Sending status pair.
        QCOMPARE(f.spirit.journal(),
                 (QStringList{"Sending(true)", "DownloadFirmwareFast(\"Firm0309.lgo\")", "Sending(false)"}));
    }
    // The next window opens with the choice made, and taking it back is kept as well.
    FrmDownload again(f.ctx, nullptr);
    auto *fast = again.findChild<QCheckBox *>(QStringLiteral("CheckFast"));
    QVERIFY(fast->isChecked());
    // Unchecking here also leaves the shared settings store with Fast off for the tests that run
    // after this one.
    fast->click();
    FrmDownload third(f.ctx, nullptr);
    QVERIFY(!third.findChild<QCheckBox *>(QStringLiteral("CheckFast"))->isChecked());
}

void tst_FrmDownload::opening()
{
    DownloadFixture f;
    f.settings.scriptFileName = QStringLiteral("robot.txt");
    FrmDownload frm(f.ctx, nullptr);

    QCOMPARE(frm.windowTitle(), QStringLiteral("Download"));
    QComboBox *slot = combo(frm, "ComboSlot");
    // Five slots listed as 1 to 5 with none chosen, so the combo shows its placeholder until the
    // user picks one.
    QCOMPARE(slot->count(), 5);
    QCOMPARE(slot->itemText(0), QStringLiteral("1"));
    QCOMPARE(slot->itemText(4), QStringLiteral("5"));
    QCOMPARE(slot->currentIndex(), -1);
    QCOMPARE(slot->placeholderText(), QStringLiteral("Slot"));
    QComboBox *program = combo(frm, "ComboProgram");
    QCOMPARE(program->count(), 9);
    QCOMPARE(program->currentText(), QStringLiteral("Program 1"));
    QCOMPARE(program->itemText(8), QStringLiteral("Program 9"));
    // selectedProgram is one-based, matching the text "Program 1" of item 0.
    QCOMPARE(frm.session()->selectedProgram(), qint16(1));

    auto *name = frm.findChild<QLineEdit *>(QStringLiteral("TextFileToInterprete"));
    QCOMPARE(name->text(), QStringLiteral("robot.txt"));
    QVERIFY(name->isReadOnly());
    QVERIFY(name->alignment() & Qt::AlignRight);

    const QList<QPair<const char *, QString>> captions{
        {"CommandDownload", "Download"}, {"CommandOpen", "<"},  {"CommandInterprete", "Interprete"},
        {"CommandClear", "Clear log"},   {"CommandFirmware", "Download firmware"}, {"CommandOK", "OK"}};
    for (const auto &[objectName, caption] : captions)
        QCOMPARE(button(frm, objectName)->text(), caption);
    QVERIFY(button(frm, "CommandOK")->isDefault());
    const QList<QPair<const char *, QString>> labels{{"Label1", "Program slot"},
                                                     {"Label4", "Download from library"},
                                                     {"Label2", "Download from text file"},
                                                     {"Label3", "Log"}};
    for (const auto &[objectName, caption] : labels)
        QCOMPARE(frm.findChild<QLabel *>(QLatin1String(objectName))->text(), caption);

    // The log keeps CRLF line ends; the text edit shows plain newlines, so the same header reads
    // "Log" and a newline there.
    QCOMPARE(frm.log()->text(), kHeader);
    QCOMPARE(textLog(frm)->toPlainText(), QStringLiteral("Log\n"));
    QVERIFY(textLog(frm)->isReadOnly());
    // The open window registers its log in the shared context; closing clears it again, as the
    // closing test checks.
    QCOMPARE(f.ctx.downloadLog, frm.log());
    // Opening sends nothing.
    QVERIFY(f.spirit.journal().isEmpty());
}

void tst_FrmDownload::closing()
{
    DownloadFixture f;
    {
        FrmDownload frm(f.ctx, nullptr);
        frm.show();
        // Item 0 is slot 0; it goes into the settings at once and outlives the window.
        chooseItem(combo(frm, "ComboSlot"), 0);
        QTest::mouseClick(button(frm, "CommandOK"), Qt::LeftButton);
        QVERIFY(!frm.isVisible());
        // OK accepts the dialog and hides it; the window object lives on until its scope ends.
        QCOMPARE(frm.result(), int(QDialog::Accepted));
        // Lines that come now are dropped; the slot chosen stays.
        QCOMPARE(f.ctx.downloadLog, nullptr);
    }
    QCOMPARE(f.settings.programSlot, qint16(0));

    // A new window starts a new log, and its close box also ends it.
    FrmDownload again(f.ctx, nullptr);
    again.show();
    QCOMPARE(again.log()->text(), kHeader);
    // Closing through the close box has to unregister the log just as OK does.
    again.close();
    QCOMPARE(f.ctx.downloadLog, nullptr);
}

void tst_FrmDownload::slotChoice_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("item 1 is slot 0") << 0;
    QTest::newRow("item 5 is slot 4") << 4;
}

void tst_FrmDownload::slotChoice()
{
    QFETCH(int, index);
    DownloadFixture f;
    FrmDownload frm(f.ctx, nullptr);
    frm.show();

    chooseItem(combo(frm, "ComboSlot"), index);
    // The combo's item index is the zero-based slot: item 0 shows "1" and sends
    // SelectProgramSlot(0).
    QCOMPARE(f.settings.programSlot, qint16(index));
    // Unguarded: no status change around the call.
    QCOMPARE(f.spirit.journal(), QStringList{QStringLiteral("SelectProgramSlot(%1)").arg(index)});
    QCOMPARE(combo(frm, "ComboSlot")->currentText(), QString::number(index + 1));

    // Choosing the same item again sends again.
    chooseItem(combo(frm, "ComboSlot"), index);
    // Choosing the item already shown still sends, so the window reacts to each choice and not
    // only to a change of index.
    QCOMPARE(f.spirit.journal().size(), 2);

    QTest::mouseClick(button(frm, "CommandDownload"), Qt::LeftButton);
    // The download's header names the slot as shown, the index plus one.
    QVERIFY(frm.log()->text().endsWith(QStringLiteral(" into slot %1").arg(index + 1)));
    QVERIFY(f.messages.texts.isEmpty());
}

void tst_FrmDownload::holdSendsNothing_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("Download") << QStringLiteral("CommandDownload");
    QTest::newRow("Interprete") << QStringLiteral("CommandInterprete");
    QTest::newRow("Firmware") << QStringLiteral("CommandFirmware");
}

void tst_FrmDownload::holdSendsNothing()
{
    QFETCH(QString, which);
    DownloadFixture f;
    f.settings.holdTransmission = true;
    FrmDownload frm(f.ctx, nullptr);
    frm.show();

    // The slot chosen while held is kept, not sent.
    chooseItem(combo(frm, "ComboSlot"), 4);
    // Held: the setting changes, but the journal stays empty.
    QCOMPARE(f.settings.programSlot, qint16(4));
    // The box stays open a minute; the log line keeps the moment of the refusal.
    f.messages.onShow = [&](const QString &) { f.clock.advance(std::chrono::minutes(1)); };
    QTest::mouseClick(button(frm, which.toLatin1().constData()), Qt::LeftButton);
    // Each of the three buttons gives the same single box and an ERROR line ending in that text,
    // and sends nothing.
    QCOMPARE(f.spirit.journal(), QStringList{});
    QCOMPARE(f.messages.texts, QStringList{transmissionHeldText()});
    QVERIFY(frm.log()->text().endsWith(QStringLiteral("\r\n19:55:12 ERROR: ") + transmissionHeldText()));

    // Let go, a program goes into the slot shown: the slot chosen while held goes first.
    f.settings.holdTransmission = false;
    QTest::mouseClick(button(frm, "CommandDownload"), Qt::LeftButton);
    QTRY_VERIFY(!f.spirit.journal().isEmpty());
    QCOMPARE(f.spirit.journal().value(0), QStringLiteral("SelectProgramSlot(4)"));
    QCOMPARE(f.spirit.journal().value(1), QStringLiteral("DeleteAllTasks()"));
}

void tst_FrmDownload::downloadLogsThenSends_data()
{
    QTest::addColumn<int>("programItem"); // -1: as opened
    QTest::addColumn<QString>("line");
    // Slot 3 is the fixture's starting slot as shown; choosing a program item leaves the slot
    // alone.
    QTest::newRow("at once: program 1, start-up slot")
        << -1 << QStringLiteral("\r\n___\r\n19:55:12 Load program 1 into slot 3");
    QTest::newRow("program 9") << 8 << QStringLiteral("\r\n___\r\n19:55:12 Load program 9 into slot 3");
}

void tst_FrmDownload::downloadLogsThenSends()
{
    QFETCH(int, programItem);
    QFETCH(QString, line);
    DownloadFixture f;
    FrmDownload frm(f.ctx, nullptr);
    frm.show();
    if (programItem >= 0)
        chooseItem(combo(frm, "ComboProgram"), programItem);

    QString logWhenSending;
    // Runs on every control call: it captures the log once, at the first call, and checks that the
    // hourglass is up for each call.
    f.spirit.onCall = [&](const SpiritCall &) {
        // A default QString is null while a captured text is not, so only the first call stores
        // the log.
        if (logWhenSending.isNull())
            logWhenSending = frm.log()->text();
        QCOMPARE(f.busy.depth(), 1);
    };
    QTest::mouseClick(button(frm, "CommandDownload"), Qt::LeftButton);

    // The line is written before the first call; the whole program goes out with the hourglass.
    QCOMPARE(logWhenSending, kHeader + line);
    QCOMPARE(frm.log()->text(), kHeader + line);
    QCOMPARE(f.spirit.journal().value(0), QStringLiteral("DeleteAllTasks()"));
    QVERIFY(f.spirit.journal().contains(QStringLiteral("EndOfTask()")));
    // A library download is shown with the hourglass only, not with the Sending status pair that
    // the firmware and unlock use.
    QVERIFY(!f.spirit.journal().contains(QStringLiteral("Sending(true)")));
    // One hourglass spans every call of the program, and it is down again once the click returns.
    QCOMPARE(f.busy.started(), 1);
    QCOMPARE(f.busy.depth(), 0);
    QVERIFY(f.messages.texts.isEmpty());
}

void tst_FrmDownload::interpreteLogsThenInterprets()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile script(dir.filePath(QStringLiteral("tune.txt")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("' a tune\r\nplaysystemsound 3\r\nwobble\r\n");
    script.close();

    DownloadFixture f;
    f.settings.startDirectory = dir.path();
    f.settings.scriptFileName = QStringLiteral("tune.txt");
    FrmDownload frm(f.ctx, nullptr);
    frm.show();
    chooseItem(combo(frm, "ComboSlot"), 1);
    // Drops the SelectProgramSlot call from the slot choice so the journal holds only what the
    // script sends.
    f.spirit.journal().clear();
    f.spirit.onCall = [&](const SpiritCall &) { QCOMPARE(f.busy.depth(), 1); };

    QTest::mouseClick(button(frm, "CommandInterprete"), Qt::LeftButton);
    // Only the known command goes out; the unknown one gets a log line and one box with the same
    // text.
    QCOMPARE(f.spirit.journal(), QStringList{QStringLiteral("PlaySystemSound(3)")});
    // Item 1 chose slot index 1, so the header says slot 2.
    QCOMPARE(frm.log()->text(),
             kHeader + QStringLiteral("\r\n___\r\n19:55:12 Interprete file tune.txt with immediate download into slot 2")
                 + QStringLiteral("\r\nCommand wobble not recognized in line 3"));
    QCOMPARE(f.messages.texts, QStringList{QStringLiteral("Command wobble not recognized in line 3")});
    QCOMPARE(f.busy.started(), 1);
    QCOMPARE(f.busy.depth(), 0);
}

void tst_FrmDownload::clearLog()
{
    DownloadFixture f;
    FrmDownload frm(f.ctx, nullptr);
    frm.show();
    QTest::mouseClick(button(frm, "CommandDownload"), Qt::LeftButton);
    // Three seconds on, the Clear stamp reads 19:55:15 while the download line before it had
    // 19:55:12.
    f.clock.advance(std::chrono::seconds(3));

    QTest::mouseClick(button(frm, "CommandClear"), Qt::LeftButton);
    QCOMPARE(frm.log()->text(), QStringLiteral("19:55:15 Cleared"));
    QCOMPARE(textLog(frm)->toPlainText(), QStringLiteral("19:55:15 Cleared"));

    QTest::mouseClick(button(frm, "CommandDownload"), Qt::LeftButton);
    // After Clear the header adds only one CRLF before "___", since the text no longer ends with
    // one.
    const QString expected = QStringLiteral("19:55:15 Cleared\r\n___\r\n19:55:15 Load program 1 into slot 3");
    QCOMPARE(frm.log()->text(), expected);
    QCOMPARE(textLog(frm)->toPlainText(), QString(expected).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void tst_FrmDownload::caretFollowsTheEnd()
{
    DownloadFixture f;
    FrmDownload frm(f.ctx, nullptr);
    // Routes the control's signals into the open window's log, so the downloadStatus emitted below
    // adds a line.
    DownloadEvents events(f.ctx);
    frm.show();
    QPlainTextEdit *edit = textLog(frm);
    const auto caretAtEnd = [&] { return edit->textCursor().position() == edit->toPlainText().size(); };
    QVERIFY(caretAtEnd());

    QTest::mouseClick(button(frm, "CommandDownload"), Qt::LeftButton);
    QVERIFY(caretAtEnd());
    // A user who moved the caret does not keep it there once the log changes.
    edit->moveCursor(QTextCursor::Start);
    // The arguments are milliseconds, bytes and task number, in the order downloadStatusLine takes
    // them.
    emit f.spirit.downloadStatus(1234, 120, 0);
    QVERIFY(caretAtEnd());
    edit->moveCursor(QTextCursor::Start);
    QTest::mouseClick(button(frm, "CommandClear"), Qt::LeftButton);
    QVERIFY(caretAtEnd());
    QCOMPARE(edit->toPlainText(), QStringLiteral("19:55:12 Cleared"));
}

void tst_FrmDownload::eventsArriveAfterTheClick()
{
    // The control posts its events; they reach the log after the click's line.
    DownloadFixture f;
    FrmDownload frm(f.ctx, nullptr);
    DownloadEvents events(f.ctx);
    frm.show();
    int task = 0;
    // At each EndOfTask the fake posts a status and a done report; n captures the task count by
    // value, so each report names the task it follows.
    f.spirit.onCall = [&](const SpiritCall &c) {
        if (c.op != SpiritOp::EndOfTask)
            return;
        QMetaObject::invokeMethod(
            &f.spirit, [&f, n = task] { emit f.spirit.downloadStatus(150, 30, qint16(n)); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            &f.spirit, [&f, n = task] { emit f.spirit.DownloadDone(0, qint16(n)); }, Qt::QueuedConnection);
        ++task;
    };
    QTest::mouseClick(button(frm, "CommandDownload"), Qt::LeftButton);
    // Right after the click only the header line is there, since the posted reports have not run
    // yet.
    QCOMPARE(frm.log()->text(), kHeader + QStringLiteral("\r\n___\r\n19:55:12 Load program 1 into slot 3"));
    // Running the posted events appends the reports in order: 150 ms shows as 0.1 seconds and
    // error 0 as No error.
    QCoreApplication::processEvents();
    QCOMPARE(frm.log()->text(),
             kHeader + QStringLiteral("\r\n___\r\n19:55:12 Load program 1 into slot 3")
                 + QStringLiteral("\r\n19:55:12 Task 0: 30 Bytes, takes 0.1 seconds")
                 + QStringLiteral("\r\n19:55:12 Task 0: Download done. No error"));
}

void tst_FrmDownload::chooserShowsTheNewName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char *name : {"first.txt", "second.txt"}) {
        QFile file(dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString before = QDir::currentPath();
    // The chooser is expected to list this folder's files, so the test moves into it, and the
    // guard moves back even when a check fails.
    QVERIFY(QDir::setCurrent(dir.path()));
    auto restore = qScopeGuard([&] { QDir::setCurrent(before); });

    DownloadFixture f;
    FrmDownload frm(f.ctx, nullptr);
    frm.show();
    bool chooserSeen = false;
    // The click on CommandOpen blocks in the chooser's modal loop; this zero-delay timer runs
    // inside that loop and works the chooser.
    QTimer::singleShot(0, this, [&] {
        auto *chooser = qobject_cast<frmOpen *>(QApplication::activeModalWidget());
        QVERIFY(chooser);
        chooserSeen = true;
        // The chooser is made with the hourglass, which is gone while it is open.
        QCOMPARE(f.busy.started(), 1);
        QCOMPARE(f.busy.depth(), 0);
        auto *files = chooser->findChild<QListWidget *>(QStringLiteral("FileToOpen"));
        QListWidgetItem *second = files->findItems(QStringLiteral("second.txt"), Qt::MatchExactly).value(0);
        QVERIFY(second);
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(second).center());
        QTest::mouseClick(chooser->findChild<QPushButton *>(QStringLiteral("CommandOK")), Qt::LeftButton);
    });
    QTest::mouseClick(button(frm, "CommandOpen"), Qt::LeftButton);
    // chooserSeen proves the timer body ran to the end, since a failing QVERIFY inside the lambda
    // only returns from the lambda.
    QVERIFY(chooserSeen);
    QCOMPARE(frm.findChild<QLineEdit *>(QStringLiteral("TextFileToInterprete"))->text(), QStringLiteral("second.txt"));
    QCOMPARE(f.settings.scriptFileName, QStringLiteral("second.txt"));
    // The folder is kept in canonical form, so it is compared with the canonical path of the
    // temporary folder.
    QCOMPARE(f.settings.startDirectory, QDir(dir.path()).canonicalPath());
}

void tst_FrmDownload::nqcProgramDownloadedAndListed_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("needsCompiler");
    QTest::addColumn<QString>("error"); // empty: the program goes

    QTest::newRow("source") << "tasks.nqc" << true << "";
    QTest::newRow("compiled image") << "tasks.rcx" << false << "";
    QTest::newRow("source with errors") << "errors.nqc" << true << "errors.nqc, line 5: syntax error";
}

void tst_FrmDownload::nqcProgramDownloadedAndListed()
{
    QFETCH(QString, file);
    QFETCH(bool, needsCompiler);
    QFETCH(QString, error);
    // Only sources need the nqc compiler on the PATH; the compiled image row runs without it.
    if (needsCompiler && QStandardPaths::findExecutable(QStringLiteral("nqc")).isEmpty())
        QSKIP("nqc is not installed");
    DownloadFixture f;
    // The fake control answers a firmware version question with 3.09; the error row checks that
    // this question is the only call sent.
    f.spirit.firmwareVersionReply = QStringLiteral("3.09");
    // The sample programs come from the folder named by TARVEX_TEST_DATA.
    f.settings.startDirectory = qEnvironmentVariable("TARVEX_TEST_DATA") + QStringLiteral("/nqc");
    f.settings.scriptFileName = file;
    FrmDownload frm(f.ctx, nullptr);
    frm.show();
    // For these file types the interpret button turns into a program download.
    QCOMPARE(button(frm, "CommandInterprete")->text(), QStringLiteral("Download program"));

    QTest::mouseClick(button(frm, "CommandInterprete"), Qt::LeftButton);
    // The job runs on after the click returns, so the test waits until the session reports it
    // finished.
    QTRY_VERIFY(!frm.session()->isJobRunning());
    QVERIFY(frm.log()->text().startsWith(
        kHeader + QStringLiteral("\r\n___\r\n19:55:12 Download program %1 into slot 3").arg(file)));
    if (!error.isEmpty()) {
        // The errors in a message and the log, and nothing sent but the question for the firmware.
        QCOMPARE(f.messages.texts.size(), 1);
        QVERIFY2(f.messages.texts.first().contains(error), qPrintable(f.messages.texts.first()));
        QVERIFY(frm.log()->text().contains(QStringLiteral(" ERROR: ") + error));
        QCOMPARE(f.spirit.journal(), QStringList{QStringLiteral("FirmwareVersion()")});
        QVERIFY(!frm.listing());
        return;
    }
    QCOMPARE(f.messages.texts, QStringList{});
    // This program comes out the same for either firmware, so the brick is not asked for its own.
    const QStringList journal = f.spirit.journal();
    // The window shows slot 3 and sends index 2; the first code download follows the deletes.
    QCOMPARE(journal.mid(0, 5), (QStringList{"StopAllTasks()", "SelectProgramSlot(2)", "DeleteAllTasks()",
                                             "DeleteAllSubs()", "DownloadCode(1, 0, \"5103\")"}));
    QCOMPARE(journal.size(), 7);

    // The listing opens: the source on one side, our reading of the code on the other.
    QVERIFY(frm.listing());
    QTRY_VERIFY(frm.listing()->isVisible());
    auto *source = frm.listing()->findChild<QPlainTextEdit *>(QStringLiteral("TextSource"));
    auto *listing = frm.listing()->findChild<QPlainTextEdit *>(QStringLiteral("TextListing"));
    auto *chunks = frm.listing()->findChild<QComboBox *>(QStringLiteral("ComboChunk"));
    QVERIFY(source && listing && chunks);
    QVERIFY2(source->toPlainText().contains(QLatin1String("22  task other()")), qPrintable(source->toPlainText()));
    QVERIFY2(listing->toPlainText().contains(QLatin1String("*** task 0 main, 40 bytes\n000 ")),
             qPrintable(listing->toPlainText()));
    // Three chunks are listed; the third is the sub, named with its size as in the listing's own
    // header line.
    QCOMPARE(chunks->count(), 3);
    QCOMPARE(chunks->itemText(2), QStringLiteral("sub 0 beep, 2 bytes"));
    // Choosing the sub brings its definition in the source to the caret.
    chooseItem(chunks, 2);
    // blockNumber is zero-based, so the caret sits on the sixth line of the source.
    QCOMPARE(source->textCursor().blockNumber(), 5);
    QCOMPARE(listing->textCursor().block().text(), QStringLiteral("*** sub 0 beep, 2 bytes"));
}

void tst_FrmDownload::runStartsTheSlot()
{
    DownloadFixture f;
    FrmDownload frm(f.ctx, nullptr);
    frm.show();
    chooseItem(combo(frm, "ComboSlot"), 4);
    f.spirit.journal().clear();
    QTest::mouseClick(button(frm, "CommandRun"), Qt::LeftButton);
    // Run sends the chosen slot again and then StartTask(0); the log names the slot one-based, as
    // 5.
    QCOMPARE(f.spirit.journal(), (QStringList{"SelectProgramSlot(4)", "StartTask(0)"}));
    QVERIFY(frm.log()->text().endsWith(QStringLiteral("\r\n19:55:12 Run the program in slot 5")));
}

void tst_FrmDownload::eventLines_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("status"); // downloadStatus, else DownloadDone
    QTest::addColumn<int>("a");       // timeInMS or ErrorCode
    QTest::addColumn<int>("b");       // sizeInBytes or DownloadNo
    QTest::addColumn<int>("c");       // taskNo
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("journal");

    const QStringList none;
    // For status rows a is milliseconds, b bytes and c the task; for done rows a is the error code
    // and b the download number, and c is unused.
    QTest::newRow("1234 ms is 1.2 s") << "C" << true << 1234 << 120 << 1
                                      << "\r\n19:55:12 Task 1: 120 Bytes, takes 1.2 seconds" << none << none;
    QTest::newRow("2000 ms is 2 s") << "C" << true << 2000 << 4096 << 0
                                    << "\r\n19:55:12 Task 0: 4096 Bytes, takes 2 seconds" << none << none;
    QTest::newRow("150 ms is 0.1 s") << "C" << true << 150 << 7 << 9
                                     << "\r\n19:55:12 Task 9: 7 Bytes, takes 0.1 seconds" << none << none;
    QTest::newRow("99 ms is 0 s") << "C" << true << 99 << 0 << 2 << "\r\n19:55:12 Task 2: 0 Bytes, takes 0 seconds"
                                  << none << none;
    QTest::newRow("comma locale") << "de_DE" << true << 1234 << 120 << 1
                                  << "\r\n19:55:12 Task 1: 120 Bytes, takes 1,2 seconds" << none << none;
    QTest::newRow("done, no error") << "C" << false << 0 << 1 << 0 << "\r\n19:55:12 Task 1: Download done. No error"
                                    << none << none;
    QTest::newRow("done, error 5") << "C" << false << 5 << 1 << 0
                                   << "\r\n19:55:12 Task 1: Download done. ERROR: 5"
                                   << QStringList{"Download error"} << none;
    QTest::newRow("done, negative error") << "C" << false << -2 << 3 << 0
                                          << "\r\n19:55:12 Task 3: Download done. ERROR: -2"
                                          << QStringList{"Download error"} << none;
    // Download number 100 is the firmware's: a failure gives the usual error line and box, a
    // success logs two lines and unlocks the brick.
    QTest::newRow("firmware failed: no unlock")
        << "C" << false << 3 << 100 << 0 << "\r\n19:55:12 Task 100: Download done. ERROR: 3"
        << QStringList{"Download error"} << none;
    // The succeeded line keeps 19:55:12, while the unlocked line, stamped after the five-second
    // box, reads 19:55:17.
    QTest::newRow("firmware succeeded: unlock")
        << "C" << false << 0 << 100 << 0
        << "\r\n19:55:12 Firmware download succeeded\r\n19:55:17 Firmware unlocked"
        << QStringList{"Unlocked, 0309"}
        << QStringList{"Sending(true)", "UnlockBrick(\"Are fish green at mid-day?\")", "Sending(false)"};
}

void tst_FrmDownload::eventLines()
{
    QFETCH(QString, locale);
    QFETCH(bool, status);
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(QString, line);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, journal);
    QLocale::setDefault(QLocale(locale));

    DownloadFixture f;
    f.spirit.unlockReply = QStringLiteral("Unlocked, 0309");
    FrmDownload frm(f.ctx, nullptr);
    DownloadEvents events(f.ctx);
    // A box stays open for five seconds; the status reads "Sending" all the while for the unlock.
    // A failed download's line carries the time its report arrived, not the time its box closed.
    QStringList journalAtBox;
    // Runs as each box shows: the log must still hold only the header, so boxes come before their
    // lines; then the clock moves on five seconds.
    f.messages.onShow = [&](const QString &) {
        QCOMPARE(frm.log()->text(), kHeader);
        // For the unlock, the journal at box time must end with the UnlockBrick call, with
        // Sending(false) not yet sent.
        journalAtBox = f.spirit.journal();
        f.clock.advance(std::chrono::seconds(5));
    };

    QString journalAtAppend;
    // Records the last call at each append; at the final append Sending(false) must already be in
    // the journal.
    connect(frm.log(), &DownloadLog::appended, this, [&] {
        journalAtAppend = f.spirit.journal().isEmpty() ? QString() : f.spirit.journal().last();
    });

    if (status)
        emit f.spirit.downloadStatus(a, b, qint16(c));
    else
        emit f.spirit.DownloadDone(qint16(a), qint16(b));

    QCOMPARE(frm.log()->text(), kHeader + line);
    QCOMPARE(f.messages.texts, boxes);
    QCOMPARE(f.spirit.journal(), journal);
    if (!journal.isEmpty()) {
        // journal.at(1) is the UnlockBrick call.
        QCOMPARE(journalAtBox.last(), journal.at(1));
        QCOMPARE(journalAtAppend, QStringLiteral("Sending(false)"));
    }
}

void tst_FrmDownload::eventsWithoutWindow()
{
    DownloadFixture f;
    f.spirit.unlockReply = QStringLiteral("ok");
    DownloadEvents events(f.ctx);
    {
        FrmDownload frm(f.ctx, nullptr);
        frm.show();
        frm.close();
    }
    // The window is gone and no log is registered, so the status, error and firmware lines are all
    // dropped.
    emit f.spirit.downloadStatus(1000, 10, 1);
    emit f.spirit.DownloadDone(5, 1);
    emit f.spirit.DownloadDone(0, 100);

    // The boxes and the unlock still happen; the lines are gone for good.
    QCOMPARE(f.messages.texts, (QStringList{"Download error", "ok"}));
    QCOMPARE(f.spirit.journal(),
             (QStringList{"Sending(true)", "UnlockBrick(\"Are fish green at mid-day?\")", "Sending(false)"}));
    // The dropped lines do not wait for the next window: it opens with only the header.
    FrmDownload next(f.ctx, nullptr);
    QCOMPARE(next.log()->text(), kHeader);
}

void tst_FrmDownload::firmwareDownload_data()
{
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<QString>("chosen"); // what the chooser answers, if it is asked
    QTest::addColumn<bool>("fails");
    QTest::newRow("sent") << true << QString() << false;
    QTest::newRow("control refuses") << true << QString() << true;
    QTest::newRow("missing file: another chosen") << false << QStringLiteral("other.lgo") << false;
    QTest::newRow("missing file: none chosen") << false << QString() << false;
}

void tst_FrmDownload::firmwareDownload()
{
    QFETCH(bool, fileThere);
    QFETCH(QString, chosen);
    QFETCH(bool, fails);
    QTemporaryDir dir;
    DownloadFixture f;
    f.settings.startDirectory = dir.path();
    if (fileThere)
        QVERIFY(QFile(dir.filePath(QStringLiteral("Firm0309.lgo"))).open(QIODevice::WriteOnly));
    if (fails)
        f.spirit.failing << SpiritOp::DownloadFirmware;
    FrmDownload frm(f.ctx, nullptr);
    QStringList asked;
    // Replaces the file dialog: records the title and the current path it is given, and answers
    // with the row's file or with nothing.
    frm.firmwareChooser = [&](const QString &title, const QString &current) {
        asked << title << current;
        return chosen.isEmpty() ? QString() : dir.filePath(chosen);
    };
    frm.show();

    QTest::mouseClick(button(frm, "CommandFirmware"), Qt::LeftButton);
    if (!fileThere) {
        // The missing file is named with its folder, and another can be chosen at once.
        const QString missing = dir.filePath(QStringLiteral("Firm0309.lgo"));
        // The title holds the missing path with native separators, while the current path is
        // passed as it is.
        QCOMPARE(asked, (QStringList{QStringLiteral("The firmware file %1 does not exist. Choose the firmware file")
                                         .arg(QDir::toNativeSeparators(missing)),
                                     missing}));
    } else {
        QVERIFY(asked.isEmpty());
    }
    // Nothing chosen: the click ends with no call and no box.
    if (!fileThere && chosen.isEmpty()) {
        QCOMPARE(f.spirit.journal(), QStringList{});
        QVERIFY(f.messages.texts.isEmpty());
        return;
    }
    // A file found in the start folder is sent by its bare name, a chosen one by its full path.
    const QString sent = fileThere ? QStringLiteral("Firm0309.lgo") : dir.filePath(chosen);
    QCOMPARE(f.spirit.journal(),
             (QStringList{"Sending(true)", QStringLiteral("DownloadFirmware(\"%1\")").arg(sent), "Sending(false)"}));
    // Firmware goes out under the Sending status pair, with no hourglass.
    QCOMPARE(f.busy.started(), 0);
    if (!fails) {
        // The outcome comes later, through DownloadDone.
        QCOMPARE(frm.log()->text(), kHeader);
        QVERIFY(f.messages.texts.isEmpty());
        // A file chosen stays the firmware file of the run.
        QCOMPARE(f.settings.firmwarePath(), fileThere ? dir.filePath(QStringLiteral("Firm0309.lgo")) : sent);
    } else {
        // The failure names the call, the file and the control's reason; the same text is shown
        // once and logged as an ERROR line.
        const QString why = QStringLiteral("DownloadFirmware(\"Firm0309.lgo\") failed: the brick does not answer");
        // Reported once the events the control raised before its answer have been handled.
        QTRY_COMPARE(f.messages.texts, QStringList{why});
        QCOMPARE(frm.log()->text(), kHeader + QStringLiteral("\r\n19:55:12 ERROR: ") + why);
    }
}

void tst_FrmDownload::progressRowKeepsWindowSize()
{
    DownloadFixture f;
    FirmwareDownload firmware(f.ctx);
    // The firmware download object is hooked into the context so the window's progress row has
    // something to show.
    f.ctx.firmware = &firmware;
    FrmDownload frm(f.ctx, nullptr);
    frm.show();
    // Waits until the window is exposed so its size is final before it is taken.
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    const QSize before = frm.size();
    QVERIFY(!frm.ProgressFirmware->isVisible());

    // A download under way: the row shows, with the longest time-left text, and nothing moves.
    f.spirit.onCall = [&](const SpiritCall &call) {
        // The checks run while the firmware call is under way, when the row is visible.
        if (call.op != SpiritOp::DownloadFirmware)
            return;
        QVERIFY(frm.ProgressFirmware->isVisible());
        emit f.spirit.transferProgress(8192, 16384);
        // 99 minutes 59 seconds, 5,999,000 ms, gives the longest time-left text, which must fit
        // the label without resizing the window.
        frm.LabelTimeLeft->setText(FirmwareDownload::timeLeftText((99 * 60 + 59) * 1000));
        QCoreApplication::processEvents();
        QCOMPARE(frm.size(), before);
        QVERIFY(frm.LabelTimeLeft->width() >= frm.LabelTimeLeft->sizeHint().width());
        QCOMPARE(frm.ProgressFirmware->text(), QStringLiteral("8192 of 16384 bytes"));
    };
    QTemporaryDir dir;
    f.settings.startDirectory = dir.path();
    QVERIFY(QFile(dir.filePath(QStringLiteral("Firm0309.lgo"))).open(QIODevice::WriteOnly));
    QTest::mouseClick(button(frm, "CommandFirmware"), Qt::LeftButton);
    QVERIFY(f.spirit.journal().contains(QStringLiteral("DownloadFirmware(\"Firm0309.lgo\")")));
}

void tst_FrmDownload::unlockFailure()
{
    DownloadFixture f;
    f.spirit.failing << SpiritOp::UnlockBrick;
    FrmDownload frm(f.ctx, nullptr);
    DownloadEvents events(f.ctx);
    // Download number 100 with error 0 is a firmware success, which starts the unlock that fails
    // here.
    emit f.spirit.DownloadDone(0, 100);

    // The firmware is in; the unlock is reported as failed, never as done.
    QCOMPARE(f.messages.texts.size(), 1);
    QVERIFY(f.messages.texts.first().startsWith(QStringLiteral("UnlockBrick(")));
    QCOMPARE(frm.log()->text(), kHeader + QStringLiteral("\r\n19:55:12 Firmware download succeeded")
                                    + QStringLiteral("\r\n19:55:12 ERROR: ") + f.messages.texts.first());
    // The Sending status is still ended after the unlock fails.
    QCOMPARE(f.spirit.journal().last(), QStringLiteral("Sending(false)"));
}

void tst_FrmDownload::failuresShownOnce_data()
{
    QTest::addColumn<QString>("action"); // the button (or the slot list) used
    QTest::addColumn<int>("failingOp");
    QTest::addColumn<bool>("alreadyFailing"); // the control was failing before the click
    QTest::newRow("slot choice") << "ComboSlot" << int(SpiritOp::SelectProgramSlot) << false;
    QTest::newRow("slot choice, link down before") << "ComboSlot" << int(SpiritOp::SelectProgramSlot) << true;
    QTest::newRow("library download") << "CommandDownload" << int(SpiritOp::BeginOfTask) << false;
    QTest::newRow("firmware, link down before") << "CommandFirmware" << int(SpiritOp::DownloadFirmware) << true;
    // -1 fails no call: missing.txt is not in the folder, so the failure comes from the window
    // itself.
    QTest::newRow("missing script") << "CommandInterprete" << -1 << false;
}

void tst_FrmDownload::failuresShownOnce()
{
    QFETCH(QString, action);
    QFETCH(int, failingOp);
    QFETCH(bool, alreadyFailing);
    QTemporaryDir dir;
    DownloadFixture f;
    f.settings.startDirectory = dir.path();
    f.settings.scriptFileName = QStringLiteral("missing.txt");
    // The firmware file exists so the firmware row reaches the failing call instead of asking for
    // a file.
    QVERIFY(QFile(dir.filePath(QStringLiteral("Firm0309.lgo"))).open(QIODevice::WriteOnly));
    if (failingOp >= 0)
        f.spirit.failing << SpiritOp(failingOp);
    if (alreadyFailing) {
        // The control announces only the first of a run of failures.
        f.spirit.failing << SpiritOp::IsBrickAlive;
        // With this probe failing first, the action's failure is not the first of its run, yet
        // exactly one box must still appear.
        f.spirit.IsBrickAlive();
    }
    FrmDownload frm(f.ctx, nullptr);
    frm.show();
    // Only the calls made by the action itself are checked below.
    f.spirit.journal().clear();

    if (action == QLatin1String("ComboSlot"))
        chooseItem(combo(frm, "ComboSlot"), 2);
    else
        QTest::mouseClick(button(frm, action.toLatin1().constData()), Qt::LeftButton);

    // QTRY waits because a failing call may be reported only after the click returns, as in
    // firmwareDownload.
    QTRY_COMPARE(f.messages.texts.size(), 1);
    const QString shown = f.messages.texts.first();
    QVERIFY(!shown.isEmpty());
    // The same failure once in the log, as its last line.
    QCOMPARE(frm.log()->text().count(shown), 1);
    QVERIFY(frm.log()->text().endsWith(shown));
    QCOMPARE(f.busy.depth(), 0);
    // Every action but the missing script reached the control with at least one call besides the
    // Sending status pair.
    QCOMPARE(without(f.spirit.journal(), QStringLiteral("Sending(")).isEmpty(), action == "CommandInterprete");

    // The window is still usable.
    f.spirit.failing.clear();
    f.messages.texts.clear();
    QTest::mouseClick(button(frm, "CommandDownload"), Qt::LeftButton);
    QVERIFY(f.messages.texts.isEmpty());
    // The slot chosen by the combo row (item 2, shown as 3), or else the fixture's slot, appears
    // one-based in the recovery download's line.
    const QString loaded = QStringLiteral(" Load program 1 into slot %1").arg(f.settings.programSlot + 1);
    QVERIFY(frm.log()->text().endsWith(loaded));
}

void tst_FrmDownload::scriptPath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("folder") << "/home/ann/robots" << "myprog1.txt" << "/home/ann/robots/myprog1.txt";
    QTest::newRow("root folder: one separator") << "/" << "myprog1.txt" << "/myprog1.txt";
    QTest::newRow("no name chosen") << "/home/ann" << "" << "/home/ann/";
}

void tst_FrmDownload::scriptPath()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, path);
    LinkSettings settings;
    settings.startDirectory = folder;
    settings.scriptFileName = name;
    // The path joins folder and name with a single separator, adds none after the root, and with
    // no name leaves the folder with its trailing separator.
    QCOMPARE(DownloadSession::scriptPath(settings), path);
}

// QTEST_MAIN creates a QApplication, which the window's widgets need.
QTEST_MAIN(tst_FrmDownload)
#include "tst_frmdownload.moc"
