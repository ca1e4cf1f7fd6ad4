#pragma once

#include <QString>

namespace tarvex {

/**
 * The number that a switchboard box's text stands for. The number at the start of the text
 * counts, with spaces, tabs and line feeds ignored wherever they stand: decimal with an optional
 * sign, fraction and exponent ("E" or "D"), or "&H" hexadecimal or "&O" octal digits. A text that
 * does not begin with a number reads as 0. The number is rounded to the nearest whole number, a
 * half to the even neighbour, and one that does not fit 16 bits becomes -32768 or 32767.
 */
qint16 boxValue(const QString &text);

/** The number at the start of `text` as read above, before rounding. */
double boxNumber(const QString &text);

} // namespace tarvex
