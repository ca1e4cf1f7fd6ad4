#include "app/programicon.h"

#include <QDir>
#include <QRegularExpression>

namespace tarvex {

QIcon programIcon()
{
    // The build renders the drawing into each size the icon theme installs, as tarvex-SIZE.png.
    static const QRegularExpression sized(QStringLiteral("^tarvex-(\\d+)\\.png$"));
    const QDir dir(QStringLiteral(":/icons"));
    QIcon icon;
    for (const QString &name : dir.entryList({QStringLiteral("tarvex-*.png")}, QDir::Files)) {
        const QRegularExpressionMatch m = sized.match(name);
        if (m.hasMatch()) {
            const int size = m.captured(1).toInt();
            icon.addFile(dir.filePath(name), QSize(size, size));
        }
    }
    return icon;
}

} // namespace tarvex
