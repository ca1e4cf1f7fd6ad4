#pragma once

#include <QtGlobal>

#include <chrono>

namespace tarvex::serialline {

/**
 * The tower's serial line: 2400 bits per second, each byte framed 8O1 (a start bit, 8 data bits,
 * the odd parity bit and a stop bit), so 11 bits on the line for every byte: 4.58 ms a byte.
 * Everything that times bytes on the line, the real one or a paced stand-in, counts with these.
 */
inline constexpr int kTowerBaud = 2400;
inline constexpr int kBitsPerByte = 11;

/**
 * The time `bytes` take on a line of `baud` bits per second, `bits` to a byte (10 without the
 * parity bit, as the fast firmware download runs); none at 0 baud (nothing paced).
 */
constexpr std::chrono::nanoseconds wireTime(qint64 bytes, int baud, int bits = kBitsPerByte)
{
    return baud > 0 ? std::chrono::nanoseconds(bytes * bits * 1'000'000'000 / baud) : std::chrono::nanoseconds(0);
}

} // namespace tarvex::serialline
