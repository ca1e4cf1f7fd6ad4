#pragma once

#include <QByteArray>

namespace tarvex {

/**
 * Our fast download's program for the brick (fastload.s, assembled at build time): downloaded
 * as firmware at 0x8000 and unlocked, it sets the brick's line to kFastLoaderBaud with no parity
 * bit and no complement bytes, and returns to the ROM, which then takes the real firmware.
 */
QByteArray fastLoaderImage();
/** Where the program goes and starts. */
inline constexpr int kFastLoaderAddress = 0x8000;
/** The rate it sets, and that the host sets on a serial tower after its unlock. */
inline constexpr int kFastLoaderBaud = 4800;

} // namespace tarvex
