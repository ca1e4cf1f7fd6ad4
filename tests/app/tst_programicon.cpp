#include "app/frmabout.h"
#include "app/frmsplash.h"
#include "app/programicon.h"
#include "ui/twips.h"

#include <QLabel>
#include <QTest>

#include <algorithm>

using namespace tarvex;

/** The program's own icon: built into the program in every size, and shown by its windows. */
class tst_ProgramIcon : public QObject {
    Q_OBJECT
private slots:
    void everySizeOfTheTheme();
    void aboutBoxAndSplashShowIt();
};

void tst_ProgramIcon::everySizeOfTheTheme()
{
    const QIcon icon = programIcon();
    QList<int> sizes;
    for (const QSize &size : icon.availableSizes()) {
        QCOMPARE(size.width(), size.height());
        sizes << size.width();
    }
    std::sort(sizes.begin(), sizes.end());
    QCOMPARE(sizes, (QList<int>{16, 22, 24, 32, 48, 64, 128, 256}));
    // Drawn, not blank: the corners are clear and the middle is not.
    const QImage image = icon.pixmap(64, 64).toImage();
    QCOMPARE(qAlpha(image.pixel(0, 63)), 0);
    QCOMPARE(qAlpha(image.pixel(24, 40)), 255);
}

void tst_ProgramIcon::aboutBoxAndSplashShowIt()
{
    AppContext ctx;
    frmAbout about(ctx);
    QVERIFY(!about.picIcon->pixmap().isNull());
    QCOMPARE(about.picIcon->pixmap().toImage(), programIcon().pixmap(32, 32).toImage());

    frmSplash splash;
    const auto *logo = splash.findChild<QLabel *>(QStringLiteral("imgLogo"));
    QVERIFY(logo);
    QVERIFY(!logo->pixmap().isNull());
    QCOMPARE(logo->pixmap().toImage(), programIcon().pixmap(twips(1200), twips(1200)).toImage());
}

QTEST_MAIN(tst_ProgramIcon)
#include "tst_programicon.moc"
