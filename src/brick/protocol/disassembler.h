#pragma once

#include "brick/protocol/opcodes.h"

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
    /**
     * The branch target of a jump, test, loop-counter or decrement-and-jump instruction, or the
     * handler of an RCX 2.0 acquire or event monitor; else -1.
     */
    int target = -1;
    /** The instruction's row in the brick's instruction set; nullptr for an opcode it does not know. */
    const OpcodeInfo *info = nullptr;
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
    /**
     * The instruction at `address` as a brick running `set` reads it; empty if it runs past the
     * end of the code. The virtual brick executes what this returns: one decoder for both.
     */
    static std::optional<DecodedInstruction> decode(const QByteArray &code, int address,
                                                    InstructionSet set = InstructionSet::Rcx2);
    /** One line for one instruction, without the address. */
    static QString instructionText(const DecodedInstruction &instruction);
    /** The whole code, one "NNN text" line per instruction, lines joined with '\n'. */
    static QString disassemble(const QByteArray &code, InstructionSet set = InstructionSet::Rcx2);
    /** A value (source and number) as text: "var3", "7", "sensor1", "timer0". */
    static QString valueText(int source, int number);
};

} // namespace tarvex
