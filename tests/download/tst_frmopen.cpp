#include "download/downloadsession.h"
#include "download/frmopen.h"
#include "downloadfixture.h"
#include "services/downloadlog.h"

#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using namespace tarvex;
using namespace tarvex::test;

class tst_FrmOpen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void opening();
    void ok_data();
    void ok();
    void folderChoice();
    void startsAtTheWorkingDirectoryEveryTime();
    void rootFolder();
    void cancels_data();
    void cancels();
    void unreadableDrive();
    void settingsFolder_data();
    void settingsFolder();

private:
    QListWidget *files(frmOpen &chooser) { return chooser.findChild<QListWidget *>(QStringLiteral("FileToOpen")); }
    QTreeWidget *folders(frmOpen &chooser) { return chooser.findChild<QTreeWidget *>(QStringLiteral("DirToOpen")); }
    void clickOk(frmOpen &chooser)
    {
        QTest::mouseClick(chooser.findChild<QPushButton *>(QStringLiteral("CommandOK")), Qt::LeftButton);
    }
    void select(QListWidget *list, const QString &name)
    {
        QListWidgetItem *item = list->findItems(name, Qt::MatchExactly).value(0);
        QVERIFY2(item, qPrintable(name));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    }
    QStringList names(QListWidget *list)
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }

    QTemporaryDir m_dir;
    QString m_work; // the working directory of the run, canonical
    QString m_before;
};

void tst_FrmOpen::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QDir dir(m_dir.path());
    QVERIFY(dir.mkpath(QStringLiteral("robots/old")));
    for (const char *name : {"b.lgo", "A script.txt", "robots/c.txt", ".hidden"}) {
        QFile file(dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    m_before = QDir::currentPath();
    m_work = dir.canonicalPath();
    QVERIFY(QDir::setCurrent(m_work));
}

void tst_FrmOpen::cleanupTestCase()
{
    QDir::setCurrent(m_before);
}

void tst_FrmOpen::opening()
{
    DownloadFixture f;
    frmOpen chooser(f.ctx);
    chooser.show();

    QCOMPARE(chooser.windowTitle(), QStringLiteral("Open file"));
    QVERIFY(chooser.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(chooser.windowFlags() & Qt::WindowMinMaxButtonsHint));
    QCOMPARE(chooser.minimumSize(), chooser.maximumSize());
    QCOMPARE(chooser.findChild<QPushButton *>(QStringLiteral("CommandOK"))->text(), QStringLiteral("Ok"));
    QCOMPARE(chooser.findChild<QPushButton *>(QStringLiteral("CommandCancel"))->text(), QStringLiteral("Cancel"));
    QCOMPARE(chooser.findChildren<QPushButton *>().size(), 2);

    // Every file of the working directory, whatever its name, hidden ones too; no folders.
    QCOMPARE(chooser.folder(), m_work);
    QCOMPARE(names(files(chooser)), (QStringList{".hidden", "A script.txt", "b.lgo"}));
    QVERIFY(files(chooser)->selectedItems().isEmpty());
    QCOMPARE(folders(chooser)->currentItem()->text(0), QFileInfo(m_work).fileName());

    // The drives are the mounted file systems, the root first; the working directory's is shown.
    auto *drives = chooser.findChild<QComboBox *>(QStringLiteral("DriveToOpen"));
    QCOMPARE(drives->itemText(0), QStringLiteral("/"));
    QVERIFY(m_work.startsWith(drives->currentText()));
}

void tst_FrmOpen::ok_data()
{
    QTest::addColumn<QString>("selected"); // empty: none
    QTest::newRow("a file") << "b.lgo";
    QTest::newRow("a name with a blank") << "A script.txt";
    QTest::newRow("no file selected") << "";
}

void tst_FrmOpen::ok()
{
    QFETCH(QString, selected);
    DownloadFixture f;
    f.settings.startDirectory = QStringLiteral("/elsewhere");
    frmOpen chooser(f.ctx);
    chooser.show();
    if (!selected.isEmpty())
        select(files(chooser), selected);
    // Selecting changes nothing until "Ok".
    QCOMPARE(f.settings.scriptFileName, QStringLiteral("myprog1.txt"));

    clickOk(chooser);
    QVERIFY(!chooser.isVisible());
    // With nothing selected, "Ok" keeps the script chosen before, and its folder.
    QCOMPARE(f.settings.scriptFileName, selected.isEmpty() ? QStringLiteral("myprog1.txt") : selected);
    QCOMPARE(f.settings.startDirectory, selected.isEmpty() ? QStringLiteral("/elsewhere") : m_work);
}

void tst_FrmOpen::folderChoice()
{
    DownloadFixture f;
    frmOpen chooser(f.ctx);
    chooser.show();
    QTreeWidget *tree = folders(chooser);
    QTreeWidgetItem *here = tree->currentItem();
    QTreeWidgetItem *robots = nullptr;
    for (int i = 0; i < here->childCount(); ++i)
        if (here->child(i)->text(0) == QLatin1String("robots"))
            robots = here->child(i);
    QVERIFY(robots);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(robots).center());

    QCOMPARE(chooser.folder(), m_work + QStringLiteral("/robots"));
    QCOMPARE(names(files(chooser)), QStringList{"c.txt"});
    select(files(chooser), QStringLiteral("c.txt"));
    clickOk(chooser);
    QCOMPARE(f.settings.startDirectory, m_work + QStringLiteral("/robots"));
    QCOMPARE(f.settings.scriptFileName, QStringLiteral("c.txt"));
    QCOMPARE(DownloadSession::scriptPath(f.settings), m_work + QStringLiteral("/robots/c.txt"));
}

void tst_FrmOpen::startsAtTheWorkingDirectoryEveryTime()
{
    DownloadFixture f;
    f.settings.startDirectory = m_work + QStringLiteral("/robots");
    f.settings.scriptFileName = QStringLiteral("c.txt");
    frmOpen chooser(f.ctx);
    QCOMPARE(chooser.folder(), m_work);
}

void tst_FrmOpen::rootFolder()
{
    DownloadFixture f;
    frmOpen chooser(f.ctx);
    chooser.show();
    auto *drives = chooser.findChild<QComboBox *>(QStringLiteral("DriveToOpen"));
    if (drives->currentIndex() != 0)
        chooseItem(drives, 0);
    QTreeWidget *tree = folders(chooser);
    QTreeWidgetItem *root = tree->topLevelItem(0);
    QCOMPARE(root->text(0), QStringLiteral("/"));
    tree->scrollToItem(root);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(root).center());
    QCOMPARE(chooser.folder(), QStringLiteral("/"));

    // The root folder keeps its separator, and the script path does not double it.
    f.settings.startDirectory = chooser.folder();
    f.settings.scriptFileName = QStringLiteral("x.txt");
    QCOMPARE(DownloadSession::scriptPath(f.settings), QStringLiteral("/x.txt"));
}

void tst_FrmOpen::cancels_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close box") << "close";
    QTest::newRow("Cancel") << "cancel";
}

void tst_FrmOpen::cancels()
{
    QFETCH(QString, how);
    DownloadFixture f;
    f.settings.startDirectory = QStringLiteral("/elsewhere");
    frmOpen chooser(f.ctx);
    QVERIFY(chooser.windowFlags() & Qt::WindowCloseButtonHint);
    chooser.show();
    select(files(chooser), QStringLiteral("b.lgo"));
    if (how == QLatin1String("escape"))
        QTest::keyClick(&chooser, Qt::Key_Escape);
    else if (how == QLatin1String("close"))
        chooser.close();
    else
        QTest::mouseClick(chooser.findChild<QPushButton *>(QStringLiteral("CommandCancel")), Qt::LeftButton);
    QVERIFY(!chooser.isVisible());
    QCOMPARE(chooser.result(), int(QDialog::Rejected));
    QCOMPARE(f.settings.scriptFileName, QStringLiteral("myprog1.txt"));
    QCOMPARE(f.settings.startDirectory, QStringLiteral("/elsewhere"));
}

void tst_FrmOpen::unreadableDrive()
{
    DownloadFixture f;
    DownloadLog log(&f.clock);
    f.ctx.downloadLog = &log;
    frmOpen chooser(f.ctx);
    chooser.show();
    auto *drives = chooser.findChild<QComboBox *>(QStringLiteral("DriveToOpen"));
    const int before = drives->currentIndex();
    // A drive whose medium is gone.
    drives->addItem(QStringLiteral("/media/gone-tarvex"), QStringLiteral("/media/gone-tarvex"));
    chooseItem(drives, drives->count() - 1);

    const QString why = QStringLiteral("The drive /media/gone-tarvex cannot be read.");
    QCOMPARE(f.messages.texts, QStringList{why});
    QCOMPARE(log.text(), DownloadLog::initialText() + QStringLiteral("\r\n19:55:12 ERROR: ") + why);
    // The lists stay on the drive and folder shown before, and still work.
    QCOMPARE(drives->currentIndex(), before);
    QCOMPARE(chooser.folder(), m_work);
    select(files(chooser), QStringLiteral("b.lgo"));
    clickOk(chooser);
    QCOMPARE(f.settings.scriptFileName, QStringLiteral("b.lgo"));
}

void tst_FrmOpen::settingsFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::newRow("root") << "/" << "/";
    QTest::newRow("trailing separator") << "/home/ann/" << "/home/ann";
    QTest::newRow("doubled separators") << "//home//ann" << "/home/ann";
    QTest::newRow("plain") << "/media/usb" << "/media/usb";
}

void tst_FrmOpen::settingsFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QCOMPARE(frmOpen::settingsFolder(path), folder);
}

QTEST_MAIN(tst_FrmOpen)
#include "tst_frmopen.moc"
