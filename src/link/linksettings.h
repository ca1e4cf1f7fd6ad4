#pragma once

#include <QDir>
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
    /** The firmware file the download window loads: a name in `startDirectory`, or a whole path once chosen. */
    QString firmwareFileName = QStringLiteral("Firm0309.lgo");
    QString startDirectory; ///< the working directory at start-up

    /** Where the firmware file is: `firmwareFileName` with its folder. */
    QString firmwarePath() const
    {
        return QDir(startDirectory.isEmpty() ? QDir::currentPath() : startDirectory).absoluteFilePath(firmwareFileName);
    }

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
