#pragma once

#include "brick/virtual/virtualbrick.h"

#include <QList>

namespace tarvex {

/**
 * The virtual bricks of the program's ports, one per port, each made on first use and kept
 * until the process ends: like a real brick on its tower, it keeps its programs, variables and
 * firmware while the program re-opens the link or switches ports. The one place that owns
 * them, so that the control of a port and a window that shows the brick find the same one.
 */
class VirtualBrickRegistry {
public:
    /** The brick of `port`, made now (an RCX, running on its own thread) if it does not exist yet. */
    static VirtualBrick &brick(int port);
    /** The brick of `port` if one was made, else null. */
    static VirtualBrick *find(int port);
    /** The ports that have a brick, in ascending order. */
    static QList<int> ports();
};

} // namespace tarvex
