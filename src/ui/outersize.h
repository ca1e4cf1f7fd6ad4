#pragma once

#include <QSize>

class QWidget;

namespace tarvex {

/**
 * Keeps a fixed-size window at an outer size, frame included, as the window's design gives it,
 * or larger where its contents need more room at the window's font. The frame is known only
 * once the window manager has framed the window, so the size is set again whenever the window
 * is shown, moved or resized.
 */
void keepOuterSize(QWidget *window, QSize outer);

} // namespace tarvex
