/*
 * Runs tarvexctl: names the application, installs the brick backends, then exits with one
 * session's status over the arguments.
 */
#include "brick/backends.h"
#include "cli/ctlsession.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvexctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVEX_VERSION));
    tarvex::installBrickBackends();
    tarvex::CtlSession session;
    // The program name is dropped, and the status's value (0, 1 or 2) becomes the exit code.
    return int(session.run(QCoreApplication::arguments().mid(1)));
}
