#include "app/frmmain.h"
#include "app/modulemain.h"
#include "app/programicon.h"
#include "app/widgetservices.h"
#include "brick/backends.h"
#include "link/routingspirit.h"
#include "services/clock.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvex"));
    QApplication::setOrganizationName(QStringLiteral("Tarvex"));
    QApplication::setWindowIcon(tarvex::programIcon());
    // Lets the desktop match the windows with the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarvex.Tarvex"));
    // The program takes no options: the command line is ignored.
    QApplication::setQuitOnLastWindowClosed(false);

    // The back ends outlive the control, whose ports' controls use their virtual bricks and trace
    // files. Each port that leads to a brick talks on a link thread of its own, so the windows
    // never wait on the wire.
    tarvex::BrickBackends backends;
    tarvex::RoutingSpirit spirit(backends.factory(), tarvex::processEnvironment, tarvex::LinkThreading::PerPort);
    tarvex::SystemClock clock;
    tarvex::BoxMessageService messages;
    tarvex::OverrideCursorBusy busy;

    tarvex::ModuleMain program(&spirit, &messages, &clock, &busy, &backends.virtualBricks());
    QObject::connect(&program, &tarvex::ModuleMain::ended, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    program.Main();
    messages.setParentWidget(program.mainWindow());
    return app.exec();
}
