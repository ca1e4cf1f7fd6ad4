#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarvex {

/** One decoded instruction of brick bytecode. */
struct DecodedInstruction {
    int address = 0;
    int length = 0; ///< bytes, opcode included
    quint8 opcode = 0;
    QByteArray arguments;
    /** The branch target of a jump, test or loop-counter instruction, else -1. */
    int target = -1;
};

/**
 * Brick bytecode back to text, one instruction a line, for tests and diagnostics:
 *
 *     000 power ABC, 7
 *     006 setvar var0, 0
 *     011 test 5 >= var0, 022
 *     020 jump 024
 *
 * Branch targets are printed as absolute addresses; the 8-bit offsets of the near test and
 * loop-counter forms are read unsigned (forward only), as the brick reads them.
 */
class Disassembler {
public:
    /** The length of the instruction at `address`, opcode included; empty if it runs past the end. */
    static std::optional<int> instructionLength(const QByteArray &code, int address);
    /** The instruction at `address`; empty if it runs past the end of the code. */
    static std::optional<DecodedInstruction> decode(const QByteArray &code, int address);
    /** One line for one instruction, without the address. */
    static QString instructionText(const DecodedInstruction &instruction);
    /** The whole code, one "NNN text" line per instruction, lines joined with '\n'. */
    static QString disassemble(const QByteArray &code);
    /** A value (source and number) as text: "var3", "7", "sensor1", "timer0". */
    static QString valueText(int source, int number);
};

} // namespace tarvex
