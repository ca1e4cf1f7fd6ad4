#pragma once

namespace tarvex {

/**
 * Installs this build's controls for the port targets: the virtual brick for `virtual` (and an
 * unset port) and the tower devices for a device path. Call once at program start, before the
 * first port is used.
 */
void installBrickBackends();

} // namespace tarvex
