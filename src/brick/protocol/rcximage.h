#pragma once

#include "brick/protocol/opcodes.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tarvex {

/*
 * The compiled program image (".rcx"), as the nqc compiler writes it with -O<file>. The facts
 * below were read from the compiler's own output for RCX, RCX 2.0, CyberMaster and Spybotics
 * programs (nqc -O beside nqc -L, which lists the same program task by task); every number is
 * little-endian.
 *
 * Header, 12 bytes:
 *
 *     52 43 58 49   "RCXI"
 *     02 01         format version 0x0102 (the only one seen)
 *     03 00         chunks: 3
 *     05 00         symbols: 5
 *     00            target: 0 RCX, 1 CyberMaster, 2 Scout, 3 RCX 2.0, 4 Spybotics, 5 Swan
 *     00            reserved, 0
 *
 * Then the chunks, one after the other, each a 4-byte head and its contents, padded with zero
 * bytes to a multiple of 4 (a 9-byte task takes 4 + 9 + 3 bytes):
 *
 *     01 00 02 00   type 1 (sub), number 0, 2 bytes
 *     51 03 00 00   its code (PlaySound 3) and two bytes of padding
 *     00 00 28 00   type 0 (task), number 0, 40 bytes
 *     13 07 02 07 e1 87 ...
 *
 * Types: 0 task, 1 sub, 2 sound and 3 animation (the last two are Spybotics resources; the
 * compiler allows none for an RCX or a CyberMaster). The compiler writes subs before tasks, the
 * order in which it also downloads them; task "main" is always task 0.
 *
 * Then the symbols, not padded: a 4-byte head and the name with its terminating zero byte.
 *
 *     00 00 05 00 6d 61 69 6e 00     type 0 (task), number 0, 5 bytes: "main"
 *     02 01 02 00 79 00              type 2 (variable), number 1, 2 bytes: "y"
 *
 * Types: 0 task, 1 sub, 2 variable (a Spybotics image names its sounds with type 2 as well, by
 * their resource number, which starts at 64). The file ends with the last symbol.
 */

/** The program image's target byte: the brick and firmware the program was compiled for. */
enum class RcxTarget : quint8 {
    Rcx = 0,         ///< the RCX with its 1.0 firmware (3.09)
    CyberMaster = 1,
    Scout = 2,
    Rcx2 = 3,        ///< the RCX with its 2.0 firmware (3.28)
    Spybotics = 4,
    Swan = 5,
};

/** What a chunk of an image holds. */
enum class RcxChunkType : quint8 { Task = 0, Sub = 1, Sound = 2, Animation = 3 };

/** One chunk: a task or sub's bytecode, or a resource. */
struct RcxChunk {
    RcxChunkType type = RcxChunkType::Task;
    int number = 0;
    QByteArray data;
    /** The name the source gave it ("main"); empty when the image names it not. */
    QString name;
};

/** One name of the image's symbol table. */
struct RcxSymbol {
    int type = 0; ///< 0 task, 1 sub, 2 variable
    int number = 0;
    QString name;
};

/** A program image read from a file. */
struct RcxImage {
    RcxTarget target = RcxTarget::Rcx;
    QList<RcxChunk> chunks; ///< in file order
    QList<RcxSymbol> symbols;

    /** The name the image gives variable `number`, or an empty text. */
    QString variableName(int number) const;
    /** Bytes of code in all chunks together. */
    int codeSize() const;
};

/** Why an image could not be read. */
enum class RcxImageError : quint8 {
    None,
    CannotRead, ///< the file could not be opened or read
    NotAnImage, ///< no "RCXI" signature, or a format version other than 0x0102
    Damaged,    ///< truncated, inconsistent, or with bytes after the last symbol
};

/** What reading an image gave. */
struct RcxImageResult {
    RcxImage image;
    RcxImageError error = RcxImageError::None;
    QString errorString;
    bool ok() const { return error == RcxImageError::None; }
};

/**
 * Reads program images. An image is taken whole or not at all: anything short, inconsistent or
 * out of the format's bounds (a task or sub number the target has no room for, the same chunk
 * twice, a symbol without its zero byte) is refused with a sentence that says where, before a
 * byte of it is sent anywhere.
 */
class RcxImageReader {
public:
    static RcxImageResult parse(const QByteArray &bytes);
    static RcxImageResult readFile(const QString &fileName);

    /** The target's name as users know it: "RCX", "RCX 2.0", "CyberMaster", "Scout". */
    static QString targetName(RcxTarget target);
    /** The instruction set a target's bytecode is written in. */
    static InstructionSet instructionSet(RcxTarget target);
    /** How many tasks and subs a target's brick holds in one program (0 for targets it does not know). */
    static int taskLimit(RcxTarget target);
    static int subLimit(RcxTarget target);
};

} // namespace tarvex
