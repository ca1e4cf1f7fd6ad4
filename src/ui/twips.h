#pragma once

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

namespace tarvex {

/** Lengths in the windows' design unit, 1/1440 inch ("twips"), turned into device-independent pixels. */
inline double logicalDpi()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInch() : 96.0;
}
inline int twips(int value)
{
    return qRound(value * logicalDpi() / 1440.0);
}
inline int toTwips(int pixels)
{
    return qRound(pixels * 1440.0 / logicalDpi());
}
inline QRect twipsRect(int left, int top, int width, int height)
{
    return {twips(left), twips(top), twips(width), twips(height)};
}

} // namespace tarvex
