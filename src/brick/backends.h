#pragma once

#include "brick/virtual/virtualbrickregistry.h"
#include "link/portmap.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class QIODevice;

namespace tarvex {

class HostSpirit;
class Spirit;

/**
 * The control for a tower device: `usb` (the first USB tower present), `usb:PATH` (that USB tower
 * device, such as `tarvex-brick --usb PATH` serves) or a legousbtower device for the USB tower,
 * any other path (optionally written `serial:PATH`) for a serial tower.
 */
std::unique_ptr<HostSpirit> makeTowerSpirit(const QString &device);

/**
 * The controls that this build offers for the port targets, and what they share: the virtual
 * brick of each port (for `virtual` and an unset port), the open trace files (ports that name
 * the same file share it, so their lines stay in call order), and the tower devices. The program
 * makes one in `main()` and hands `factory()` to its routing control; a test makes its own, so
 * nothing it made outlives it. It must outlive every control it made.
 *
 * `make` may be called from any thread: each port's control is made on that port's link thread.
 */
class BrickBackends {
public:
    BrickBackends();
    ~BrickBackends();
    BrickBackends(const BrickBackends &) = delete;
    BrickBackends &operator=(const BrickBackends &) = delete;

    /** The control behind `port` for `target`; never null (a port it cannot serve fails every call). */
    std::unique_ptr<Spirit> make(int port, const PortTarget &target);
    /** `make` as the factory a routing control takes. */
    std::function<std::unique_ptr<Spirit>(int, const PortTarget &)> factory();

    /** The virtual bricks of the ports, for the windows that show one. */
    VirtualBrickRegistry &virtualBricks() { return m_bricks; }

    /**
     * The trace file at `path` ("-" for standard output), shared by every control that writes to
     * it; null, with `reason`, when it cannot be opened.
     */
    std::shared_ptr<QIODevice> openTrace(const QString &path, QString *reason);

private:
    VirtualBrickRegistry m_bricks;
    std::mutex m_traceMutex;
    QHash<QString, std::weak_ptr<QIODevice>> m_traces;
};

} // namespace tarvex
