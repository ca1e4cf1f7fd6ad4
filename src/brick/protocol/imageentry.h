#pragma once

#include <QByteArray>
#include <QString>

namespace tarvex {

/** The brick's serial line as a program downloaded into it leaves it. */
struct BrickLineSetting {
    int baud = 2400;
    bool parity = true;      ///< odd parity: 11 bits a byte; without it 10
    bool complements = true; ///< every byte followed by its complement, and the three-byte header
    bool operator==(const BrickLineSetting &) const = default;
};

/**
 * What an image downloaded as firmware does when the ROM starts it, read from its first
 * instructions (H8/300 machine code) without running them.
 *
 * A firmware takes the processor over: its code sets up its own world and never returns to the
 * ROM. A small program that only changes a few of the ROM's settings runs straight through and
 * returns (rts) to the ROM, which carries on with no firmware. The fast download's programs are
 * of that kind: they set the serial unit's baud-rate register (0xFFD9), may clear its parity bit
 * (bit 5 of 0xFFD8) and clear the ROM's flag for complement bytes (0xEF51), often after putting
 * the ROM's own state back through a few ROM routines.
 *
 * So the entry code is followed from its first byte, instruction by instruction, through the
 * instructions such programs use (moves of constants and registers, stores, pushes, calls into
 * the ROM, adds and subtracts, bit set and clear, and/or/xor with a constant), with the values of
 * the registers where they are known, for at most kMaxInstructions:
 *   - it reaches rts: a program that returns to the ROM. If it cleared the complement flag and
 *     left a baud rate the brick's line has (2400 to 38400) and a parity setting that is known,
 *     it is a fast-download program, and `line` is what it set;
 *   - anything else (a jump or branch, a call into the image, an instruction outside that set,
 *     running out of the image or past the bound): a firmware.
 */
struct ImageEntry {
    enum class Kind { Firmware, ReturnsToRom, FastLoader };
    Kind kind = Kind::Firmware;
    BrickLineSetting line;
    /** Why it is what it is, in a few words (for the brick's log and for tests). */
    QString why;
};

inline constexpr int kMaxEntryInstructions = 64;

ImageEntry examineImageEntry(const QByteArray &image);

/** The rate a value of the H8/3292's baud-rate register gives at the brick's 16 MHz, or 0 when none of the line's. */
int baudOfRateRegister(int value);

} // namespace tarvex
