#pragma once

#include <QByteArray>

namespace tarvex {

/**
 * The brick end of an in-process link: it takes the bytes the host puts on the wire and gives
 * back the bytes the brick answers. The virtual brick is one; a loopback transport connects a
 * host control to it through the real codec, bytes and all.
 */
class BrickPeer {
public:
    virtual ~BrickPeer() = default;
    /** Bytes from the host as they arrive; returns what the brick sends back (may be empty). Thread-safe. */
    virtual QByteArray receiveFromHost(const QByteArray &bytes) = 0;
    /** Bytes the brick sent on its own (an infrared message for other bricks) since the last call. Thread-safe. */
    virtual QByteArray takeUnsolicited() = 0;
};

} // namespace tarvex
