#pragma once

#include <QString>

namespace tarvex {

/** The program-wide link settings. They start from these defaults on every run and are never saved. */
struct LinkSettings {
    qint16 comPort = 1;      ///< 1 to 4
    qint16 linkType = 0;     ///< 0 infrared, 1 cable, 2 radio
    qint16 brickType = 1;    ///< 0 CyberMaster, 1 RCX
    qint16 programSlot = 2;  ///< 0 to 4, shown as 1 to 5
    bool holdTransmission = false;
    QString scriptFileName = QStringLiteral("myprog1.txt");
    QString startDirectory; ///< the working directory at start-up

    /**
     * The path that the download window hands to the interpreter: the folder, "/" and the name.
     * A folder that already ends in "/" (the root) gets no second one.
     */
    QString scriptPath() const
    {
        if (startDirectory.endsWith(QLatin1Char('/')))
            return startDirectory + scriptFileName;
        return startDirectory + QLatin1Char('/') + scriptFileName;
    }
};

} // namespace tarvex
