#pragma once

#include "brick/protocol/rcximage.h"

#include <QString>

#include <optional>

namespace tarvex {

struct AppContext;

/** A compiled program as it was sent: its image, and the source it came from when there is one. */
struct NqcProgram {
    QString filePath;   ///< the file chosen: an NQC source or a compiled image
    QString sourcePath; ///< the NQC source shown beside the code; empty when there is none
    QString sourceText;
    RcxImage image;
};

/** How sending a program ended. */
struct NqcSendResult {
    enum class Status {
        Ok,
        CompileError, ///< the source has errors; nothing was sent
        Failed,       ///< no compiler, a file that cannot be read or is damaged, a brick that cannot take it, a link failure
        Cancelled,    ///< stopped on request
    };
    Status status = Status::Failed;
    QString errorString;
    /** The program once it was compiled or read and found fit for the brick, even if sending it failed. */
    std::optional<NqcProgram> program;
    bool ok() const { return status == Status::Ok; }
};

/**
 * Sends an NQC program into the brick: a source (".nqc") is compiled by nqc for the brick in use
 * (the CyberMaster, or the RCX with its firmware as the brick reports it: 3.28 and later take
 * RCX 2.0 programs), a compiled image (".rcx") is read as it is. The image must be whole and made
 * for this brick; otherwise nothing is sent. An RCX is asked for its firmware only where the
 * answer changes what is sent: for a source whose code for the RCX and for the RCX 2.0 differ
 * (it is compiled for both first), and for an RCX 2.0 image. Then, as nqc's own download leaves the brick: its
 * tasks stopped, the program slot of the settings selected (on an RCX), the slot's tasks and
 * subs deleted, and each sub and task of the image sent in verified blocks (`DownloadCode`,
 * reported like any task download). With `run`, task 0 is started afterwards.
 *
 * Every failure is said once, in a message and in the download log; compiler errors give their
 * file and line. The calls are blocking: this runs as a job on the port's link thread, or in
 * tarvexctl.
 */
NqcSendResult SendNqcProgram(const AppContext &ctx, const QString &path, bool run = false);

/** The target a brick's programs are compiled for: its brick type, and its firmware version text ("3.09"). */
RcxTarget targetForBrick(int brickType, const QString &firmwareVersion);

/**
 * Why `image` cannot go to a brick compiled for `brickTarget`, or an empty text when it can: a
 * CyberMaster takes CyberMaster programs; an RCX takes RCX programs, and RCX 2.0 programs
 * when its firmware is 2.0; no brick here takes sounds or animations.
 */
QString imageMismatch(const RcxImage &image, RcxTarget brickTarget);

/**
 * The listing of an image as our disassembler reads it: its variables' names, then each task and
 * sub under a heading ("*** task 0 main, 40 bytes"), one instruction a line, followed by the
 * source's names of the variables it uses ("006 setvar var0, 0   ; var0 count").
 */
QString programListing(const RcxImage &image);

/** The heading of a chunk in the listing, without the stars: "task 0 main, 40 bytes". */
QString chunkHeading(const RcxChunk &chunk);

/**
 * The 0-based line of `source` where the chunk's task or sub (or the function inlined into
 * it) is defined, or -1 when it cannot be found.
 */
int definitionLine(const QString &source, const RcxChunk &chunk);

} // namespace tarvex
