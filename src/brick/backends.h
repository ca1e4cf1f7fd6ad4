#pragma once

#include <QString>

#include <memory>

namespace tarvex {

class HostSpirit;

/**
 * The control for a tower device: `usb` (or `usb:...`, or a legousbtower device) for the USB
 * tower, any other path (optionally written `serial:PATH`) for a serial tower.
 */
std::unique_ptr<HostSpirit> makeTowerSpirit(const QString &device);

/**
 * Installs this build's controls for the port targets: the virtual brick for `virtual` (and an
 * unset port) and the tower devices for a device path. Call once at program start, before the
 * first port is used.
 */
void installBrickBackends();

} // namespace tarvex
