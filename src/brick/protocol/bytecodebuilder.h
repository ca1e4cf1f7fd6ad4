#pragma once

#include "link/spirit.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tarvex {

/** Which brick the code is for: the CyberMaster has commands the RCX lacks, and fewer tasks. */
enum class BrickKind : quint8 { Rcx, CyberMaster };

/** Where an encoded call is meant to run. */
enum class CallContext : quint8 {
    Direct,  ///< sent at once as a direct command
    Program, ///< recorded into a task or sub
};

/** Why a call or a task could not be turned into brick code. */
enum class BuildError : quint8 {
    None,
    BadArgument,     ///< an argument the brick cannot carry (an output list with a letter, a byte out of range)
    NotSupported,    ///< the brick has no command for this call in this context
    UnbalancedBlock, ///< Else/EndIf/EndWhile/EndLoop without its opening, or a block left open
    LoopTooDeep,     ///< counted loops nested deeper than the brick's loop-counter stack
    TooLarge,        ///< more bytes than the brick can hold
};

/** One brick command: opcode and argument bytes. */
struct Instruction {
    quint8 opcode = 0;
    QByteArray arguments;

    QByteArray bytes() const { return char(opcode) + arguments; }
    bool operator==(const Instruction &) const = default;
};

/** The brick commands for one call, or why there are none. */
struct EncodedCall {
    QList<Instruction> instructions; ///< may be empty with no error (a tone of length 0)
    BuildError error = BuildError::None;
    QString errorString;

    bool ok() const { return error == BuildError::None; }
};

/** A compiled task or sub, or why it could not be compiled. */
struct BuildResult {
    QByteArray code;
    BuildError error = BuildError::None;
    QString errorString;
    /** Index of the call that caused the error, or -1 (a block left open at the end). */
    int callIndex = -1;

    bool ok() const { return error == BuildError::None; }
};

/**
 * The outputs named by an output list ("0" A, "1" B, "2" C, any order, repeats allowed) as the
 * brick's bit mask (bit 0 A, bit 1 B, bit 2 C); empty for a list with any other character.
 */
std::optional<quint8> outputMask(const QString &outputs);

/**
 * Turns calls on the control into brick code: one call into its commands (for direct sending or
 * for a program), and a recorded task or sub, with its If/Else/EndIf, While/EndWhile and
 * Loop/EndLoop blocks, into bytecode with branch offsets.
 *
 * Block shapes (the condition of a test is the negation of the call's, so the test branches
 * around the body):
 *
 *     If c  A  Else  B  EndIf     test !c -> else; A; jump end; else: B; end:
 *     If c  A  EndIf              test !c -> end; A; end:
 *     While c  A  EndWhile        top: test !c -> end; A; jump top; end:
 *     Loop n  A  EndLoop          set loop counter n; top: loop-counter -> end; A; jump top; end:
 *     Loop (constant 0) A EndLoop top: A; jump top                        (for ever)
 *
 * Every branch starts in its near form and grows to the far form only where the distance needs
 * it, until no branch changes any more.
 */
class BytecodeBuilder {
public:
    explicit BytecodeBuilder(BrickKind kind = BrickKind::Rcx)
        : m_kind(kind)
    {
    }

    BrickKind kind() const { return m_kind; }

    /**
     * The brick commands for one call (not a block call: If, Else, EndIf, While, EndWhile, Loop
     * and EndLoop are only meaningful in build()). A PlayTone longer than 255/100 s becomes
     * several tones; one of length 0 or less becomes no command.
     */
    EncodedCall encode(const SpiritCall &call, CallContext context) const;

    /** Whether `op` opens or closes a block inside a task or sub. */
    static bool isBlockCall(SpiritOp op);

    /** Compiles a recorded task or sub into bytecode. */
    BuildResult build(const QList<SpiritCall> &calls) const;

private:
    BrickKind m_kind;
};

} // namespace tarvex
