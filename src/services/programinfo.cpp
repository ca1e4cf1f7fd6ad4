#include "services/programinfo.h"

namespace tarvex {

QString ProgramInfo::title()
{
    return QStringLiteral("Tarvex");
}

QString ProgramInfo::versionText()
{
    return QStringLiteral("Version %1.%2.%3")
        .arg(ProgramVersion::Major)
        .arg(ProgramVersion::Minor)
        .arg(ProgramVersion::Revision);
}

QString ProgramInfo::description()
{
    return QStringLiteral("Use this program to control a LEGO (R) programmable brick.");
}

QString ProgramInfo::disclaimer()
{
    return QStringLiteral("This program is not sponsored by, affiliated with or endorsed by the LEGO Group. It talks "
                          "to the brick through its own implementation of the LEGO Group's Spirit control interface.");
}

QString ProgramInfo::aboutText()
{
    return title() + u'\n' + versionText() + QStringLiteral(" beta\n\n") + description() + QStringLiteral("\n\n")
        + disclaimer();
}

} // namespace tarvex
