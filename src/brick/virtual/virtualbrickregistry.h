#pragma once

#include "brick/virtual/virtualbrick.h"

#include <QList>

#include <map>
#include <memory>
#include <mutex>

namespace tarvex {

/**
 * The virtual bricks of the program's ports, one per port, each made on first use and kept for
 * as long as the registry lives: like a real brick on its tower, it keeps its programs, variables
 * and firmware while the program re-opens the link or switches ports. The program has one, in
 * its back ends, so that the control of a port and a window that shows the brick find the same
 * brick; a test makes its own and drops it at its end. Safe to use from several threads (each
 * port's control is made on its own link thread).
 */
class VirtualBrickRegistry {
public:
    VirtualBrickRegistry();
    /** Stops every brick's thread. The controls that talk to the bricks must be gone by then. */
    ~VirtualBrickRegistry();
    VirtualBrickRegistry(const VirtualBrickRegistry &) = delete;
    VirtualBrickRegistry &operator=(const VirtualBrickRegistry &) = delete;

    /** The brick of `port`, made now (an RCX, running on its own thread) if it does not exist yet. */
    VirtualBrick &brick(int port);
    /** The brick of `port` if one was made, else null. */
    VirtualBrick *find(int port) const;
    /** The ports that have a brick, in ascending order. */
    QList<int> ports() const;

private:
    mutable std::mutex m_mutex;
    std::map<int, std::unique_ptr<VirtualBrick>> m_bricks;
};

} // namespace tarvex
