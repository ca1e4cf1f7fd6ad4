#pragma once

#include <QIcon>

namespace tarvex {

/**
 * The program's own icon, in every size the desktop's icon theme installs, from the program's
 * resources: the window icon, the about box and the splash show it.
 */
QIcon programIcon();

} // namespace tarvex
